/*
 * Checks two layers of context creation. The attribute tests compare the integer lists built from
 * a TContextFormat element by element and need no live context. The SharedContext tests work on
 * one process-wide context, so each test that draws or queries calls CreateContext first and
 * relies on it being harmless when a context already exists. GL state set in one test stays in
 * that context for the next, which is why bindings, the scissor test and the window handle are put
 * back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "platform/gl/ContextAttribs.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace {

using namespace Platform::GL;

TEST(ContextAttribs, WGLListOfTheEngineFormatIsExact) {
    // The list is name and value pairs closed by a single 0, so order and terminator are checked
    // along with the values.
    EXPECT_EQ(WGLContextAttribs(DefaultContextFormat()),
              (std::vector<std::int32_t>{0x2091, 4, 0x2092, 3, 0x9126, 2, 0}));
}

TEST(ContextAttribs, WGLListsForForwardCompatibleAndES) {
    TContextFormat fc = DefaultContextFormat();
    fc.ForwardCompatible = true;
    // Forward compatibility changes the third pair: 0x2094 with 2 stands where the default format
    // has 0x9126 with 2.
    EXPECT_EQ(WGLContextAttribs(fc), (std::vector<std::int32_t>{0x2091, 4, 0x2092, 3, 0x2094, 2, 0}));

    TContextFormat es = DefaultContextFormat();
    es.ES = true;
    es.MajorVersion = 3;
    es.MinorVersion = 1;
    // The ES list carries both the 0x2094 pair, with value 0, and the 0x9126 pair.
    EXPECT_EQ(WGLContextAttribs(es),
              (std::vector<std::int32_t>{0x2091, 3, 0x2092, 1, 0x2094, 0, 0x9126, 4, 0}));
}

TEST(ContextAttribs, EGLListsAskForTheSameVersionAndProfile) {
    // EGL_CONTEXT_MAJOR_VERSION, EGL_CONTEXT_MINOR_VERSION,
    // EGL_CONTEXT_OPENGL_PROFILE_MASK = compatibility bit, EGL_NONE.
    EXPECT_EQ(EGLContextAttribs(DefaultContextFormat()),
              (std::vector<std::int32_t>{0x3098, 4, 0x30FB, 3, 0x30FD, 0x2, 0x3038}));
    TContextFormat fc = DefaultContextFormat();
    fc.ForwardCompatible = true;
    EXPECT_EQ(EGLContextAttribs(fc), (std::vector<std::int32_t>{0x3098, 4, 0x30FB, 3, 0x31B1, 1, 0x3038}));

    // Red, green, blue 8, depth 16, stencil 0, OpenGL renderable, pbuffer.
    EXPECT_EQ(EGLConfigAttribs(DefaultContextFormat(), true),
              (std::vector<std::int32_t>{0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3025, 16, 0x3026, 0,
                                         0x3040, 0x0008, 0x3033, 0x0001, 0x3038}));
    // Without the pbuffer request one pair drops out: seven pairs and the terminator make 15
    // entries, six pairs make 13.
    EXPECT_EQ(EGLConfigAttribs(DefaultContextFormat(), false).size(), 13u);
}

TEST(SharedContext, IsCreatedOnceAndStaysCurrent) {
    CreateContext();
    ASSERT_TRUE(ContextExists());
    ASSERT_TRUE(IsCurrent());
    EXPECT_GE(EGLVersion(), 14);

    const std::string version = GetString(GL_VERSION);
    ASSERT_FALSE(version.empty());
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Folding the version into one number lets 4.3 give 43 and accepts anything newer, such as 4.6
    // as 46.
    EXPECT_GE(major * 10 + minor, 43) << version;
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << version;
    EXPECT_NE(version.find("Compatibility Profile"), std::string::npos) << version;
    EXPECT_FALSE(GetString(GL_RENDERER).empty());
    EXPECT_FALSE(GetString(GL_VENDOR).empty());

    // A second request keeps the same context.
    const void* first = reinterpret_cast<const void*>(glGetString(GL_VERSION));
    CreateContext();
    EXPECT_TRUE(IsCurrent());
    // Compares the addresses of the strings, not their text, since a replacement context could
    // report the same text.
    EXPECT_EQ(first, reinterpret_cast<const void*>(glGetString(GL_VERSION)));

    // Frame buffer 0 is backed by the pbuffer where the platform has one.
    if (Drawable() == TDrawable::Pbuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(SharedContext, ClearsAFrameBufferAndReadsThePixelsBack) {
    CreateContext();
    ASSERT_TRUE(IsCurrent());

    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A null pointer allocates the 4 by 3 storage without filling it, so the pixels read later
    // come from the clears alone.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 3, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    glViewport(0, 0, 4, 3);
    // 128/255 lands exactly on byte 128, whereas 0.5 would be 127.5 and leave the result to
    // rounding.
    glClearColor(1.0f, 128.0f / 255.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // A scissored clear of the lower-left pixel to blue.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    std::array<std::uint8_t, 4 * 3 * 4> pixels{};
    // Rows are packed without padding: 3 rows of 16 bytes fill the 48-byte array exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 4, 3, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // BGRA bytes: pixel 0 blue, every other one orange.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 0);
    EXPECT_EQ(pixels[3], 255);
    // Starts at 1 to skip the blue pixel; pixel 1 occupies bytes 4 to 7, expected as 0, 128, 255,
    // 255.
    for (std::size_t i = 1; i < 12; ++i) {
        EXPECT_EQ(pixels[i * 4 + 0], 0) << i;
        EXPECT_EQ(pixels[i * 4 + 1], 128) << i;
        EXPECT_EQ(pixels[i * 4 + 2], 255) << i;
        EXPECT_EQ(pixels[i * 4 + 3], 255) << i;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}

TEST(SharedContext, CanBeDestroyedAndMadeAgain) {
    CreateContext();
    DestroyContext();
    EXPECT_FALSE(ContextExists());
    EXPECT_FALSE(IsCurrent());
    EXPECT_EQ(Drawable(), TDrawable::None);
    EXPECT_TRUE(GetString(GL_VERSION).empty());
    DestroyContext();  // nothing left to destroy

    // Only the main thread creates the context (it is made current there).
    std::string error;
    // The exception is caught inside the worker because one leaving a thread function ends the
    // process. The text is read only after the join, and stays empty if nothing was thrown, which
    // fails the comparison.
    std::thread worker([&] {
        try {
            CreateContext();
        } catch (const Fw::Exception& e) {
            error = e.Message();
        }
    });
    worker.join();
    EXPECT_EQ(error, "the OpenGL context can only be created on the main thread");
    EXPECT_FALSE(ContextExists());

    // Back on the test's own thread creation works again, so the refused attempt left nothing
    // behind that blocks it.
    CreateContext();
    EXPECT_TRUE(IsCurrent());
    EXPECT_FALSE(GetString(GL_VERSION).empty());
}

TEST(SharedContext, WindowHandleIsKept) {
    // An arbitrary number serves here, as the test only reads the handle back; the reset to 0
    // keeps it from later tests.
    SetWindowHandle(0x1234);
    EXPECT_EQ(WindowHandle(), 0x1234u);
    SetWindowHandle(0);
}

}  // namespace
