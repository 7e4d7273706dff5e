/*
 * Rebuilds a branch of a model's node tree from segment definitions. Loading a segment creates its
 * child segments, and each child loads itself the same way, so the recursion follows the
 * definition tree depth first.
 */
#include "lib/scene/Tavolin.Segment.h"

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "lib/definitions/Tavolin.DefTypes.Transform.h"

namespace Tavolin {

void TTavolinSegment::LoadFromDefinition(TCustomDef* ADef) {
    TTavolinTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TSegmentDef*>(ADef);
    // A null pointer fails the cast as well as a definition of another kind.
    if (def == nullptr) throw Fw::EInvalidCast();
    SetDef(def);
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(def->GetQualifiedComponentName());
    LoadChildrenFromDefinition(def);
}

void TTavolinSegment::LoadChildrenFromDefinition(TTransformDef* ADef) {
    if (ADef == nullptr || ADef->Children() == nullptr) return;
    // A child's whole subtree is built before the next sibling starts. With a segment, a mesh and
    // a segment as children, the first is complete when the mesh raises, and the third is never
    // created.
    for (TTransformDef* child : *ADef->Children()) {
        TTavolinTransform* node = nullptr;
        if (dynamic_cast<TSegmentDef*>(child) != nullptr)
            node = Fw::Create<TTavolinSegment>(this);
        else
            throw Fw::Exception(Fw::Format("todo: %s type not supported yet in hierarchy", child->ClassName()));
        node->SetStored(false);
        node->SetParent(this);
        node->LoadFromDefinition(child);
    }
}

void TTavolinSegment::RegisterClass() { Fw::TClassBuilder<TTavolinSegment>("Tavolin.Segment"); }

namespace Segment {

void Initialize() { TTavolinSegment::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinSegment::ClassInfo()); }

}  // namespace Segment

}  // namespace Tavolin
