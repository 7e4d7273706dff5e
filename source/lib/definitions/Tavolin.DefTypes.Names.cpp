#include "lib/definitions/Tavolin.DefTypes.Utils.h"

namespace Tavolin {

bool IsComponentNameFree(Fw::TComponent*, std::string_view) { return true; }

}  // namespace Tavolin
