/*
 * Registers the object model's base classes, the animation classes and two animation enumerations
 * on start-up, and takes classes out of the registry again on shutdown. The two functions mirror
 * each other: Initialize starts from TPersistent and goes on to the classes built on it, while
 * Finalize ends with TPersistent, so that a derived class is unregistered before its base.
 */
#include "framework/core/CoreModule.h"

#include "framework/core/Actions.h"
#include "framework/core/Animations.h"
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
    TBasicAction::RegisterClass();
    // A name's position is its ordinal, so the order must match the enumeration's: with these
    // eleven names the form reader takes ordinals 0 to 10 and refuses 11.
    RegisterEnum<TInterpolationType>({"Linear", "Quadratic", "Cubic", "Quartic", "Quintic", "Sinusoidal",
                                      "Exponential", "Circular", "Elastic", "Back", "Bounce"});
    RegisterEnum<TAnimationType>({"In", "Out", "InOut"});
    TAnimation::RegisterClass();
    TFloatAnimation::RegisterClass();
    TKey::RegisterClass();
}

void Finalize() {
    TAnimation::DestroyAnimationTimer();
    UnregisterClass(TKeys::ClassInfo());
    UnregisterClass(TKey::ClassInfo());
    UnregisterClass(TFloatAnimation::ClassInfo());
    UnregisterClass(TCustomPropertyAnimation::ClassInfo());
    UnregisterClass(TAnimation::ClassInfo());
    UnregisterClass(TFmxObject::ClassInfo());
    UnregisterClass(TBasicAction::ClassInfo());
    UnregisterClass(TOwnedCollection::ClassInfo());
    UnregisterClass(TCollection::ClassInfo());
    UnregisterClass(TCollectionItem::ClassInfo());
    UnregisterClass(TComponent::ClassInfo());
    UnregisterClass(TPersistent::ClassInfo());
}

}  // namespace Fw::CoreModule
