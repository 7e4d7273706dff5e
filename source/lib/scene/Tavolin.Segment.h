#pragma once
// A node of a loaded model's hierarchy, built from a segment definition,
// which creates its child segments (and meshes) from the definition.

#include "lib/scene/Tavolin.Transform.h"

namespace Tavolin {

class TTavolinSegment : public TTavolinTransform {
    FW_CLASS(TTavolinSegment, TTavolinTransform)
public:
    explicit TTavolinSegment(Fw::TComponent* AOwner) : TTavolinTransform(AOwner) {}

    // The transform node's loading, then the names from the definition
    // (QualifiedName only when empty) and the children.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Each child definition in order becomes a child object owned and
    // parented by this segment, not stored with the form. A definition of a
    // kind the segment cannot build raises "todo: %s type not supported yet
    // in hierarchy"; children made before it stay.
    void LoadChildrenFromDefinition(TTransformDef* ADef) override;

    static void RegisterClass();
};

namespace Segment {
void Initialize();
void Finalize();
}  // namespace Segment

}  // namespace Tavolin
