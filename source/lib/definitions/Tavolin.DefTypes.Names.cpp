/*
 * Checks a name globally, then with FindComponent at each level up the owner or parent chain,
 * until a clash or the top.
 */
#include "framework/core/Classes.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"

namespace Tavolin {

bool IsComponentNameFree(Fw::TComponent* AObject, std::string_view AName) {
    Fw::TComponent* current = AObject;
    for (;;) {
        if (!Fw::IsUniqueGlobalComponentName(AName)) return false;
        // For a null AObject the global check alone decides.
        if (current == nullptr) return true;
        if (current->FindComponent(AName) != nullptr) return false;
        // A parent is followed only where there is no owner.
        if (current->Owner() != nullptr) current = current->Owner();
        else if (current->HasParent()) current = current->GetParentComponent();
        else return true;
    }
}

}  // namespace Tavolin
