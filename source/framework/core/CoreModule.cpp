#include "framework/core/CoreModule.h"

#include "framework/core/ClassBuilder.h"
#include "framework/core/FmxObject.h"

namespace Fw::CoreModule {

void Initialize() {
    TClassBuilder<TPersistent>("Fw.Classes");
    TClassBuilder<TComponent>("Fw.Classes")
        .Property("Name", &TComponent::Name, &TComponent::SetName).Public()
        .Property("Tag", &TComponent::Tag, &TComponent::SetTag).Default(0)
        .Property("TagObject", &TComponent::TagObject, &TComponent::SetTagObject).Public();
    TClassBuilder<TCollectionItem>("Fw.Classes");
    TClassBuilder<TCollection>("Fw.Classes");
    TClassBuilder<TOwnedCollection>("Fw.Classes");
    TFmxObject::RegisterClass();
}

void Finalize() {
    UnregisterClass(TFmxObject::ClassInfo());
    UnregisterClass(TOwnedCollection::ClassInfo());
    UnregisterClass(TCollection::ClassInfo());
    UnregisterClass(TCollectionItem::ClassInfo());
    UnregisterClass(TComponent::ClassInfo());
    UnregisterClass(TPersistent::ClassInfo());
}

}  // namespace Fw::CoreModule
