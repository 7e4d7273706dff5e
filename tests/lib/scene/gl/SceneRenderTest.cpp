#include <gtest/gtest.h>

#include "lib/context/ContextFixture.h"
#include "lib/scene/Tavolin.Transform.h"

using namespace Tavolin;
using TavolinTest::ContextTest;

namespace {

// A node that reads the GL depth and face state its own drawing step sees.
class TStateProbe : public TTavolinTransform {
public:
    explicit TStateProbe(Fw::TComponent* AOwner) : TTavolinTransform(AOwner) {}

    int Renders = 0;
    GLboolean DepthWrites = GL_TRUE;
    GLboolean DepthTest = GL_FALSE;
    GLboolean CullFace = GL_FALSE;

protected:
    void Render() override {
        TTavolinTransform::Render();
        ++Renders;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &DepthWrites);
        DepthTest = glIsEnabled(GL_DEPTH_TEST);
        CullFace = glIsEnabled(GL_CULL_FACE);
    }
};

}  // namespace

TEST_F(ContextTest, TranslucentSceneObjectsDrawWithoutDepthWritesOnBothFaces) {
    auto ctx = MakeContext(8, 8);
    ASSERT_TRUE(ctx->BeginScene());

    Fw::TObjectPtr<TStateProbe> opaque(Fw::Create<TStateProbe>(nullptr));
    opaque->SetTempContext(ctx.get());
    opaque->RenderInternal();
    EXPECT_EQ(opaque->Renders, 1);
    EXPECT_EQ(opaque->DepthWrites, GL_TRUE);
    EXPECT_EQ(opaque->DepthTest, GL_TRUE);
    EXPECT_EQ(opaque->CullFace, GL_TRUE);

    Fw::TObjectPtr<TStateProbe> glass(Fw::Create<TStateProbe>(nullptr));
    glass->SetOpaque(false);
    glass->SetTempContext(ctx.get());
    // A child is never drawn by its parent: the viewport draws a flat list.
    auto* child = Fw::Create<TStateProbe>(glass.get());
    child->SetParent(glass.get());
    child->SetTempContext(ctx.get());
    ASSERT_EQ(glass->RenderingList().size(), 1u);
    glass->RenderInternal();
    EXPECT_EQ(glass->Renders, 1);
    EXPECT_EQ(glass->DepthWrites, GL_FALSE);
    EXPECT_EQ(glass->DepthTest, GL_TRUE);
    EXPECT_EQ(glass->CullFace, GL_FALSE);
    EXPECT_EQ(child->Renders, 0);

    // Without depth writes asked for, the framework's states stay.
    glass->SetZWrite(false);
    glass->RenderInternal();
    EXPECT_EQ(glass->DepthTest, GL_FALSE);
    EXPECT_EQ(glass->CullFace, GL_TRUE);
    ctx->EndScene();
}
