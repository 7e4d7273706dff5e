/*
 * Supplies the default light, blend, smoothing and material records of the context and reports its
 * errors. The error reporters share one path: the message is logged, passed to the callback if one
 * is set, and only then may an exception follow. Shader compile logs are first expanded with the
 * source lines they refer to. Platform error queries go through a single function pointer that a
 * platform module installs, and they answer 0 while none is set.
 */
#include "lib/context/Tavolin.Context.Types.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"

namespace Tavolin {

TContextErrorCallback ContextErrorCallback = nullptr;
// Takes effect only together with the design-time argument of RaiseShaderCompileError; otherwise
// compile errors are just logged and passed to the callback.
bool RaiseShaderCompileErrors = true;

// ---------------------------------------------------------------------------
// Records.

TTavolinShaderLight TTavolinShaderLight::Create(const Fw::TLightDescription& ALight) {
    TTavolinShaderLight r{};
    r.LightType = static_cast<std::int32_t>(ALight.LightType);
    r.Position = Fw::TVector3D::Create(ALight.Position, 1.0f);
    r.Direction = Fw::TVector3D::Create(ALight.Direction, 1.0f);
    r.Diffuse = Fw::TAlphaColorF::Create(ALight.Color);
    r.Ambient = Fw::TAlphaColorF::Create(0.0f, 0.0f, 0.0f, 1.0f);
    r.Specular = Fw::TAlphaColorF::Create(1.0f, 1.0f, 1.0f, 1.0f);
    r.Scattering = Fw::TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
    r.SpotCutoff = ALight.SpotCutOff;
    // The cutoff is in degrees, so 60 gives a cosine of about 0.5. SpotCosCutoff is derived from
    // SpotCutoff and must be recalculated whenever that changes.
    r.SpotCosCutoff =
        static_cast<float>(std::cos(static_cast<double>(ALight.SpotCutOff) * std::numbers::pi / 180.0));
    r.SpotExponent = ALight.SpotExponent;
    r.ConstantAttenuation = 1.0f;
    r.LinearAttenuation = 0.0f;
    r.QuadraticAttenuation = 0.0f;
    r.Intensity = 1.0f;
    r.Enabled = ALight.Enabled ? 1 : 0;
    return r;
}

// Carries back only what a light description holds. Ambient, specular, scattering, attenuation and
// intensity are dropped, so a round trip through Create resets them to its defaults.
Fw::TLightDescription TTavolinShaderLight::ToLightDescription() const {
    Fw::TLightDescription d;
    d.Enabled = Enabled > 0;
    d.LightType = static_cast<Fw::TLightType>(LightType);
    d.Color = Diffuse.ToAlphaColor();
    d.SpotCutOff = SpotCutoff;
    d.SpotExponent = SpotExponent;
    d.Position = Position.ToPoint3D();
    d.Direction = Direction.ToPoint3D();
    return d;
}

// Colour is weighted by one minus the source colour: a source of 0.25 over 0.8 gives 0.25 + 0.8 *
// 0.75 = 0.85, so results from inputs in 0..1 never exceed 1.
TBlendSetting TBlendSetting::Create() {
    return {true,
            TBlendEquationFunc::befAdd,
            TBlendEquationFunc::befAdd,
            TBlendFactor::bfOne,
            TBlendFactor::bfOneMinusSrcColor,
            TBlendFactor::bfOne,
            TBlendFactor::bfOneMinusSrcAlpha};
}

// The default factors are kept even when blending is disabled.
TBlendSetting TBlendSetting::Create(bool AEnabled) {
    TBlendSetting r = Create();
    r.Enabled = AEnabled;
    return r;
}

// One equation serves both colour and alpha; only the factors can differ.
TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest) {
    return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest) {
    return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AColorSource, AColorDest};
}

// Differs from Create() in the colour destination factor, which uses the source alpha. With a
// source factor of one, colours must already be multiplied by their alpha: half-transparent white
// is 0.5 in all four channels.
TBlendSetting TBlendSetting::CreateForFMX() {
    return {true,
            TBlendEquationFunc::befAdd,
            TBlendEquationFunc::befAdd,
            TBlendFactor::bfOne,
            TBlendFactor::bfOneMinusSrcAlpha,
            TBlendFactor::bfOne,
            TBlendFactor::bfOneMinusSrcAlpha};
}

TSmoothSetting TSmoothSetting::Create() {
    return {TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
}

namespace {

// Copies the raw bytes of the value, so T must be trivially copyable. Nothing checks the range:
// the caller keeps AOffset + sizeof(T) within the block.
template <typename T>
void Put(TShaderMaterialBlock& ABlock, std::size_t AOffset, const T& AValue) {
    std::memcpy(ABlock.data() + AOffset, &AValue, sizeof(T));
}

}  // namespace

// Offsets are in bytes and form a fixed layout, so moving one field means changing whatever reads
// the block. Bytes not written here, such as 80 to 87, stay zero from the initialisation.
TShaderMaterialBlock ShaderMaterialDefaults() {
    TShaderMaterialBlock b{};
    Put(b, 0, Fw::TAlphaColorF::Create(0.0f, 0.0f, 0.0f, 1.0f));      // emissive
    Put(b, 16, Fw::TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1.0f));     // ambient
    Put(b, 32, Fw::TAlphaColorF::Create(1.0f, 1.0f, 1.0f, 1.0f));     // diffuse
    Put(b, 48, Fw::TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1.0f));  // specular
    Put(b, 64, Fw::TAlphaColorF::Create(0.0f, 0.0f, 0.0f, 0.0f));     // clipping
    Put(b, 88, 1.0f);                                                 // tone-map exposure
    Put(b, 96, Fw::TVector3D::Create(0.1f, 0.1f, 0.1f, 1.0f));        // displacement
    Put(b, 112, Fw::TVector3D::Create(1.0f, 0.0f, 0.0f, 0.0f));       // features
    Put(b, 128, 32.0f);                                               // shininess
    Put(b, 132, std::int32_t{1});                                     // textures
    // Each slot takes 32 bytes from offset 160. Slot 15 writes at 640 and 644, so the block needs
    // at least 648 bytes.
    for (std::size_t i = 0; i < 16; ++i) {
        Put(b, 160 + 32 * i, 1.0f);  // tiling of texture slot i
        Put(b, 164 + 32 * i, 1.0f);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Error reporting.

namespace {

// Runs before the reporters throw, so an exception leaving the callback replaces theirs.
void Notify(Fw::TObject* Sender, TContextErrorKind AKind, const std::string& AMsg) {
    Fw::Log::d(AMsg);
    if (ContextErrorCallback) ContextErrorCallback(Sender, AKind, AMsg);
}

// Lines as a string list sees them: CR LF, LF or CR end a line; a break at
// the very end adds no empty line.
std::vector<std::string_view> SplitSourceLines(std::string_view AText) {
    // The views point into AText, which must outlive them. Blank lines are kept so that indexes
    // match line numbers: "a", CR LF, LF, "b" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < AText.size()) {
        const char c = AText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(AText.substr(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise count as a second line.
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < AText.size()) lines.push_back(AText.substr(start));
    return lines;
}

// Keeps empty parts and returns at least one, even for empty text. The parts are views into AText.
std::vector<std::string_view> Split(std::string_view AText, char ADelimiter) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = AText.find(ADelimiter, start);
        if (pos == std::string_view::npos) {
            parts.push_back(AText.substr(start));
            return parts;
        }
        parts.push_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

// Decimal integer with optional leading blanks and sign, nothing after it.
bool ParseInt(std::string_view AText, long long& AValue) {
    std::size_t i = 0;
    while (i < AText.size() && AText[i] == ' ') ++i;
    AText.remove_prefix(i);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!AText.empty() && AText.front() == '+') AText.remove_prefix(1);
    if (AText.empty()) return false;
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
    // Trailing text such as "12a" and numbers out of range both fail. AValue may have been written
    // even then, so use it only after a true result.
    return ec == std::errc() && end == AText.data() + AText.size();
}

}  // namespace

// Never returns normally. The log and the callback get the prefixed text, the exception the bare
// one.
void ReportInitializationError(Fw::TObject* Sender, const std::string& AText) {
    Notify(Sender, TContextErrorKind::InitializationError, std::string(InitializationErrorPrefix) + AText);
    throw Fw::Exception(AText);
}

void ReportContextError(Fw::TObject* Sender, const std::string& AText) {
    Notify(Sender, TContextErrorKind::ContextError, std::string(ContextErrorPrefix) + AText);
    throw Fw::EContext3DException(AText);
}

std::string AnnotateShaderLog(std::string_view ALog, std::string_view ASource) {
    const std::vector<std::string_view> source = SplitSourceLines(ASource);
    std::string result;
    for (std::string_view line : Split(ALog, '\n')) {
        // A log ending in a line break yields an empty last part, which is skipped here.
        if (line.empty()) continue;
        result += "\r\n";
        result += line;
        result += "\r\n";
        result += "\r\n";
        const std::vector<std::string_view> parts = Split(line, ':');
        long long n = 0;
        // Handles the form "ERROR: 0:12: text", whose third part is the line number 12.
        bool numbered = parts.size() > 2 && !parts[2].empty() && ParseInt(parts[2], n);
        // Mesa writes "0:12(5): error: ...": the line number stands between
        // the first colon and the parenthesis.
        if (!numbered && parts.size() > 2) {
            const std::size_t paren = parts[1].find('(');
            long long source0 = 0;
            // For "0:12(5): error: x" the parts are "0", "12(5)", " error" and " x"; the text
            // before the parenthesis gives 12. Requiring a number in the first part keeps ordinary
            // messages with parentheses from matching.
            numbered = paren != std::string_view::npos && paren > 0 && ParseInt(parts[0], source0) &&
                       ParseInt(parts[1].substr(0, paren), n);
        }
        if (numbered && n < static_cast<long long>(source.size())) {
            const long long index = n - 1 < 0 ? 0 : n - 1;
            result += '\t';
            result += source[static_cast<std::size_t>(index)];
            result += "\r\n";
            result += "\r\n";
        }
    }
    return result;
}

// Returns normally unless both the design-time argument and the global switch are true, so callers
// must be ready to go on without a compiled shader.
void RaiseShaderCompileError(Fw::TObject* Sender, bool AIsInDesignTime, std::string_view AResString,
                             std::string_view AName, std::string_view ALog, std::string_view ASource) {
    const std::string text = Fw::Format(AResString, AName, AnnotateShaderLog(ALog, ASource));
    Notify(Sender, TContextErrorKind::ShaderCompileError, std::string(ShaderCompileErrorPrefix) + text);
    if (AIsInDesignTime && RaiseShaderCompileErrors) throw Fw::EContext3DException(text);
}

// ---------------------------------------------------------------------------
// Platform error state.

namespace {
TPlatformErrorsFunc GPlatformErrors = nullptr;
}

// Passing nullptr removes the query, after which errors read as 0.
void SetPlatformErrorsFunc(TPlatformErrorsFunc AFunc) { GPlatformErrors = AFunc; }

std::uint32_t GetPlatformErrors() { return GPlatformErrors ? GPlatformErrors() : 0; }

// With a source that empties its queue, such as the OpenGL one, this check consumes the errors;
// call GetPlatformErrors once instead when the codes are needed too.
bool HasPlatformErrors() { return GetPlatformErrors() != 0; }

}  // namespace Tavolin
