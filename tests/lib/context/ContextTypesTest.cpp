/*
 * These tests pin down the context layer's value types, its error raisers and its OpenGL mappings
 * by comparing them with exact expected values. The type tests check field order, byte offsets and
 * default values as well as plain results. The error tests share a static call record and
 * process-wide hooks, so a fixture resets both around each one and captures the log. The OpenGL
 * tests check error draining first with a fake queue and then with a real context, where each
 * deliberate bad call has to be read back before the next step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace {

using namespace Tavolin;
using Fw::TAlphaColorF;

// Each row pairs a factory call with the seven expected fields: enabled flag, two equations, then
// four factors. One equation argument fills both equation fields, and when only two factors are
// given they are repeated for the second pair. CreateForFMX differs from the default in the fourth
// field after the equations' first pair only by using bfOneMinusSrcAlpha as its second factor.
TEST(ContextTypes, BlendSettingConstructors) {
    using F = TBlendFactor;
    using E = TBlendEquationFunc;
    struct Case {
        TBlendSetting Got;
        TBlendSetting Want;
    };
    const Case cases[] = {
        {TBlendSetting::Create(), {true, E::befAdd, E::befAdd, F::bfOne, F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha}},
        {TBlendSetting::CreateForFMX(), {true, E::befAdd, E::befAdd, F::bfOne, F::bfOneMinusSrcAlpha, F::bfOne, F::bfOneMinusSrcAlpha}},
        {TBlendSetting::Create(false), {false, E::befAdd, E::befAdd, F::bfOne, F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha}},
        {TBlendSetting::Create(true, E::befMax, F::bfSrcAlpha, F::bfDstColor, F::bfZero, F::bfOne),
         {true, E::befMax, E::befMax, F::bfSrcAlpha, F::bfDstColor, F::bfZero, F::bfOne}},
        {TBlendSetting::Create(true, E::befSubtract, F::bfDstAlpha, F::bfSrcAlphaSaturate),
         {true, E::befSubtract, E::befSubtract, F::bfDstAlpha, F::bfSrcAlphaSaturate, F::bfDstAlpha, F::bfSrcAlphaSaturate}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
    // One byte per field, in record order.
    const TBlendSetting s = TBlendSetting::Create(true, E::befMin, F::bfSrcColor, F::bfDstAlpha, F::bfOne, F::bfZero);
    unsigned char bytes[7];
    std::memcpy(bytes, &s, 7);
    // Checks the numeric enum values as well as the order: true is 1, befMin is 3 in both equation
    // bytes, and the factors bfSrcColor, bfDstAlpha, bfOne and bfZero are 2, 6, 1 and 0. Inserting
    // a field or renumbering an enum breaks this.
    EXPECT_EQ(std::vector<int>(bytes, bytes + 7), (std::vector<int>{1, 3, 3, 2, 6, 1, 0}));
    // The value 7 means the three lowest bits of the default target set are on.
    EXPECT_EQ(TSmoothSetting::Create().Targets.Bits(), 7u);
}

// Converts a light description to the shader record and back. The light starts disabled to show
// that the remaining fields are filled in regardless of the flag.
TEST(ContextTypes, ShaderLightFromADisabledSpotLight) {
    const Fw::TLightDescription light = Fw::TLightDescription::Create(
        false, 0xFF336699u, Fw::TLightType::Spot, 60.0f, 2.5f, {1, 2, 3}, {0, -1, 0});
    const TTavolinShaderLight s = TTavolinShaderLight::Create(light);
    EXPECT_FALSE(s.IsEnabled());
    EXPECT_EQ(s.Enabled, 0);
    EXPECT_EQ(s.LightType, 2);
    // The three-component position and direction are both widened with a fourth component of 1,
    // the direction included.
    EXPECT_EQ(s.Position, (Fw::TVector3D{1, 2, 3, 1}));
    EXPECT_EQ(s.Direction, (Fw::TVector3D{0, -1, 0, 1}));
    // The colour is read as alpha, red, green, blue from the high byte down, so 0xFF336699 gives
    // 0x33, 0x66 and 0x99 over 255 with alpha 1.
    EXPECT_EQ(s.Diffuse, TAlphaColorF::Create(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f));
    EXPECT_EQ(s.Ambient, TAlphaColorF::Create(0, 0, 0, 1));
    EXPECT_EQ(s.Specular, TAlphaColorF::Create(1, 1, 1, 1));
    EXPECT_EQ(s.Scattering, (Fw::TVector3D{0.1f, 0.0034f, 1.0f, 0.84f}));
    EXPECT_EQ(s.SpotCutoff, 60.0f);
    // The cutoff is in degrees, and its cosine is stored next to it. The comparison is exact, so
    // the cosine has to be computed in double and narrowed afterwards, or at least give the same
    // float, about 0.5 for 60 degrees.
    EXPECT_EQ(s.SpotCosCutoff, static_cast<float>(std::cos(60.0 * M_PI / 180.0)));
    EXPECT_EQ(s.SpotExponent, 2.5f);
    EXPECT_EQ(s.ConstantAttenuation, 1.0f);
    EXPECT_EQ(s.LinearAttenuation, 0.0f);
    EXPECT_EQ(s.QuadraticAttenuation, 0.0f);
    EXPECT_EQ(s.Intensity, 1.0f);
    for (unsigned char b : s.Reserved1) EXPECT_EQ(b, 0);

    TTavolinShaderLight on = s;
    on.Enabled = 1;
    on.Position = {2, 4, 6, 2};  // divided by w on the way back
    const Fw::TLightDescription back = on.ToLightDescription();
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.LightType, Fw::TLightType::Spot);
    // The colour has to survive the trip through floats: 0x33 / 255 must come back as 0x33, so a
    // conversion that loses a step in any channel fails here.
    EXPECT_EQ(back.Color, 0xFF336699u);
    EXPECT_EQ(back.SpotCutOff, 60.0f);
    EXPECT_EQ(back.SpotExponent, 2.5f);
    EXPECT_EQ(back.Position, (Fw::TPoint3D{1, 2, 3}));
    EXPECT_EQ(back.Direction, (Fw::TPoint3D{0, -1, 0}));
}

// Create accepts doubles and narrows them, hence the comparison with 0.1f rather than 0.1. The
// distance is the fourth float in memory and also the fourth component of AsVector3D.
TEST(ContextTypes, PlanesAndOrthographicData) {
    const TPlaneF p = TPlaneF::Create(0.1, 1.0 / 3.0, 2.0, -7.25);
    EXPECT_EQ(p.NX, 0.1f);
    EXPECT_EQ(p.NY, static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(p.D, -7.25f);
    EXPECT_EQ(p.GetPointer()[3], -7.25f);
    EXPECT_EQ(p.AsVector3D(), (Fw::TVector3D{0.1f, static_cast<float>(1.0 / 3.0), 2.0f, -7.25f}));
    EXPECT_EQ(TPlaneF::Create(Fw::TPoint3D{0, 1, 0}, 4.0f).Normal(), (Fw::TPoint3D{0, 1, 0}));
    EXPECT_EQ(TPlaneF::Create(Fw::TPoint3D{0, 1, 0}, 4.0f).Distance(), 4.0f);
    const TOrthographicData o = TOrthographicData::Create(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(o._Near, 5.0f);
    EXPECT_EQ(o._Far, 6.0f);
}

// Checks the default material as raw bytes, because the offsets are what matters here. Moving a
// field changes the result even if its value stays the same.
TEST(ContextTypes, ShaderMaterialDefaultsBlock) {
    const TShaderMaterialBlock b = ShaderMaterialDefaults();
    // Copying four bytes out with memcpy reads a float at any offset without alignment or aliasing
    // trouble; the integer reader below does the same.
    auto f = [&](std::size_t off) {
        float v;
        std::memcpy(&v, b.data() + off, 4);
        return v;
    };
    auto i = [&](std::size_t off) {
        std::int32_t v;
        std::memcpy(&v, b.data() + off, 4);
        return v;
    };
    const std::vector<std::pair<std::size_t, float>> floats = {
        {0, 0}, {4, 0}, {8, 0}, {12, 1}, {16, 0.5f}, {28, 1}, {32, 1}, {48, 0.75f}, {60, 1}, {64, 0}, {76, 0},
        {80, 0}, {84, 0}, {88, 1}, {92, 0}, {96, 0.1f}, {108, 1}, {112, 1}, {116, 0}, {124, 0}, {128, 32}};
    for (const auto& [off, want] : floats) EXPECT_EQ(f(off), want) << off;
    EXPECT_EQ(i(132), 1);
    std::size_t nonZero = 0;
    // From 136 on, everything is zero except the first two floats of each 32-byte element starting
    // at 160. Elements begin at 160, 192 and so on up to 640, which makes 16 elements with two
    // ones each, the 32 counted below.
    for (std::size_t k = 136; k < 656; k += 4) {
        // Below 160 this unsigned subtraction wraps around, so the result is used only together
        // with the k >= 160 test.
        const std::size_t inElement = (k - 160) % 32;
        if (k >= 160 && (inElement == 0 || inElement == 4)) {
            EXPECT_EQ(f(k), 1.0f) << k;
            ++nonZero;
        } else {
            // Comparing as an integer demands all-zero bits, so a negative zero would fail too.
            EXPECT_EQ(i(k), 0) << k;
        }
    }
    EXPECT_EQ(nonZero, 32u);
}

// Checks that each log line is followed by the source line it refers to, indented by a tab. Log
// line numbers count from one, so 12 selects "line11", while 0 also selects the first line.
TEST(ContextTypes, AnnotatedShaderLog) {
    std::string source;
    // Odd lines end in CR LF and even lines in LF alone. The expected texts end the same way for
    // "line11" and "line4", so the splitter has to accept both endings and drop them.
    for (int k = 0; k < 20; ++k) source += "line" + std::to_string(k) + (k % 2 ? "\r\n" : "\n");

    EXPECT_EQ(AnnotateShaderLog("ERROR: 0:12: 'x' : undeclared\n", source),
              "\r\nERROR: 0:12: 'x' : undeclared\r\n\r\n\tline11\r\n\r\n");
    EXPECT_EQ(AnnotateShaderLog("ERROR: 0:0: bad", source), "\r\nERROR: 0:0: bad\r\n\r\n\tline0\r\n\r\n");
    // A line number at or past the number of source lines adds nothing.
    EXPECT_EQ(AnnotateShaderLog("ERROR: 0:20: bad", source), "\r\nERROR: 0:20: bad\r\n\r\n");
    EXPECT_EQ(AnnotateShaderLog("ERROR: 0:19: bad", source), "\r\nERROR: 0:19: bad\r\n\r\n\tline18\r\n\r\n");
    // Mesa's own form ("source:line(column): ...") shows its line too.
    EXPECT_EQ(AnnotateShaderLog("0:5(3): error: x", source), "\r\n0:5(3): error: x\r\n\r\n\tline4\r\n\r\n");
    EXPECT_EQ(AnnotateShaderLog("0:25(3): error: x", source), "\r\n0:25(3): error: x\r\n\r\n");
    // A prefix that is not a number keeps the log line but adds no source line.
    EXPECT_EQ(AnnotateShaderLog("a:5(3): error: x", source), "\r\na:5(3): error: x\r\n\r\n");
    // Empty log lines are skipped; an empty log gives nothing.
    EXPECT_EQ(AnnotateShaderLog("\n\nWARNING: a\n", ""), "\r\nWARNING: a\r\n\r\n");
    EXPECT_EQ(AnnotateShaderLog("", source), "");
}

// Collects what the error callback receives. The list is static, so it outlives a single test and
// has to be cleared before the next.
struct TCallbackRecord {
    static inline std::vector<std::pair<TContextErrorKind, std::string>> Calls;
    static void Hook(Fw::TObject*, TContextErrorKind AKind, const std::string& AMsg) { Calls.emplace_back(AKind, AMsg); }
};

// Installs the recording hook before each test and restores the globals afterwards. Without the
// reset, a test that turns RaiseShaderCompileErrors off or swaps the hook would affect later tests
// in the same process.
class ContextErrors : public testing::Test {
protected:
    void SetUp() override {
        TCallbackRecord::Calls.clear();
        ContextErrorCallback = &TCallbackRecord::Hook;
    }
    void TearDown() override {
        ContextErrorCallback = nullptr;
        RaiseShaderCompileErrors = true;
    }
    Fw::Log::TCapture Log;
};

// The exception carries the bare formatted text, while the callback and the log both receive it
// with a kind prefix. All three raises must appear in both places, in call order.
TEST_F(ContextErrors, ContextAndInitializationRaisers) {
    try {
        RaiseContextError(nullptr, ContextMessages::SContextMethodError, "DoClearEx", 1282);
        // FAIL returns from the test instead of throwing, so the handlers below cannot swallow it.
        FAIL();
    } catch (const Fw::EContext3DException& e) {
        EXPECT_EQ(e.Message(), "error in context method \"DoClearEx\" (error = 1282)");
    }
    // Extra arguments are ignored.
    EXPECT_THROW(RaiseContextError(nullptr, ContextMessages::SCannotUseShaderProgram, "TShaderProgram"),
                 Fw::EContext3DException);
    try {
        RaiseInitializationError(nullptr, "Failed to initialize context: %s", "no display");
        // The derived exception type has to be caught first; with the handlers swapped, the base
        // handler would accept it and the wrong type would go unnoticed.
        FAIL();
    } catch (const Fw::EContext3DException&) {
        FAIL() << "the initialization raiser raises the base exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to initialize context: no display");
    }
    ASSERT_EQ(TCallbackRecord::Calls.size(), 3u);
    EXPECT_EQ(TCallbackRecord::Calls[0].first, TContextErrorKind::ContextError);
    EXPECT_EQ(TCallbackRecord::Calls[0].second,
              "[Context Exception]: error in context method \"DoClearEx\" (error = 1282)");
    EXPECT_EQ(TCallbackRecord::Calls[1].second, "[Context Exception]: cannot use shader program");
    EXPECT_EQ(TCallbackRecord::Calls[2].first, TContextErrorKind::InitializationError);
    EXPECT_EQ(TCallbackRecord::Calls[2].second, "[Initialization Exception]: Failed to initialize context: no display");
    EXPECT_EQ(Log.Lines(), (std::vector<std::string>{TCallbackRecord::Calls[0].second, TCallbackRecord::Calls[1].second,
                                                     TCallbackRecord::Calls[2].second}));
}

// An exception thrown by the hook reaches the caller in place of the context exception. The
// message is still in the log, so logging does not depend on the hook returning.
TEST_F(ContextErrors, CallbackExceptionReplacesTheRaise) {
    ContextErrorCallback = [](Fw::TObject*, TContextErrorKind, const std::string&) { throw Fw::EAbort("from hook"); };
    EXPECT_THROW(RaiseContextError(nullptr, "x %d", 1), Fw::EAbort);
    EXPECT_TRUE(Log.Contains("[Context Exception]: x 1"));
}

// A compile error is always reported to the callback and log here, but it is raised only when the
// boolean argument and RaiseShaderCompileErrors are both true. The three calls cover argument
// false, both true, and global false.
TEST_F(ContextErrors, ShaderCompileErrorRaisesOnlyAtDesignTime) {
    const std::string want = "Cannot create Fragment-Shader for 'TShaderProgram':\r\n\r\nERROR: 0:2: oops\r\n\r\n\tb\r\n\r\n";
    RaiseShaderCompileError(nullptr, false, ContextMessages::SCannotCreateFragmentShader, "TShaderProgram",
                            "ERROR: 0:2: oops", "a\nb\nc\n");
    ASSERT_EQ(TCallbackRecord::Calls.size(), 1u);
    EXPECT_EQ(TCallbackRecord::Calls[0].first, TContextErrorKind::ShaderCompileError);
    EXPECT_EQ(TCallbackRecord::Calls[0].second, "[Shader Compile Exception]: " + want);
    EXPECT_EQ(Log.Lines().back(), "[Shader Compile Exception]: " + want);

    try {
        RaiseShaderCompileError(nullptr, true, ContextMessages::SCannotCreateFragmentShader, "TShaderProgram",
                                "ERROR: 0:2: oops", "a\nb\nc\n");
        FAIL();
    } catch (const Fw::EContext3DException& e) {
        EXPECT_EQ(e.Message(), want);
    }
    RaiseShaderCompileErrors = false;
    // With an empty log the annotation is empty as well, leaving just the heading and its line
    // break.
    EXPECT_NO_THROW(RaiseShaderCompileError(nullptr, true, ContextMessages::SCannotCreateVertexShader, "P", "", ""));
    EXPECT_EQ(TCallbackRecord::Calls.back().second,
              "[Shader Compile Exception]: Cannot create Vertex-Shader for 'P':\r\n");
}

// The fake queue holds seventeen 0x500 codes, one 0x502 and a final 0. The first drain stops after
// sixteen reads, and the second takes the remaining two codes and stops at the 0. The limit keeps
// a source that never reports 0 from looping forever.
TEST(ContextTypesOpenGL, DrainReadsAtMostSixteenCodes) {
    struct TQueue {
        std::vector<std::uint32_t> Codes;
        std::size_t Next = 0;
    } queue;
    for (int k = 0; k < 18; ++k) queue.Codes.push_back(k < 17 ? 0x500 : 0x502);
    queue.Codes.push_back(0);
    // The queue arrives through the untyped pointer, and reading past its end yields 0, which
    // means no error is left.
    auto get = [](void* d) -> std::uint32_t {
        auto* q = static_cast<TQueue*>(d);
        return q->Next < q->Codes.size() ? q->Codes[q->Next++] : 0;
    };
    EXPECT_EQ(DrainGLErrors(get, &queue), 0x500u);
    EXPECT_EQ(queue.Next, 16u);
    EXPECT_EQ(DrainGLErrors(get, &queue), 0x500u | 0x502u);  // codes blend into one number
    EXPECT_EQ(DrainGLErrors(get, &queue), 0u);
}

TEST(ContextTypesOpenGL, BlendConstants) {
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfZero), 0u);
    EXPECT_EQ(BlendFactorToGL(TBlendFactor::bfOne), 1u);
    // Factors 2 to 10 map to consecutive constants, so 2 gives 0x300 and 10 gives 0x308. Zero and
    // one lie outside that run, and an unknown value such as 42 falls back to the constant for
    // one.
    for (int k = 2; k <= 10; ++k)
        EXPECT_EQ(BlendFactorToGL(static_cast<TBlendFactor>(k)), 0x300u + (k - 2)) << k;
    EXPECT_EQ(BlendFactorToGL(static_cast<TBlendFactor>(42)), 1u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befAdd), 0x8006u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befSubtract), 0x800Au);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befReverseSubtract), 0x800Bu);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befMin), 0x8007u);
    EXPECT_EQ(BlendEquationToGL(TBlendEquationFunc::befMax), 0x8008u);
    // An equation outside the enum falls back to the one for befAdd.
    EXPECT_EQ(BlendEquationToGL(static_cast<TBlendEquationFunc>(9)), 0x8006u);
}

// Platform error queries reach the GL queue only between Initialize and Finalize. The order of
// calls matters, since reading the errors also removes them.
TEST(ContextTypesOpenGL, PlatformErrorsComeFromTheGLQueue) {
    Platform::GL::CreateContext();
    ASSERT_TRUE(Platform::GL::IsCurrent());
    // Empties the queue so that errors left from earlier work cannot be mistaken for the one
    // provoked next.
    GetGLErrors();
    glEnable(0x1234);  // not a capability
    EXPECT_FALSE(HasPlatformErrors()) << "not installed before the OpenGL module starts";
    ContextTypesOpenGL::Initialize();
    // This is the error provoked before Initialize: the earlier HasPlatformErrors call returned
    // false without consuming it.
    EXPECT_EQ(GetPlatformErrors(), static_cast<std::uint32_t>(GL_INVALID_ENUM));
    EXPECT_FALSE(HasPlatformErrors());
    glEnable(0x1234);
    EXPECT_TRUE(HasGLErrors());
    // The first HasGLErrors call already consumed the error, so asking twice gives different
    // answers.
    EXPECT_FALSE(HasGLErrors());
    ContextTypesOpenGL::Finalize();
    glEnable(0x1234);
    EXPECT_EQ(GetPlatformErrors(), 0u);
    // After Finalize the platform query reports 0 and leaves the error in place, so the direct GL
    // query still finds it.
    EXPECT_EQ(GetGLErrors(), static_cast<std::uint32_t>(GL_INVALID_ENUM));
}

}  // namespace
