/*
 * Checks the video-memory query and the GL extension list, both of which are reached through
 * classes installed at run time. Without an installed class a call raises EAbstractError, and the
 * tests use that to show that installing and removing work. The installed class is shared by the
 * whole program, so each test removes what it installed before it ends. One test feeds the list
 * from a fixed text and needs no GL; the others compare with the real context and empty the GL
 * error queue first.
 */
#include <gtest/gtest.h>

#include "lib/context/Tavolin.Context.Extension.OpenGL.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.Memory.OpenGL.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace {

using namespace Tavolin;

// Gives the list a text chosen by the test. The text is static because the list is made through
// TExtensions::Create, which takes no arguments.
class TTextExtensions : public TExtensions {
public:
    static inline std::string Text;

protected:
    void Fill() override { SetFromText(Text); }
    friend std::unique_ptr<TExtensions> Detail::CreateExtensions<TTextExtensions>();
};

TEST(ContextMemory, AnswersThroughTheInstalledClass) {
    EXPECT_THROW(TTavolinMemoryManager::GetTotalMemory(), EAbstractError);
    Platform::GL::CreateContext();
    ASSERT_TRUE(Platform::GL::IsCurrent());
    // Errors left by earlier code must go first: one still pending during the fill would leave the
    // extension list empty.
    GetGLErrors();
    ContextMemoryOpenGL::Initialize();
    ContextExtensionOpenGL::Initialize();
    const std::int32_t total = TTavolinMemoryManager::GetTotalMemory();
    const std::int32_t current = TTavolinMemoryManager::GetCurrentMemory();
    // GL is asked only when the context's extension list names the vendor's
    // memory extension (llvmpipe has none: 0, and no GL error left behind).
    if (TTavolinContext::Extensions().GetExtension("GL_NVX_gpu_memory_info")) {
        EXPECT_GT(total, 0);
        EXPECT_GT(current, 0);
    } else {
        EXPECT_EQ(total, 0);
        EXPECT_EQ(current, 0);
    }
    // The query leaves nothing for the next error check.
    EXPECT_EQ(GetGLErrors(), 0u);
    ContextExtensionOpenGL::Finalize();
    ContextMemoryOpenGL::Finalize();
    EXPECT_THROW(TTavolinMemoryManager::GetCurrentMemory(), EAbstractError);
}

TEST(ContextExtensions, ListIsSplitSortedAndSearchedIgnoringCase) {
    EXPECT_THROW(TExtensions::Create(), EAbstractError);
    SetExtensionsClass(&Detail::CreateExtensions<TTextExtensions>);
    // The double blank and the blank at the end must not become empty names; four names remain.
    TTextExtensions::Text = "GL_b GL_A  gl_c GL_ARB_texture_compression ";
    auto list = TExtensions::Create();
    EXPECT_EQ(list->Extensions(),
              (std::vector<std::string>{"GL_A", "GL_ARB_texture_compression", "GL_b", "gl_c"}));
    EXPECT_TRUE(list->GetExtension("gl_arb_texture_compression"));
    EXPECT_TRUE(list->GetExtension("GL_C"));
    EXPECT_FALSE(list->GetExtension(""));
    // A search matches whole names: this is only the start of a listed one.
    EXPECT_FALSE(list->GetExtension("GL_ARB"));
    TTextExtensions::Text = "";
    EXPECT_TRUE(TExtensions::Create()->Extensions().empty());
    SetExtensionsClass(nullptr);
}

TEST(ContextExtensions, OpenGLListOfTheSharedContext) {
    Platform::GL::CreateContext();
    ASSERT_TRUE(Platform::GL::IsCurrent());
    GetGLErrors();
    ContextExtensionOpenGL::Initialize();
    auto list = TExtensions::Create();
    EXPECT_GT(list->Extensions().size(), 10u);
    EXPECT_TRUE(list->GetExtension("gl_arb_texture_compression"));
    EXPECT_TRUE(list->GetExtension("GL_ARB_direct_state_access"));
    EXPECT_FALSE(list->GetExtension("GL_NOT_AN_EXTENSION"));
    std::string upper = Platform::GL::GetString(GL_RENDERER);
    // The list keeps the renderer in upper case. The cast matters because toupper is undefined for
    // negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(list->Renderer(), upper);

    // A GL error pending during the fill leaves the list empty.
    glEnable(0x1234);
    auto broken = TExtensions::Create();
    EXPECT_TRUE(broken->Extensions().empty());
    EXPECT_TRUE(broken->Renderer().empty());
    EXPECT_FALSE(broken->GetExtension("GL_ARB_texture_compression"));
    ContextExtensionOpenGL::Finalize();
    EXPECT_THROW(TExtensions::Create(), EAbstractError);
}

}  // namespace
