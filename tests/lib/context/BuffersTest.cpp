/*
 * Drives the buffer, frame buffer and mesh buffer classes and checks the outcome in GL itself, by
 * querying bindings, reading stores back and reading cleared pixels, as well as through the
 * objects' own answers. Objects are created through class references that the OpenGL unit
 * installs. The two tests without the fixture cover value mappings, the abstract classes and the
 * streams built from vertex data. Bind and Unbind come in pairs around work on an object, and a
 * second Bind or Unbind of a buffer object raises. Textures are attached by plain pointer and stay
 * owned by the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/ZLib.h"
#include "lib/context/GpuResourceFixture.h"
#include "lib/context/Tavolin.Context.Buffers.OpenGL.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Texturing.h"

namespace {

using namespace Tavolin;
using TavolinTest::GpuResourceTest;
using PF = TPixelFormatEx;
using DT = TTavolinTextureDataType;
using RT = TRenderTarget;
using MBC = TMeshBufferComponent;

using BuffersGL = GpuResourceTest;

// Reads the whole store of a buffer back from GL and restores the previous binding, so a test can
// use it without disturbing what it checks. Pass GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER: for
// another target the array binding would be saved and then bound to the wrong place.
std::vector<std::uint8_t> BufferContents(GLenum ATarget, GLuint AHandle) {
    GLint saved = 0;
    glGetIntegerv(ATarget == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING,
                  &saved);
    glBindBuffer(ATarget, AHandle);
    GLint size = 0;
    glGetBufferParameteriv(ATarget, GL_BUFFER_SIZE, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // An empty store gives an empty vector, and there is nothing to copy.
    if (size > 0) glGetBufferSubData(ATarget, 0, size, bytes.data());
    glBindBuffer(ATarget, static_cast<GLuint>(saved));
    return bytes;
}

// Makes a render target texture. AComps is how the texels are stored; AFormat and AType describe
// the bytes exchanged with the caller, so a test may change those two later to read the same
// texels in another layout.
std::unique_ptr<TTavolinTexture> MakeTarget(PF AComps, PF AFormat, DT AType, std::int32_t AWidth,
                                            std::int32_t AHeight) {
    auto texture = TTavolinTexture::Create();
    texture->SetComponents(AComps);
    texture->SetFormat(AFormat);
    texture->SetDataType(AType);
    texture->SetStyle({Fw::TTextureStyle::RenderTarget});
    texture->SetSize(AWidth, AHeight);
    return texture;
}

// ---------------------------------------------------------------------------

TEST(BuffersVocabulary, TargetsAndValues) {
    TavolinTest::TInstalledClasses installed;
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(RT::Color_0), static_cast<std::uint32_t>(GL_COLOR_ATTACHMENT0));
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(RT::Depth), static_cast<std::uint32_t>(GL_DEPTH_ATTACHMENT));
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(RT::Stencil), static_cast<std::uint32_t>(GL_STENCIL_ATTACHMENT));
    // Two other values lie between Color_0 and Color_1 in the enum, so the attachment number is
    // not simply the distance from Color_0: Color_1 is Color_0 + 3 but must give attachment 1.
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(RT::Color_1), static_cast<std::uint32_t>(GL_COLOR_ATTACHMENT1));
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(RT::Color_15), static_cast<std::uint32_t>(GL_COLOR_ATTACHMENT15));
    EXPECT_EQ(BufferUsageToValue(TBufferUsage::DynamicCopy), static_cast<std::uint32_t>(GL_DYNAMIC_COPY));
    // A value outside the enum answers 0 and does not raise; the same holds for the binding target
    // 10 below.
    EXPECT_EQ(BufferUsageToValue(static_cast<TBufferUsage>(9)), 0u);
    EXPECT_EQ(BufferBindingTargetToValue(TBufferBindingTarget::Uniform), static_cast<std::uint32_t>(GL_UNIFORM_BUFFER));
    EXPECT_EQ(BufferBindingTargetToValue(static_cast<TBufferBindingTarget>(10)), 0u);
    EXPECT_EQ(BufferAccessModeToValue(TBufferAccessMode::ReadWrite), static_cast<std::uint32_t>(GL_READ_WRITE));

    // Takes the OpenGL classes out, so the class references lead to the abstract bases, whose
    // Create raises.
    ContextBuffersOpenGL::Finalize();
    EXPECT_THROW(BufferObjectClass().Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr),
                 EAbstractError);
    EXPECT_THROW(FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr), EAbstractError);
    // Puts the OpenGL classes back for the tests that follow. The checks above are EXPECT and not
    // ASSERT, so this line is reached even when one of them fails.
    ContextBuffersOpenGL::Initialize();
}

// SetSourceStream picks one component out of the interleaved vertices and writes it without gaps.
// The values differ per vertex, so a wrong offset or stride shows up.
TEST(BuffersVocabulary, SourceStreamPerComponent) {
    Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::ColorF0,
                          Fw::TVertexFormat::TexCoord0},
                         3);
    for (int i = 0; i < 3; ++i) {
        const float f = static_cast<float>(i);
        vb.SetVertices(i, {f, f + 0.5f, -f});
        vb.SetNormals(i, {0.0f, f, 1.0f});
        vb.SetColorF(0, i, {1.0f, 0.0f, f / 2.0f, 1.0f});
        vb.SetTexCoord0(i, {f * 0.25f, 1.0f});
    }
    Fw::TMemoryStream stream;
    TAnimationFrameCompression::SetSourceStream(static_cast<int>(Fw::TVertexFormat::Normal), vb, stream);
    // The stream is left rewound, ready to be read from the start.
    EXPECT_EQ(stream.Position(), 0);
    // Three normals of three floats take 3 * 3 * 4 = 36 bytes.
    ASSERT_EQ(stream.Size(), 36);
    float normals[9];
    std::memcpy(normals, stream.Memory(), 36);
    // Index 4 is the y of vertex 1, which was set to f = 1; index 8 is the z of vertex 2.
    EXPECT_EQ(normals[4], 1.0f);
    EXPECT_EQ(normals[8], 1.0f);
    // Emptied between the calls, so that each size check counts the bytes of one component.
    stream.SetSize(0);
    TAnimationFrameCompression::SetSourceStream(static_cast<int>(Fw::TVertexFormat::ColorF0), vb, stream);
    // Float colours are packed to four bytes each, so three take 12 bytes and not 48. Offset 8
    // below is the third vertex, whose blue is 2 / 2 = 1.
    ASSERT_EQ(stream.Size(), 12);
    Fw::TAlphaColor colour;
    std::memcpy(&colour, stream.Memory() + 8, 4);
    EXPECT_EQ(colour, (Fw::TAlphaColorF{1.0f, 0.0f, 1.0f, 1.0f}.ToAlphaColor()));
    stream.SetSize(0);
    TAnimationFrameCompression::SetSourceStream(static_cast<int>(Fw::TVertexFormat::TexCoord0), vb, stream);
    EXPECT_EQ(stream.Size(), 24);
    stream.SetSize(0);
    // For format number 16 nothing is written and nothing is raised.
    TAnimationFrameCompression::SetSourceStream(16, vb, stream);
    EXPECT_EQ(stream.Size(), 0);
    // A position-only buffer is written as its whole block.
    Fw::TVertexBuffer positions({Fw::TVertexFormat::Vertex}, 2);
    // Vertex 0 is left unset on purpose of the comparison: the stream is checked against the
    // buffer's own bytes, so its value does not matter.
    positions.SetVertices(1, {1.0f, 2.0f, 3.0f});
    TAnimationFrameCompression::SetSourceStream(static_cast<int>(Fw::TVertexFormat::Vertex), positions, stream);
    ASSERT_EQ(stream.Size(), 24);
    EXPECT_EQ(std::memcmp(stream.Memory(), positions.Buffer(), 24), 0);
}

// ---------------------------------------------------------------------------

TEST_F(BuffersGL, BufferObjectBindPushClear) {
    // Follows one buffer through binding, filling and clearing. The order matters, since each step
    // checks the state that the previous one left.
    auto buffer = BufferObjectClass().Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    ASSERT_NE(buffer->Handle(), 0u);
    EXPECT_EQ(buffer->Bind(), 0);
    try {
        buffer->Bind();
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to bind - buffer object already bound");
    }
    // The refused second Bind leaves the buffer bound, so the Push below is allowed.
    EXPECT_TRUE(buffer->Binded());
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    buffer->Push(data, 5);
    EXPECT_EQ(buffer->Size(), 5);
    buffer->Unbind();
    try {
        buffer->Unbind();
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to unbind - buffer object not bound");
    }
    // Pushing into an unbound buffer would write another buffer's store.
    EXPECT_THROW(buffer->Push(data, 5), Fw::Exception);
    // Still the five bytes of the first Push: the refused one changed nothing.
    EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, buffer->Handle()), std::vector<std::uint8_t>(data, data + 5));

    // Clear empties the store without a GL error and keeps the caller's binding.
    GLuint other = 0;
    glGenBuffers(1, &other);
    // Another buffer is bound so that a Clear which unbinds, or leaves its own buffer bound, is
    // noticed below.
    glBindBuffer(GL_ARRAY_BUFFER, other);
    buffer->Clear();
    EXPECT_EQ(GetGLErrors(), 0u);
    EXPECT_EQ(buffer->Size(), 0);
    EXPECT_TRUE(BufferContents(GL_ARRAY_BUFFER, buffer->Handle()).empty());
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &other);
    // Pushes of the same size overwrite the store, another size replaces it.
    const std::uint8_t again[5] = {9, 8, 7, 6, 5};
    buffer->Bind();
    buffer->Push(data, 5);
    buffer->Push(again, 5);
    buffer->Unbind();
    EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, buffer->Handle()), std::vector<std::uint8_t>(again, again + 5));
    buffer->Bind();
    // Writing three bytes over the old five would leave 1, 2, 3, 6, 5, so the store has to be made
    // anew with size 3.
    buffer->Push(data, 3);
    buffer->Unbind();
    EXPECT_EQ(buffer->Size(), 3);
    EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, buffer->Handle()), std::vector<std::uint8_t>(data, data + 3));
    // And while bound.
    buffer->Bind();
    buffer->Push(data, 5);
    // Clear must leave this buffer bound, or the Unbind on the next line would raise.
    buffer->Clear();
    buffer->Unbind();
    EXPECT_TRUE(BufferContents(GL_ARRAY_BUFFER, buffer->Handle()).empty());
}

TEST_F(BuffersGL, UniformBlockLinking) {
    // The block holds one vec4, 16 bytes in std140 layout. Colour feeds gl_Position so that the
    // block stays active; a linker may drop a block that is not used, and then it has no index.
    const char* vs = "#version 430\nlayout(std140) uniform Block { vec4 Colour; };\nvoid main() { gl_Position = Colour; }\n";
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(shader, 1, &vs, nullptr);
    glCompileShader(shader);
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);

    auto buffer = BufferObjectClass().Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
    try {
        // GL answers GL_INVALID_INDEX, all bits set, for an unknown block name; the message shows
        // it as a signed number, hence index=-1.
        buffer->LinkWithShaderProgram(program, "Missing", nullptr, 0, true);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=" +
                                   std::to_string(program) + ", index=-1, name=Missing)");
    }
    // The binding point is chosen before the program is linked to the buffer; the block is then
    // found at point 3 below.
    buffer->LinkWithBindingPoint(3, true);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    buffer->Bind();
    // Besides joining the block to the buffer, this call fills the store with the 16 bytes of
    // colour, so the buffer is bound around it.
    buffer->LinkWithShaderProgram(program, "Block", colour, 16, true);
    buffer->Unbind();
    EXPECT_TRUE(buffer->Linked());
    GLint binding = -1;
    glGetActiveUniformBlockiv(program, buffer->BlockIndex(), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);
    GLint boundBuffer = 0;
    // The indexed binding is separate from the plain one, so point 3 still holds the buffer after
    // Unbind.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &boundBuffer);
    EXPECT_EQ(static_cast<GLuint>(boundBuffer), buffer->Handle());
    // A GL buffer is not tied to the target it was made for, so a uniform buffer can be read
    // through GL_ARRAY_BUFFER.
    std::vector<std::uint8_t> bytes = BufferContents(GL_ARRAY_BUFFER, buffer->Handle());
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), colour, 16), 0);
    buffer->Clear();
    // Clear drops the link along with the data.
    EXPECT_FALSE(buffer->Linked());
    glDeleteProgram(program);
    glDeleteShader(shader);
}

// Takes each format through the same path: attach, bind, check, prepare, clear, read back. A
// format GL cannot render to fails at CheckStatus, and one that is cleared wrongly fails at the
// read.
TEST_F(BuffersGL, FrameBuffersOfEveryRenderTargetFormatAreCompleteAndClear) {
    struct Case {
        PF Comps;
        PF Format;
        DT Type;
    };
    // The formats the renderers draw into.
    const Case cases[] = {
        {PF::RGBA8, PF::BGRA, DT::dtUnsignedByte}, {PF::RGBA16F, PF::BGRA, DT::dtHalfFloat},
        {PF::R16F, PF::Alpha, DT::dtHalfFloat},    {PF::RGB16F, PF::BGR, DT::dtHalfFloat},
        {PF::RGB8, PF::BGR, DT::dtUnsignedByte},   {PF::R32F, PF::R, DT::dtFloat},
        {PF::RGBA32F, PF::RGBA, DT::dtFloat},
    };
    for (const Case& c : cases) {
        // Names the format in the failure output, since all cases share the same checks.
        SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Comps));
        // Width and height differ so that swapping them would show.
        auto texture = MakeTarget(c.Comps, c.Format, c.Type, 5, 3);
        auto fbo = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
        ASSERT_TRUE(fbo->IsValid());
        fbo->AttachTexture(nullptr, texture.get(), RT::Color_0);
        // The frame buffer was created without a size and takes it from the attached texture.
        EXPECT_EQ(fbo->Size().X, 5);
        EXPECT_EQ(fbo->GetTextureByRenderTarget(RT::Color_0), texture.get());
        // GL checks, prepares and clears the frame buffer that is bound, so the next three calls
        // need this one.
        fbo->Bind(nullptr);
        EXPECT_TRUE(fbo->CheckStatus());
        fbo->Prepare({RT::Color_0});
        fbo->Clear(RT::Color_0, {0.5f, 0.25f, 1.0f, 0.75f}, 1.0f, 0, false);
        fbo->Unbind(nullptr);
        EXPECT_EQ(GetGLErrors(), 0u);
        // Read back as floats: every texel holds the cleared value of its channels.
        texture->SetFormat(PF::RGBA);
        // Changed after drawing, so this affects the transfer and not the stored texels; GL
        // converts each format to four floats.
        texture->SetDataType(DT::dtFloat);
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        texture->RequestTextureData(bytes, size, 0);
        // 15 texels of four 4-byte floats make 240 bytes.
        ASSERT_EQ(size, 5 * 3 * 16);
        float texel[4];
        // Texel 7 of a 5 by 3 image is column 2 of row 1, the one in the middle.
        std::memcpy(texel, bytes.data() + 16 * 7, 16);
        // Red is compared because every format in the list stores it, while R16F and R32F have no
        // other channel. The tolerance covers 8-bit rounding: 0.5 is stored as 127 or 128 of 255,
        // that is 0.498 or 0.502.
        EXPECT_NEAR(texel[0], 0.5f, 0.01f);
    }
}

TEST_F(BuffersGL, PrepareClearAndAttachmentLimit) {
    auto fbo = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
    std::vector<std::unique_ptr<TTavolinTexture>> textures;
    // The first two are attached as Color_0 and Color_2, leaving a gap at Color_1; the third is
    // kept for the attachment limit.
    for (int i = 0; i < 3; ++i) textures.push_back(MakeTarget(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 4, 4));
    fbo->AttachTexture(nullptr, textures[0].get(), RT::Color_0);
    fbo->AttachTexture(nullptr, textures[1].get(), RT::Color_2);
    fbo->AttachTexture(nullptr, textures[1].get(), RT::Color_2);  // again: nothing changes
    EXPECT_EQ(fbo->Textures().Count(), 2);
    fbo->CreateDepthBuffer(4, 4);
    fbo->Bind(nullptr);
    // Colour targets get draw buffers in the order given and Depth takes none, so Color_2 ends up
    // in draw buffer 1 and not 2.
    fbo->Prepare({RT::Color_0, RT::Depth, RT::Color_2});
    GLint draw0 = 0, draw1 = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &draw0);
    glGetIntegerv(GL_DRAW_BUFFER1, &draw1);
    EXPECT_EQ(draw0, GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(draw1, GL_COLOR_ATTACHMENT2);
    // Each target gets its own colour, also Color_2, which is draw buffer 1 here.
    fbo->Clear(RT::Color_0, {1.0f, 0.0f, 0.0f, 1.0f}, 1.0f, 0, false);
    fbo->Clear(RT::Color_2, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f, 0, false);
    // No colour target is in the set, so the empty colour plays no part. The stencil value can be
    // read back below because the depth buffer made above also holds stencil bits.
    fbo->Clear({RT::Depth, RT::Stencil}, {}, 0.25f, 7, false);
    GLfloat depth = 0;
    // Read before Unbind, since glReadPixels takes its values from the bound frame buffer.
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    GLint stencil = 0;
    glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    EXPECT_NEAR(depth, 0.25f, 1e-6);
    EXPECT_EQ(stencil, 7);
    fbo->Unbind(nullptr);
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    // The textures transfer as BGRA, so a red clear reads as 0, 0, 255, 255 and a blue one as 255,
    // 0, 0, 255.
    textures[0]->RequestTextureData(bytes, size, 0);
    EXPECT_EQ(bytes[0], 0);    // B
    EXPECT_EQ(bytes[2], 255);  // R
    textures[1]->RequestTextureData(bytes, size, 0);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[2], 0);

    // Forced draw to one target: the clear lands on that attachment.
    fbo->Bind(nullptr);
    // The last argument makes Clear choose the draw target itself, without relying on the earlier
    // Prepare.
    fbo->Clear(RT::Color_2, {0.0f, 1.0f, 0.0f, 1.0f}, 1.0f, 0, true);
    fbo->Unbind(nullptr);
    textures[1]->RequestTextureData(bytes, size, 0);
    EXPECT_EQ(bytes[1], 255);
    textures[0]->RequestTextureData(bytes, size, 0);
    // Red is still 255 in the first texture; had the green clear reached it too, this byte would
    // be 0.
    EXPECT_EQ(bytes[2], 255);

    // The attachment limit of the GPU.
    GLint colourAttachments = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &colourAttachments);
    // With 16 attachments or more, the target past the limit would lie beyond Color_15, so this
    // part is skipped.
    if (colourAttachments < 16) {
        // The 2 steps over the values between Color_0 and Color_1. With a limit of 8 this gives
        // Color_8, the ninth colour target and the first one refused.
        const auto first = static_cast<RT>(static_cast<int>(RT::Color_0) + 2 + colourAttachments);  // Color_<max>
        try {
            fbo->AttachTexture(nullptr, textures[2].get(), first);
            FAIL();
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), "failed to attach texture to FBO - not enough attachments available");
        }
        // One lower is the last target that fits, Color_7 for a limit of 8.
        const auto last = static_cast<RT>(static_cast<int>(first) - 1);
        EXPECT_NO_THROW(fbo->AttachTexture(nullptr, textures[2].get(), last));
    }
    // The refused attach must have been stopped before it reached GL, or an error would be waiting
    // here.
    EXPECT_EQ(GetGLErrors(), 0u);

    // Removing a texture removes its first target only; Reset removes all.
    fbo->AttachTexture(nullptr, textures[0].get(), RT::Color_1);
    // The texture is attached twice at this point, as Color_0 and as Color_1.
    fbo->DetachTexture(textures[0].get());
    EXPECT_EQ(fbo->GetTextureByRenderTarget(RT::Color_0), nullptr);
    EXPECT_EQ(fbo->GetTextureByRenderTarget(RT::Color_1), textures[0].get());
    fbo->Reset();
    EXPECT_EQ(fbo->Textures().Count(), 0);
}

TEST_F(BuffersGL, StatusAndStack) {
    auto fbo = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
    fbo->Bind(nullptr);
    // Without attachments an incomplete frame buffer answers false and Clear does nothing.
    EXPECT_FALSE(fbo->CheckStatus());
    EXPECT_NO_THROW(fbo->Clear(RT::Color_0, {1, 1, 1, 1}, 1.0f, 0, false));
    fbo->Unbind(nullptr);
    // With a texture attached an incomplete frame buffer raises the status message.
    auto small = MakeTarget(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 2, 2);
    fbo->AttachTexture(nullptr, small.get(), RT::Color_0);
    fbo->Bind(nullptr);
    // Detaches the texture behind the object's back: the object still lists it, while GL finds no
    // attachment. That mismatch is what CheckStatus has to report.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);  // left behind
    try {
        fbo->CheckStatus();
        FAIL();
    } catch (const Fw::Exception& e) {
        // rfind with position 0 gives 0 when the message starts with this text; what follows the
        // line end is left open.
        EXPECT_EQ(e.Message().rfind("error #" + std::to_string(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT) +
                                        ": failed to use framebuffer-object #" + std::to_string(fbo->Handle()) + "\r\n",
                                    0),
                  0u);
    }
    // The exception left the frame buffer bound, so it is unbound here before the next one is
    // used.
    fbo->Unbind(nullptr);

    // Without a context Bind binds the frame buffer and Unbind binds 0.
    auto second = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
    GLint bound = 0;
    second->Bind(nullptr);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), second->Handle());
    second->Unbind(nullptr);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // 0 is the default frame buffer of the context.
    EXPECT_EQ(bound, 0);
}

TEST_F(BuffersGL, LayeredAndCubeAttachments) {
    auto volume = MakeTarget(PF::RGBA8, PF::RGBA, DT::dtUnsignedByte, 4, 4);
    // Kind and depth are set before AttachTexture, so that the texture is attached as a volume of
    // three slices.
    volume->SetKind(TTavolinTextureKind::Texture3D);
    volume->SetDepth(3);
    auto fbo = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
    fbo->AttachTexture(nullptr, volume.get(), RT::Color_0);
    fbo->Bind(nullptr);
    GLint layered = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_LAYERED,
                                          &layered);
    // Layered means that all slices are attached at once and not a single one.
    EXPECT_EQ(layered, GL_TRUE);
    fbo->Unbind(nullptr);
    // Removes the volume, so Color_0 is free and the same frame buffer can take the cube.
    fbo->Reset();

    auto cube = MakeTarget(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 4, 4);
    cube->SetKind(TTavolinTextureKind::CubeMap);
    // The face is chosen before AttachTexture, which attaches this one face of the cube and not
    // all six.
    cube->SetAttachedCubeMapFace(TTavolinCubeMapFace::NegativeY);
    fbo->AttachTexture(nullptr, cube.get(), RT::Color_0);
    fbo->Bind(nullptr);
    GLint face = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
    EXPECT_EQ(face, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    fbo->Clear(RT::Color_0, {0.0f, 1.0f, 0.0f, 1.0f}, 1.0f, 0, false);
    fbo->Unbind(nullptr);
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    cube->RequestTextureData(bytes, size, 0);
    // Byte 1 is green in BGRA. The clear reached just the attached face, so this texel must come
    // from it.
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(GetGLErrors(), 0u);
}

TEST_F(BuffersGL, RenderBuffersResize) {
    auto fbo = FrameBufferObjectClass().Create(nullptr, false, Fw::TMultisample::None, nullptr);
    fbo->CreateRenderBuffer(8, 8);
    fbo->CreateDepthBuffer(8, 8);
    // Both buffers were made 8 by 8 and have to change together. The new size is wider but lower,
    // so a resize that merely grows would not give it.
    fbo->Resize(16, 4);
    EXPECT_EQ(fbo->Size().X, 16);
    fbo->Bind(nullptr);
    EXPECT_TRUE(fbo->CheckStatus());
    fbo->Clear({RT::Color_0, RT::Depth}, {0.0f, 0.0f, 1.0f, 1.0f}, 1.0f, 0, false);
    std::uint8_t pixel[4] = {};
    // (15, 3) is the last pixel of 16 by 4 and lies outside the old width of 8, so a correct value
    // there shows that the storage was replaced.
    glReadPixels(15, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[2], 255);
    fbo->Unbind(nullptr);
    // The GL name is copied first, because the object that knows it is destroyed on the next line.
    const GLuint colour = fbo->RenderBuf();
    fbo.reset();
    // The frame buffer object owns its render buffers and deletes them with itself.
    EXPECT_FALSE(glIsRenderbuffer(colour));
}

// ---------------------------------------------------------------------------
// Mesh buffer objects

TEST_F(BuffersGL, MeshBufferPushPerComponent) {
    TMeshBufferObject mesh;
    // Asking whether a component is available does not create it; GetComponent does so on first
    // use.
    EXPECT_FALSE(mesh.ComponentAvailable(MBC::Normal));
    mesh.GetComponent(MBC::Normal);
    EXPECT_TRUE(mesh.ComponentAvailable(MBC::Normal));

    Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal, Fw::TVertexFormat::Color0,
                          Fw::TVertexFormat::TexCoord0, Fw::TVertexFormat::Tangent},
                         4);
    for (int i = 0; i < 4; ++i) {
        const float f = static_cast<float>(i);
        vb.SetVertices(i, {f, 2 * f, 3 * f});
        vb.SetNormals(i, {0.0f, 0.0f, f});
        vb.SetColor0(i, 0xFF000000u + static_cast<Fw::TAlphaColor>(i));
        vb.SetTexCoord0(i, {f, -f});
        vb.SetTangents(i, {f, 0.0f, 0.0f});
    }
    mesh.PushData(MBC::Vertex, &vb);
    mesh.PushData(MBC::All, &vb);
    // Vertex takes the whole interleaved block, as All does, and not just the positions, which
    // would be 4 * 12 = 48 bytes.
    EXPECT_EQ(mesh.GetComponent(MBC::Vertex)->Size(), static_cast<std::intptr_t>(vb.Size()));
    EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, mesh.GetComponent(MBC::All)->Handle()),
              std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(vb.Buffer()),
                                        static_cast<const std::uint8_t*>(vb.Buffer()) + vb.Size()));
    struct Case {
        MBC Component;
        Fw::TVertexFormat Format;
        int Size;
    };
    // These components are stored on their own and tightly packed. Size is the bytes per vertex,
    // so four normals make 48 bytes and four colours 16.
    for (const Case& c : {Case{MBC::Normal, Fw::TVertexFormat::Normal, 12}, Case{MBC::Color0, Fw::TVertexFormat::Color0, 4},
                          Case{MBC::TexCoord0, Fw::TVertexFormat::TexCoord0, 8},
                          Case{MBC::Tangent, Fw::TVertexFormat::Tangent, 12}}) {
        mesh.PushData(c.Component, &vb);
        std::vector<std::uint8_t> want;
        for (int i = 0; i < 4; ++i) {
            // ItemPtr points into the interleaved block; copying Size bytes from each vertex
            // builds the packed data expected in the store.
            const auto* item = reinterpret_cast<const std::uint8_t*>(vb.ItemPtr(c.Format, i));
            want.insert(want.end(), item, item + c.Size);
        }
        EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, mesh.GetComponent(c.Component)->Handle()), want)
            << static_cast<int>(c.Component);
        // PushData unbinds when it is done; a buffer left bound would make the next Bind raise.
        EXPECT_FALSE(mesh.GetComponent(c.Component)->Binded());
    }
    const std::uint16_t indices[3] = {0, 1, 2};
    // The size is in bytes: three 16-bit indices take 6.
    mesh.PushData(MBC::Indices, indices, 6);
    EXPECT_EQ(BufferContents(GL_ELEMENT_ARRAY_BUFFER, mesh.GetComponent(MBC::Indices)->Handle()).size(), 6u);

    // Index data as a vertex buffer is refused and the monitor stays free.
    try {
        mesh.PushData(MBC::Indices, &vb);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to push index data to mesh buffer object");
    }
    bool free = false;
    // Tried from another thread, because a monitor that the same thread may enter again would look
    // free here even if PushData had left it locked.
    std::thread([&] {
        free = mesh.Monitor().try_lock();
        if (free) mesh.Monitor().unlock();
    }).join();
    EXPECT_TRUE(free);
    mesh.ClearAll();
    // After ClearAll even the component for the whole block is gone and would have to be pushed
    // again.
    EXPECT_FALSE(mesh.ComponentAvailable(MBC::All));
}

TEST_F(BuffersGL, MeshBufferCompressedComponentInflatesByteIdentical) {
    TMeshBufferObject mesh;
    // More than one inflation step.
    Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex}, 100000);
    // 100000 positions make 1200000 bytes. The values repeat in part, so they shrink, yet vary
    // enough that a lost or doubled piece would show in the comparison.
    for (int i = 0; i < vb.Length(); ++i)
        vb.SetVertices(i, {static_cast<float>(i % 977), static_cast<float>(i) * 0.5f, static_cast<float>(i % 13)});
    // The mesh takes over the compressed stream and frees it itself.
    mesh.SetCompressed(MBC::Vertex, TAnimationFrameCompression::Compress(0, vb));
    mesh.SetCompressed(MBC::Vertex, TAnimationFrameCompression::Compress(0, vb));  // the first is freed
    EXPECT_TRUE(mesh.GetIsCompressed(MBC::Vertex));
    EXPECT_FALSE(mesh.GetIsCompressed(MBC::Normal));
    // Smaller than the source, so the stream really holds compressed data and not a copy.
    EXPECT_LT(mesh.GetCompressed(MBC::Vertex)->Size(), static_cast<std::int64_t>(vb.Size()));
    std::unique_ptr<Fw::TMemoryStream> inflated = mesh.Decompress(MBC::Vertex);
    EXPECT_EQ(inflated->Position(), 0);
    ASSERT_EQ(inflated->Size(), static_cast<std::int64_t>(vb.Size()));
    EXPECT_EQ(std::memcmp(inflated->Memory(), vb.Buffer(), vb.Size()), 0);
    // Twice gives the same again.
    EXPECT_EQ(mesh.Decompress(MBC::Vertex)->Size(), inflated->Size());
    // No compressed data were set for this component, which raises and does not give an empty
    // stream.
    EXPECT_THROW(mesh.Decompress(MBC::Normal), Fw::Exception);
    // Broken data raises cleanly.
    auto broken = std::make_unique<Fw::TMemoryStream>();
    // 13 bytes, without the closing zero. A zlib stream needs 8 in the low half of its first byte,
    // but 'n' is 0x6E, so inflation fails at the header.
    broken->WriteBuffer("not zlib data", 13);
    mesh.SetCompressed(MBC::Normal, std::move(broken));
    EXPECT_THROW(mesh.Decompress(MBC::Normal), Fw::Exception);
}

TEST_F(BuffersGL, MeshBufferStaticBufferAndSharing) {
    TMeshBufferObject frame;
    // None of the four calls may pass without a static mesh. Each pass of the loop makes one of
    // them, and FAIL is reached if it returns.
    for (auto [call, message] : {std::pair{0, "failed to bind vertices - static buffer not assigned"},
                                 std::pair{1, "failed to unbind vertices - static buffer not assigned"},
                                 std::pair{2, "failed to bind indices - static buffer not assigned"},
                                 std::pair{3, "failed to unbind indices - static buffer not assigned"}}) {
        try {
            if (call == 0) frame.BindStaticVertices();
            if (call == 1) frame.UnbindStaticVertices();
            if (call == 2) frame.BindStaticIndices();
            if (call == 3) frame.UnbindStaticIndices();
            FAIL();
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    TMeshBufferObject mesh;
    // Refers to mesh and does not copy it. The mesh is declared first, so it is destroyed last and
    // outlives this reference.
    TMeshBufferObject baked(&mesh);
    // Available means that a mesh was assigned, even though that mesh holds no data yet.
    EXPECT_TRUE(baked.IsStaticBufferAvailable());
    EXPECT_EQ(baked.BindStaticVertices(), 0);  // never filled: an empty buffer
    baked.UnbindStaticVertices();
    const std::uint32_t indices[2] = {4, 5};
    mesh.PushData(MBC::Indices, indices, 8);
    // The indices were pushed after baked was made and are still found, since it asks the mesh at
    // the time of the call. The answer is the size in bytes, 2 * 4 = 8.
    EXPECT_EQ(baked.BindStaticIndices(), 8);
    baked.UnbindStaticIndices();

    // Shared buffers stay alive while either object holds them.
    auto shared = std::make_unique<TMeshBufferObject>();
    shared->AssignBufferObject(mesh);
    // Sharing hands over the same buffer object, not a copy of its data.
    EXPECT_EQ(shared->GetComponent(MBC::Indices), mesh.GetComponent(MBC::Indices));
    shared.reset();  // without ClearAssignedBufferObject
    // The GL buffer still has its 8 bytes, because mesh holds it too.
    EXPECT_EQ(BufferContents(GL_ELEMENT_ARRAY_BUFFER, mesh.GetComponent(MBC::Indices)->Handle()).size(), 8u);
    TMeshBufferObject other;
    other.AssignBufferObject(mesh);
    // Drops the references of this object alone; the buffers stay with mesh.
    other.ClearAssignedBufferObject();
    EXPECT_FALSE(other.ComponentAvailable(MBC::Indices));
    EXPECT_TRUE(mesh.ComponentAvailable(MBC::Indices));
}

}  // namespace
