/*
 * Runs the render context from state setting to draw calls and leaves the GL specifics to the
 * registered context class, which the static queries reach through PlatformClass. A scene is
 * opened by BeginSceneRendering and closed by EndSceneRendering; passes run in between, and
 * DoDrawPrimitives and its direct variants meet in DrawWithPasses. While a digest is set, draws
 * are fed to it, and with a held list for the same context they are recorded by HoldDraw and
 * replayed later by DrawHeld. The program cache, current program, counters and plane defaults are
 * shared by all contexts; lights, instances, clip planes and stacks belong to one context.
 */
#include "lib/context/Tavolin.Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <typeinfo>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.h"

namespace Tavolin {

namespace {

// Starting values only: InitContext copies both planes into the context, so a later change here
// does not reach a context that is already set up.
float GNearPlane = 0.1f;
float GFarPlane = 10000.0f;
// Changes how failures surface: DrawWithPasses swallows exceptions while it is set, and
// CompileShaderStage hands it to the shader builder and to the compile error report.
bool GDesignTime = false;

// Each counter is atomic on its own, not the four together, so a reading taken while another
// thread is inside CountDraw can show the new draw in one total and not yet in the next.
std::atomic<std::int64_t> GDrawCalls{0};
std::atomic<std::int64_t> GDrawInstances{0};
std::atomic<std::int64_t> GTotalVertexCount{0};
std::atomic<std::int64_t> GTotalIndexCount{0};

// Gates GetBlendingByIndex: while this is 0, that method reports disabled blending for every
// index, whatever the buffers hold.
std::int32_t GDrawBufferCount = 0;
// Scenes opened through BeginSceneRendering, over all contexts. Each increment is paired with one
// decrement on the failure paths, in EndSceneRendering or in the destructor.
std::atomic<std::int32_t> GOpenEngineScenes{0};

std::unique_ptr<TExtensions> GExtensions;

// The program cache and the current program and shader pair.
std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>> GProgramCache;
// Points into GProgramCache without owning anything, so whatever removes a program from the cache
// has to clear this pointer first.
TShaderProgram* GCurrentProgram = nullptr;
// The pair last given to SetShaders. DoSetShaders activates a program without touching these two,
// so they can differ from what is bound.
Fw::TContextShader* GCurrentVS = nullptr;
Fw::TContextShader* GCurrentPS = nullptr;

constexpr std::string_view SContextShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";
constexpr std::string_view SContextMethod = "Fehler im Kontext: Methode='%s'.";

// Maps any index to one of the eight slots, so the array accesses below need no check of their
// own: -3 becomes 0 and 12 becomes 7. An index that is too large therefore shares the last slot.
std::int32_t ClampPlaneIndex(std::int32_t AIndex) { return std::clamp(AIndex, 0, 7); }

// Folds the seven kinds into the three the framework knows, for the question whether a pass
// supports them. Strips and fans of triangles take the default branch. The draw itself keeps the
// original kind.
Fw::TPrimitivesKind FrameworkKind(TTavolinPrimitivesKind AKind) {
    switch (AKind) {
        case TTavolinPrimitivesKind::Points: return Fw::TPrimitivesKind::Points;
        case TTavolinPrimitivesKind::Lines:
        case TTavolinPrimitivesKind::LineLoop:
        case TTavolinPrimitivesKind::LineStrip: return Fw::TPrimitivesKind::Lines;
        default: return Fw::TPrimitivesKind::Triangles;
    }
}

// GL shader type of a stage kind: 0 vertex, 2 geometry, 3 tessellation
// evaluation, 4 tessellation control, anything else fragment.
std::uint32_t ShaderStageGLType(std::uint8_t AKind) {
    switch (AKind) {
        case 0: return 0x8B31;  // GL_VERTEX_SHADER
        case 2: return 0x8DD9;  // GL_GEOMETRY_SHADER
        case 3: return 0x8E87;  // GL_TESS_EVALUATION_SHADER
        case 4: return 0x8E88;  // GL_TESS_CONTROL_SHADER
        default: return 0x8B30;  // GL_FRAGMENT_SHADER
    }
}

// Rounds by the current floating-point mode, which by default sends halves to the even neighbour:
// 67 * 1.5 = 100.5 gives 100, while 101 * 1.5 = 151.5 gives 152.
std::int32_t RoundToInt(double AValue) { return static_cast<std::int32_t>(std::nearbyint(AValue)); }

}  // namespace

// ---------------------------------------------------------------------------
// Module defaults

float TTavolinContextDefaults::NearPlane() { return GNearPlane; }
float TTavolinContextDefaults::FarPlane() { return GFarPlane; }
void TTavolinContextDefaults::SetNearPlane(float AValue) { GNearPlane = AValue; }
void TTavolinContextDefaults::SetFarPlane(float AValue) { GFarPlane = AValue; }
bool TTavolinContextDefaults::DesignTime() { return GDesignTime; }
void TTavolinContextDefaults::SetDesignTime(bool AValue) { GDesignTime = AValue; }

// ---------------------------------------------------------------------------
// Class-level operations

Fw::TIndexBufferSupport TTavolinContextClass::GetIndexBufferSupport() const { return Fw::TIndexBufferSupport::Int32; }
// Asks through the static query, and so the registered default context class, not necessarily this
// object. ShaderArch below asks this object directly.
Fw::TContextStyles TTavolinContextClass::Style() const { return TTavolinContext::Style(); }
std::int32_t TTavolinContextClass::MaxLightCount() const { return TTavolinContext::MaxLightCount(); }
std::int32_t TTavolinContextClass::MaxTextureSize() const {
    const TTavolinContextClass* cls = TTavolinContext::PlatformClass();
    return cls != nullptr ? cls->PlatformMaxTextureSize() : 0;
}
Fw::TContextShaderArch TTavolinContextClass::ShaderArch() const { return PlatformGetShaderArch(); }

// The texture leaves its unique_ptr here, so the caller owns the result and has to free it. A null
// bitmap gives a null texture.
Fw::TTexture* TTavolinContextClass::DoBitmapToTexture(const Fw::TBitmap* ABitmap) const {
    if (ABitmap == nullptr) return nullptr;
    std::unique_ptr<TTavolinTexture> texture = TTavolinTexture::Create();
    texture->LoadFromBitmap(*ABitmap);
    return texture.release();
}

// An invalid class is an error, but a context that is merely unavailable leaves the handle as it
// is, so the shader can be initialized again later.
void TTavolinContextClass::DoInitializeShader(Fw::TContextShader& AShader) const {
    if (!Valid()) throw Fw::Exception("TTavolinContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!TTavolinContext::IsContextAvailable()) return;
    // The source for the platform's own architecture is preferred and GLSL is the fallback. With
    // neither defined, the shader keeps its handle and nothing is compiled.
    const Fw::TContextShaderSource* source = &AShader.GetSourceByArch(TTavolinContext::GetShaderArch());
    if (!source->IsDefined()) source = &AShader.GetSourceByArch(Fw::TContextShaderArch::GLSL);
    if (!source->IsDefined()) return;
    // The framework's shader kind travels as its ordinal: 0 selects a vertex shader, and 1 has no
    // case of its own in ShaderStageGLType and ends in the fragment default.
    AShader.SetHandle(TTavolinContext::CompileShaderStage(ShaderStageGLType(static_cast<std::uint8_t>(AShader.Kind())),
                                                          source->Code));
}
// Zero is what SetShaders takes as not yet compiled, so a shader finalized here is initialized
// again when it is next set.
void TTavolinContextClass::DoFinalizeShader(Fw::TContextShader& AShader) const { AShader.SetHandle(0); }
// From here on the base versions of the platform hooks throw. The static queries of
// TTavolinContext call them without a catch, so a platform class has to override each hook that
// its users can reach.
void TTavolinContextClass::CreateSharedContext() const { throw EAbstractError(); }
void TTavolinContextClass::DestroySharedContext() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformDirectStateAccess() const { throw EAbstractError(); }
void TTavolinContextClass::PlatformSetTextureFiltering(const Fw::TTexture&, Fw::TTextureStyles, std::uint32_t,
                                                       std::uint32_t) const {
    throw EAbstractError();
}
void TTavolinContextClass::PlatformSetPixelState(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t) const {
    throw EAbstractError();
}
void TTavolinContextClass::PlatformUnsetPixelState() const { throw EAbstractError(); }
bool TTavolinContextClass::PlatformIsContextAvailable() const { throw EAbstractError(); }
std::string TTavolinContextClass::PlatformGetVendorName() const { throw EAbstractError(); }
std::string TTavolinContextClass::PlatformGetRendererName() const { throw EAbstractError(); }
std::string TTavolinContextClass::PlatformGetVersion() const { throw EAbstractError(); }
std::string TTavolinContextClass::PlatformGetExtensionString() const { throw EAbstractError(); }
bool TTavolinContextClass::PlatformHasAnyErrors() const { throw EAbstractError(); }
bool TTavolinContextClass::PlatformHasAnyErrors(std::uint32_t&) const { throw EAbstractError(); }
Fw::TContextShaderArch TTavolinContextClass::PlatformGetShaderArch() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxTextureSize() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxTexture3DSize() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformTextureUnitCount() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxTextureImageUnits() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxVertexShaderUniformBlocks() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxFragmentShaderUniformBlocks() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxUniformBlockSize() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxDrawBuffers() const { throw EAbstractError(); }
std::int32_t TTavolinContextClass::PlatformMaxLightCount() const { throw EAbstractError(); }
Fw::TContextStyles TTavolinContextClass::PlatformStyle() const { throw EAbstractError(); }
bool TTavolinContextClass::PlatformTextureCompressionAllowed() const { throw EAbstractError(); }
std::uint32_t TTavolinContextClass::GetTextureByTextureIndex(std::int32_t) const { throw EAbstractError(); }

// Asked several times per draw: the cast of the last class seen is kept per
// thread. The same object with the same dynamic type casts the same way, so
// a class freed and another made at its address is cast anew.
const TTavolinContextClass* TTavolinContext::PlatformClass() {
    // The class is looked up anew on each call, so a change of the default class takes effect at
    // once; only the cast is remembered.
    const Fw::TContext3DClass* cls = Fw::TContextManager::DefaultContextClass();
    if (cls == nullptr) return nullptr;
    thread_local const Fw::TContext3DClass* lastClass = nullptr;
    thread_local const std::type_info* lastType = nullptr;
    thread_local const TTavolinContextClass* lastCast = nullptr;
    // Dereferencing gives the dynamic type of the object, not the declared one. Comparing
    // type_info addresses can at worst miss a match, which costs one more cast and never yields a
    // wrong one.
    const std::type_info* type = &typeid(*cls);
    if (cls != lastClass || type != lastType) {
        // A class of another family casts to null, and that null is remembered as well, so the
        // failing cast is not repeated on each query.
        lastCast = dynamic_cast<const TTavolinContextClass*>(cls);
        lastClass = cls;
        lastType = type;
    }
    return lastCast;
}

// Expands to a whole function body, a declaration and a return, so it can stand only once in a
// function and nothing may follow it. The fallback is evaluated only when there is no platform
// class.
#define TAVOLIN_FORWARD(Expr, Fallback)                              \
    const TTavolinContextClass* cls = PlatformClass();               \
    return cls != nullptr ? cls->Expr : Fallback

std::int32_t TTavolinContext::MaxTexture3DSize() { TAVOLIN_FORWARD(PlatformMaxTexture3DSize(), 0); }
bool TTavolinContext::TextureCompressionAllowed() { TAVOLIN_FORWARD(PlatformTextureCompressionAllowed(), false); }
std::int32_t TTavolinContext::DirectStateAccess() { TAVOLIN_FORWARD(PlatformDirectStateAccess(), 0); }
// Setters have no fallback to return: without a platform class they do nothing.
void TTavolinContext::DoSetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles,
                                            std::uint32_t ATarget, std::uint32_t AInternalFormat) {
    if (const TTavolinContextClass* cls = PlatformClass())
        cls->PlatformSetTextureFiltering(ATexture, AStyles, ATarget, AInternalFormat);
}
void TTavolinContext::SetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                    std::int32_t ABytesPerPixel, std::int32_t APitch) {
    if (const TTavolinContextClass* cls = PlatformClass())
        cls->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}
void TTavolinContext::UnsetPixelState() {
    if (const TTavolinContextClass* cls = PlatformClass()) cls->PlatformUnsetPixelState();
}
bool TTavolinContext::IsContextAvailable() { TAVOLIN_FORWARD(PlatformIsContextAvailable(), false); }
std::string TTavolinContext::GetVendorName() { TAVOLIN_FORWARD(PlatformGetVendorName(), std::string()); }
std::string TTavolinContext::GetRendererName() { TAVOLIN_FORWARD(PlatformGetRendererName(), std::string()); }
std::string TTavolinContext::GetVersion() { TAVOLIN_FORWARD(PlatformGetVersion(), std::string()); }
std::string TTavolinContext::GetExtensionString() { TAVOLIN_FORWARD(PlatformGetExtensionString(), std::string()); }
// Without a platform class the answer comes from the hook installed through SetPlatformErrorsFunc,
// so errors can still be seen before a class is registered.
bool TTavolinContext::HasAnyErrors() {
    const TTavolinContextClass* cls = PlatformClass();
    return cls != nullptr ? cls->PlatformHasAnyErrors() : HasPlatformErrors();
}
bool TTavolinContext::HasAnyErrors(std::uint32_t& AErrorCode) {
    if (const TTavolinContextClass* cls = PlatformClass()) return cls->PlatformHasAnyErrors(AErrorCode);
    // The code is written on this path even when there is no error, so the caller reads 0 and not
    // a leftover value.
    AErrorCode = GetPlatformErrors();
    return AErrorCode != 0;
}
Fw::TContextShaderArch TTavolinContext::GetShaderArch() {
    TAVOLIN_FORWARD(PlatformGetShaderArch(), Fw::TContextShaderArch::GLSL);
}
std::int32_t TTavolinContext::MaxTextureImageUnits() { TAVOLIN_FORWARD(PlatformMaxTextureImageUnits(), 0); }
std::int32_t TTavolinContext::MaxVertexShaderUniformBlocks() {
    TAVOLIN_FORWARD(PlatformMaxVertexShaderUniformBlocks(), 0);
}
std::int32_t TTavolinContext::MaxFragmentShaderUniformBlocks() {
    TAVOLIN_FORWARD(PlatformMaxFragmentShaderUniformBlocks(), 0);
}
std::int32_t TTavolinContext::MaxUniformBlockSize() { TAVOLIN_FORWARD(PlatformMaxUniformBlockSize(), 0); }
std::int32_t TTavolinContext::MaxDrawBuffers() { TAVOLIN_FORWARD(PlatformMaxDrawBuffers(), 0); }
std::int32_t TTavolinContext::MaxLightCount() { TAVOLIN_FORWARD(PlatformMaxLightCount(), 0); }
Fw::TContextStyles TTavolinContext::Style() { TAVOLIN_FORWARD(PlatformStyle(), Fw::TContextStyles{}); }

#undef TAVOLIN_FORWARD

// Built at the first call and kept until ContextModule::Finalize drops it; a reference must not be
// kept beyond that. A call after Finalize would build a new object.
TExtensions& TTavolinContext::Extensions() {
    if (!GExtensions) GExtensions = TExtensions::Create();
    return *GExtensions;
}

// ---------------------------------------------------------------------------
// Draw-call counters

TDrawCallDiagnostics TTavolinContext::DrawCallDiagnostics() {
    return {GDrawCalls.load(), GDrawInstances.load(), GTotalVertexCount.load(), GTotalIndexCount.load()};
}

void TTavolinContext::ResetDrawCallDiagnostics() {
    GDrawCalls.exchange(0);
    GDrawInstances.exchange(0);
    GTotalVertexCount.exchange(0);
    GTotalIndexCount.exchange(0);
}

// A plain draw passes 0 instances and counts as one. The vertex and index totals are multiplied
// out: 24 vertices and 36 indices drawn with 5 instances add 1 draw, 5 instances, 120 vertices and
// 180 indices. The products are formed in 64 bits.
void TTavolinContext::CountDraw(std::int32_t AInstances, std::int64_t AVertexCount, std::int64_t AIndexCount) {
    const std::int64_t instances = AInstances > 0 ? AInstances : 1;
    GDrawCalls.fetch_add(1);
    GDrawInstances.fetch_add(instances);
    GTotalVertexCount.fetch_add(AVertexCount * instances);
    GTotalIndexCount.fetch_add(AIndexCount * instances);
}

std::int32_t TTavolinContext::DrawBufferCount() { return GDrawBufferCount; }
void TTavolinContext::SetDrawBufferCount(std::int32_t AValue) { GDrawBufferCount = AValue; }

// ---------------------------------------------------------------------------
// Program cache

std::uintptr_t TTavolinContext::CompileShaderStage(std::uint32_t AGLType, std::span<const std::uint8_t> ASource) {
    const TTavolinContextClass* cls = PlatformClass();
    if (cls == nullptr || !cls->Valid()) throw Fw::Exception("TTavolinContext.CreateFromTexture failed - invalid context");
    if (!IsContextAvailable()) return 0;
    const std::uintptr_t handle = ShaderProgramClass().BuildShader(AGLType, ASource, GDesignTime);
    // The error state is read only after the build. RaiseShaderCompileError raises just in design
    // mode with RaiseShaderCompileErrors set; in other cases it returns and the handle goes to the
    // caller as the builder gave it.
    if (HasAnyErrors()) {
        std::size_t n = ASource.size();
        // The source may end in a zero byte, which would otherwise become part of the reported
        // text: 4 bytes holding abc and the terminator give a text of 3.
        if (n > 0 && ASource[n - 1] == 0) --n;
        const std::string text(reinterpret_cast<const char*>(ASource.data()), n);
        RaiseShaderCompileError(nullptr, GDesignTime, "Schattierer für '%s' kann nicht erstellt werden.",
                                cls->ClassName(), "", text);
    }
    return handle;
}

// Searches by the handles of the shaders, not by the shader objects, so a shader compiled again
// under another handle no longer finds its old program. Without a cache or with a null shader
// there is no match.
TShaderProgram* TTavolinContext::GetProgram(Fw::TContextShader* AVS, Fw::TContextShader* APS) {
    if (!GProgramCache || AVS == nullptr || APS == nullptr) return nullptr;
    for (const std::unique_ptr<TShaderProgram>& program : *GProgramCache)
        if (program->VS() == AVS->Handle() && program->PS() == APS->Handle()) return program.get();
    return nullptr;
}

// Returns the cached program or links a new one. Null means that a needed shader is missing or has
// no handle, or that the context is unavailable; a link error raises instead.
TShaderProgram* TTavolinContext::FindOrLinkProgram(Fw::TContextShader* AVS, Fw::TContextShader* AGS,
                                                   Fw::TContextShader* ATSE, Fw::TContextShader* ATSC,
                                                   Fw::TContextShader* APS) {
    if (!IsContextAvailable() || AVS == nullptr || APS == nullptr || AVS->Handle() == 0 || APS->Handle() == 0)
        return nullptr;
    if (TShaderProgram* cached = GetProgram(AVS, APS)) return cached;
    std::unique_ptr<TShaderProgram> program = ShaderProgramClass().Create(PlatformClass(), AVS, AGS, ATSE, ATSC, APS);
    // The vector exists only from the first linked program on, and ClearProgramCache removes it
    // again, so every user of the cache has to test for null.
    if (!GProgramCache) GProgramCache = std::make_unique<std::vector<std::unique_ptr<TShaderProgram>>>();
    GProgramCache->push_back(std::move(program));
    // The vector stores unique_ptrs, so later growth moves the pointers and not the programs: this
    // raw pointer stays valid until the program is removed from the cache.
    TShaderProgram* result = GProgramCache->back().get();
    if (HasAnyErrors())
        RaiseContextError(nullptr, "Schattiererprogramm für '%s' kann nicht aktiviert werden.",
                          PlatformClass()->ClassName());
    return result;
}

void TTavolinContext::ActivateProgram(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                                      Fw::TContextShader* ATSC, Fw::TContextShader* APS) {
    // An incomplete or uncompiled pair changes nothing: the program bound before stays bound and
    // GCurrentProgram keeps its value.
    if (!IsContextAvailable() || AVS == nullptr || APS == nullptr || AVS->Handle() == 0 || APS->Handle() == 0)
        return;
    if (TShaderProgram* program = FindOrLinkProgram(AVS, AGS, ATSE, ATSC, APS)) {
        GCurrentProgram = program;
        program->Use();
    } else {
        GCurrentProgram = nullptr;
        ShaderProgramClass().ActivateDefault();
    }
}

void TTavolinContext::ClearProgramCache() {
    // Cleared before the programs are destroyed, so nothing can pick up a pointer to a dead
    // program, and also when there is no cache.
    GCurrentProgram = nullptr;
    if (!GProgramCache) return;
    GProgramCache->clear();
    GProgramCache.reset();
}

std::size_t TTavolinContext::ProgramCacheCount() { return GProgramCache ? GProgramCache->size() : 0; }

TShaderProgram* TTavolinContext::GetCurrentProgram() { return GCurrentProgram; }

void TTavolinContext::RemoveProgram(TShaderProgram* AProgram) {
    if (AProgram == nullptr || !GProgramCache) return;
    // The pointer is only compared, not dereferenced, before it is found, so one that the cache
    // does not hold is ignored.
    auto it = std::find_if(GProgramCache->begin(), GProgramCache->end(),
                           [&](const std::unique_ptr<TShaderProgram>& p) { return p.get() == AProgram; });
    if (it == GProgramCache->end()) return;
    // Has to come before the erase, which destroys the program that GCurrentProgram may point to.
    if (GCurrentProgram == AProgram) GCurrentProgram = nullptr;
    GProgramCache->erase(it);
}

void TTavolinContext::RemoveProgram(Fw::TContextShader* AVS, Fw::TContextShader* APS) {
    if (TShaderProgram* program = GetProgram(AVS, APS)) RemoveProgram(program);
}

// Drops each program that uses the stage in any of its five positions, as needed when a stage goes
// away. Zero stands for no compiled stage and removes nothing.
void TTavolinContext::RemoveProgramsOfStage(std::uintptr_t AHandle) {
    if (AHandle == 0 || !GProgramCache) return;
    std::erase_if(*GProgramCache, [&](const std::unique_ptr<TShaderProgram>& p) {
        const bool uses = p->VS() == AHandle || p->GS() == AHandle || p->TSE() == AHandle || p->TSC() == AHandle ||
                          p->PS() == AHandle;
        // Done inside the predicate because the program is destroyed only after the predicate has
        // answered for it.
        if (uses && GCurrentProgram == p.get()) GCurrentProgram = nullptr;
        return uses;
    });
}

// Reads the number behind a leading texture, whatever its case: Texture3 gives 3 and texture-2
// gives -2. No number, other characters after it, another prefix or a value outside 32 bits gives
// 0, so the result 0 does not tell a first texture from a name that did not match.
std::int32_t TTavolinContext::TextureIndexFromName(std::string_view AName) {
    std::string lower(AName);
    // Folds the ASCII letters only, so the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::string_view prefix = "texture";
    if (lower.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    if (rest.empty()) return 0;
    std::int32_t value = 0;
    std::size_t i = 0;
    bool negative = false;
    // One sign is accepted. A sign with no digit behind it is caught by the length check that
    // follows and gives 0.
    if (rest[0] == '-' || rest[0] == '+') {
        negative = rest[0] == '-';
        i = 1;
    }
    if (i >= rest.size()) return 0;
    std::int64_t acc = 0;
    for (; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        acc = acc * 10 + (rest[i] - '0');
        // Tested after each digit, so acc never exceeds 2147483648 when it is multiplied by ten
        // and the 64-bit sum cannot overflow, however long the digits run.
        if (acc > 2147483648LL) return 0;
    }
    // The loop lets 2147483648 through because its negative is the smallest 32-bit value; without
    // a minus sign it is one too large and gives 0.
    if (!negative && acc > 2147483647LL) return 0;
    value = static_cast<std::int32_t>(negative ? -acc : acc);
    return value;
}

void TTavolinContext::LogShaderBinding(std::string_view AText, const void* AProgram, const void* ATexture,
                                       std::int32_t AIndex) {
    // Keeps the low 32 bits of the address, enough to tell objects apart in a log. The number can
    // be negative and cannot be turned back into a pointer.
    auto hash = [](const void* p) { return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(p)); };
    if (AProgram != nullptr && ATexture != nullptr)
        Fw::Log::d(Fw::Format("%s - Program = %d, Texture = %d, Index = %d", AText, hash(AProgram), hash(ATexture),
                              AIndex));
    else if (AProgram != nullptr)
        Fw::Log::d(Fw::Format("%s - Program = %d, Texture = ?, Index = %d", AText, hash(AProgram), AIndex));
    else if (ATexture != nullptr)
        Fw::Log::d(Fw::Format("%s - Program = ?, Texture = %d, Index = %d", AText, hash(ATexture), AIndex));
    else
        Fw::Log::d(Fw::Format("%s - Program = ?, Texture = ?, Index = %d", AText, AIndex));
}

Fw::TContextShader* TTavolinContext::CurrentVertexShader() { return GCurrentVS; }
Fw::TContextShader* TTavolinContext::CurrentPixelShader() { return GCurrentPS; }

void TTavolinContext::SetShaders(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                                 Fw::TContextShader* ATSC, Fw::TContextShader* APS) {
    // The vertex and pixel shaders are both required. Without one of them the call has no effect
    // at all, even on the remembered pair.
    if (AVS == nullptr || APS == nullptr) return;
    // Compiles the stages that have no handle yet, so a shader can be built long before a context
    // exists. The geometry and tessellation stages are optional and skipped when null.
    for (Fw::TContextShader* stage : {AVS, APS, AGS, ATSE, ATSC})
        if (stage != nullptr && stage->Handle() == 0) Fw::TContextManager::InitializeShader(*stage);
    if (IsContextAvailable()) ActivateProgram(AVS, AGS, ATSE, ATSC, APS);
    // Remembered even if the context is unavailable and no program was activated.
    GCurrentVS = AVS;
    GCurrentPS = APS;
}

// Takes the two stages as they are and compiles nothing: ActivateProgram ignores a pair in which a
// handle is still 0.
void TTavolinContext::DoSetShaders(Fw::TContextShader* AVertexShader, Fw::TContextShader* APixelShader) {
    if (IsContextAvailable()) ActivateProgram(AVertexShader, nullptr, nullptr, nullptr, APixelShader);
}

void TTavolinContext::ApplyMaterial(Fw::TMaterial* AMaterial) {
    if (AMaterial == nullptr) return;
    // The material goes first, so the matrices written below have the last word over anything
    // Apply sets.
    AMaterial->Apply(*this);
    using P = Fw::TMaterialProperty;
    for (P property : {P::ModelViewProjection, P::ModelView, P::ModelViewInverseTranspose}) {
        const std::string name = AMaterial->GetMaterialProperty(property);
        // The material names the shader variable for each matrix; an empty name means that it does
        // not use that one.
        if (name.empty()) continue;
        switch (property) {
            case P::ModelViewProjection: SetShaderVariable(name, CurrentModelViewProjectionMatrix(), false); break;
            case P::ModelView: SetShaderVariable(name, FCurrentMatrix, false); break;
            case P::ModelViewInverseTranspose:
                // Normals need the inverse transpose to stay perpendicular to a surface under
                // uneven scaling: a scale of (2, 1, 1) turns into (0.5, 1, 1) for them.
                SetShaderVariable(name, FCurrentMatrix.Inverse().Transpose(), false);
                break;
        }
    }
}

void TTavolinContext::ResetMaterial(Fw::TMaterial* AMaterial) {
    if (AMaterial != nullptr) AMaterial->Reset(*this);
}

// The flag chooses how the shader declares the variable: as one matrix, handed over unchanged, or
// as four vectors, which the overload below fills from the transposed matrix.
void TTavolinContext::SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix, bool AAs4x4) {
    if (AAs4x4)
        DoSetShaderVariableMatrix(AName, &AMatrix, 1);
    else
        DoSetShaderVariable(AName, AMatrix);
}

void TTavolinContext::DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) {
    // After the transpose each vector holds one column of the original: the first is m11, m21,
    // m31, m41. A shader can then transform a position with one dot product per vector.
    const TMatrix3D t = AMatrix.Transpose();
    const TVector3D rows[4] = {{t.m11, t.m12, t.m13, t.m14},
                               {t.m21, t.m22, t.m23, t.m24},
                               {t.m31, t.m32, t.m33, t.m34},
                               {t.m41, t.m42, t.m43, t.m44}};
    DoSetShaderVariable(AName, std::span<const TVector3D>(rows, 4));
}

void TTavolinContext::SetShaderVariableInt(std::string_view AName, const std::int32_t* AValues, std::int32_t ACount) {
    DoSetShaderVariableInt(AName, AValues, ACount);
}

void TTavolinContext::SetShaderVariableArrayOfStruct(std::string_view AName, const TShaderStructType* AType,
                                                     std::int32_t ACount, const void* AData) {
    // The worker advances the pointer it receives by reference, so it gets a local one and the
    // caller's stays where it was.
    const std::byte* data = static_cast<const std::byte*>(AData);
    DoSetShaderVariableArrayOfStruct(AName, AType, ACount, data);
}

// Writes an array of structures field by field under names such as Lights[1].Position, and calls
// itself for array fields, which gives names like A[0].B[2].C. On return AData stands behind the
// last element that was read.
void TTavolinContext::DoSetShaderVariableArrayOfStruct(std::string_view AName, const TShaderStructType* AType,
                                                       std::int32_t ACount, const std::byte*& AData) {
    // Checked before the type, so a missing type description raises only if there is something to
    // write. The pointer does not move on this way out.
    if (!IsContextAvailable() || GCurrentProgram == nullptr || ACount <= 0) return;
    if (AType == nullptr)
        throw Fw::Exception("TTavolinContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
    if (AType->Fields.empty())
        throw Fw::Exception("TTavolinContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
    // Copies the bytes because a field need not be aligned for its type. Sizes 1 and 2 are read as
    // signed and widened, so a single byte 0xFF gives -1; other sizes read 4 bytes.
    auto readInt = [](const std::byte* AField, std::size_t ASize) -> std::int32_t {
        switch (ASize) {
            case 1: { std::int8_t v; std::memcpy(&v, AField, 1); return v; }
            case 2: { std::int16_t v; std::memcpy(&v, AField, 2); return v; }
            default: { std::int32_t v; std::memcpy(&v, AField, 4); return v; }
        }
    };
    for (std::int32_t i = 0; i < ACount; ++i) {
        for (const TShaderStructField& field : AType->Fields) {
            const std::string name = Fw::Format("%s[%d].%s", AName, i, field.Name);
            const std::byte* p = AData + field.Offset;
            using T = TShaderStructFieldType;
            switch (field.Type) {
                case T::Integer:
                case T::Enumeration: {
                    const std::int32_t v = readInt(p, field.Size);
                    DoSetShaderVariableInt(name, &v, 1);
                    break;
                }
                case T::Boolean: {
                    // Any value other than zero becomes exactly 1, so a boolean stored as a byte
                    // 0xFF, which readInt returns as -1, still reaches the shader as 1.
                    const std::int32_t v = readInt(p, field.Size) != 0 ? 1 : 0;
                    DoSetShaderVariableInt(name, &v, 1);
                    break;
                }
                case T::Float: {
                    float f;
                    std::memcpy(&f, p, sizeof f);
                    // Smaller types are widened to a four-component vector with zeros in the rest,
                    // because the setter they go through takes vectors only.
                    const TVector3D v{f, 0.0f, 0.0f, 0.0f};
                    DoSetShaderVariable(name, std::span<const TVector3D>(&v, 1));
                    break;
                }
                case T::StaticArray: {
                    // The recursion moves its own cursor. AData must stay at the start of the
                    // current element, since the offsets of the remaining fields are counted from
                    // there.
                    const std::byte* element = p;
                    DoSetShaderVariableArrayOfStruct(name, field.ElementType, field.ElementCount, element);
                    break;
                }
                case T::PointF: {
                    Fw::TPointF pt;
                    std::memcpy(&pt, p, sizeof pt);
                    const TVector3D v{pt.X, pt.Y, 0.0f, 0.0f};
                    DoSetShaderVariable(name, std::span<const TVector3D>(&v, 1));
                    break;
                }
                case T::Point3D: {
                    TPoint3D pt;
                    std::memcpy(&pt, p, sizeof pt);
                    // The fourth component is 0 and not 1, so a shader that needs a position for a
                    // 4x4 transform has to supply its own w.
                    const TVector3D v{pt.X, pt.Y, pt.Z, 0.0f};
                    DoSetShaderVariable(name, std::span<const TVector3D>(&v, 1));
                    break;
                }
                case T::Vector3D: {
                    TVector3D v;
                    std::memcpy(&v, p, sizeof v);
                    DoSetShaderVariable(name, std::span<const TVector3D>(&v, 1));
                    break;
                }
                case T::AlphaColorF: {
                    Fw::TAlphaColorF c;
                    std::memcpy(&c, p, sizeof c);
                    const TVector3D v{c.R, c.G, c.B, c.A};
                    DoSetShaderVariable(name, std::span<const TVector3D>(&v, 1));
                    break;
                }
                case T::Matrix3D: {
                    TMatrix3D m;
                    std::memcpy(&m, p, sizeof m);
                    // Goes over as one untransposed matrix, unlike a matrix set by name with
                    // AAs4x4 false, which arrives as four vectors.
                    DoSetShaderVariableMatrix(name, &m, 1);
                    break;
                }
                case T::Unsupported:
                    throw Fw::Exception::CreateFmt("structure field \"%s\" - type not supported in shader language!",
                                                   name);
            }
        }
        // The stride is the declared size of the type, which therefore has to include its trailing
        // padding: with 144 bytes per element, element 2 starts at byte 288.
        AData += AType->Size;
    }
    // Read once per array and not per field, so the message names the array. A nested array makes
    // its own check under its longer name before the outer one gets here.
    if (HasAnyErrors()) RaiseContextError(nullptr, SContextShaderVariableNotFound, AName);
}

// ---------------------------------------------------------------------------
// Construction

TTavolinContext::TTavolinContext(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                 Fw::TMultisample AMultisample, bool ADepthStencil)
    : Fw::TContext3D(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {}

// FFromTexture selects the branch in AfterConstruction, which the constructor leaves undone.
TTavolinContext::TTavolinContext(Fw::TTexture* ATexture, Fw::TMultisample AMultisample, bool ADepthStencil)
    : Fw::TContext3D(ATexture, AMultisample, ADepthStencil), FFromTexture(true) {}

// The second step of construction; until it has run, the context has neither its planes nor its
// buffers. A context made with a parent is finished after CreateBuffer, one made from a texture
// also needs a valid platform class.
void TTavolinContext::AfterConstruction() {
    InitContext();
    if (!FFromTexture) {
        CreateBuffer();
        return;
    }
    if (!ContextClass().Valid()) throw Fw::Exception("TTavolinContext.CreateFromTexture failed - invalid context");
    // ExecuteRenderPasses answers false while there is no pass list, and the branch for contexts
    // without a texture returns before one is made.
    FPasses = std::make_unique<TRenderPasses>(this);
    if (ContextClass().Valid()) CreateBuffer();
}

// The base goes first, then the module defaults are copied in, so SetNearPlane and SetFarPlane of
// the defaults must be called before this to have an effect.
void TTavolinContext::InitContext() {
    Fw::TContext3D::InitContext();
    FNearPlane = GNearPlane;
    FFarPlane = GFarPlane;
    FShaderLights.clear();
}

TTavolinContext::~TTavolinContext() {
    // Each scene still open holds one level of the recursive canvas lock and one count in
    // GOpenEngineScenes. Both are given back here, or other threads would wait for ever. The lock
    // belongs to the thread that opened the scene, so the context has to be destroyed on that
    // thread.
    for (; FRenderingScenes > 0; --FRenderingScenes) {
        GOpenEngineScenes.fetch_sub(1);
        Fw::TContext3D::CanvasLock().unlock();
    }
    // These lists hold plain pointers to frame buffers and passes, so they are emptied before the
    // owning members below destroy the objects.
    FFBOStack.clear();
    FRenderPassStack.clear();
    FIntermediatePasses.clear();
    FCurrentPass = nullptr;
    FPasses.reset();
    FreeInstancingBuffer();
    FShaderLights.clear();
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

// Leaves all three pointers null; the binding, resizing and attaching methods test for that and do
// nothing until new buffers exist.
void TTavolinContext::DoFreeBuffer() {
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

// ---------------------------------------------------------------------------
// States, lights, instances, clip planes, frustum

void TTavolinContext::SetContextStates(Fw::TContextStates AStates) {
    // Marks that a group of states is being set. It is lowered again on both ways out, and before
    // DoSetContextStates, which receives the whole set once at the end.
    FMultipleSetContextState.fetch_add(1);
    try {
        // The order is that of the enumeration and not the caller's, so if two states in a set
        // exclude each other, the one with the higher value is applied last.
        for (int i = 0; i < Fw::ContextStateCount; ++i) {
            const auto state = static_cast<Fw::TContextState>(i);
            if (AStates.Contains(state)) SetContextState(state);
        }
    } catch (...) {
        FMultipleSetContextState.fetch_sub(1);
        throw;
    }
    FMultipleSetContextState.fetch_sub(1);
    DoSetContextStates(AStates);
}

// FLights and FShaderLights run in parallel: index i has to mean the same light in both, so a
// light is added and removed in the two together. The returned index shifts when an earlier light
// is removed.
std::int32_t TTavolinContext::AddLight(const Fw::TLightDescription& ALight) {
    FLights.push_back(ALight);
    FShaderLights.push_back(TTavolinShaderLight::Create(ALight));
    return static_cast<std::int32_t>(FShaderLights.size()) - 1;
}

// The given shader image is stored unchanged, and the framework's description is derived from it,
// the reverse of the overload above.
std::int32_t TTavolinContext::AddLight(const TTavolinShaderLight& ALight) {
    FLights.push_back(ALight.ToLightDescription());
    FShaderLights.push_back(ALight);
    return static_cast<std::int32_t>(FShaderLights.size()) - 1;
}

// The index is checked against both lists, as each is erased from. Later lights move down: after
// removing light 1 of four, the former 2 and 3 are 1 and 2.
void TTavolinContext::RemoveLight(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<std::int32_t>(FShaderLights.size()) ||
        AIndex >= static_cast<std::int32_t>(FLights.size()))
        throw Fw::EListError(Fw::Format("List index out of bounds (%d)", AIndex));
    FLights.erase(FLights.begin() + AIndex);
    FShaderLights.erase(FShaderLights.begin() + AIndex);
}

void TTavolinContext::ClearLights() {
    FLights.clear();
    FShaderLights.clear();
}

// Creates the buffer on first need and keeps it for later draws, so calling this repeatedly costs
// nothing.
void TTavolinContext::CreateInstancingBuffer() {
    if (!FInstanceVAO)
        FInstanceVAO = BufferObjectClass().Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

void TTavolinContext::FreeInstancingBuffer() { FInstanceVAO.reset(); }

// Sets the instances for the next draw in one of three ways: kept pending for a held draw, stored
// in FSingleInstance for a count of 1, or uploaded to the instance buffer for more. A count below
// 1 means a draw without instancing.
void TTavolinContext::SetInstances(std::int32_t ACount, const TMatrix3D* AMatrices) {
    // Stored before any of the early returns, because HoldDraw and DrawWithPasses read it however
    // the matrices were kept.
    FInstanceCount = ACount;
    if (GDrawDigest != nullptr) {
        // The matrices enter the digest here, at the only point where they are at hand;
        // AddDrawToDigest later adds just the count.
        GDrawDigest->AddValue(ACount);
        if (ACount > 0 && AMatrices != nullptr)
            GDrawDigest->Add(AMatrices, static_cast<std::size_t>(ACount) * sizeof(TMatrix3D));
    }
    // Applies to the context being recorded only. Another context that draws meanwhile goes on
    // below and gets its matrices at once.
    if (GHeldDraws != nullptr && GHeldDraws->FContext == this) {
        // Uploaded when the held draw is made.
        std::vector<TMatrix3D>& pending = GHeldDraws->FPendingInstances;
        // Each call replaces the pending matrices, so they belong to the latest SetInstances and
        // not to a sum of several.
        pending.clear();
        if (ACount > 0 && AMatrices != nullptr) pending.insert(pending.end(), AMatrices, AMatrices + ACount);
        return;
    }
    if (ACount < 1) return;
    // A null matrix pointer counts as the identity here, so a single instance needs no data.
    if (ACount == 1) {
        // Most draws have one instance: writing a buffer for each of them,
        // while earlier draws still read it, costs more than the draw.
        FSingleInstance = AMatrices != nullptr ? AMatrices[0] : TMatrix3D::Identity();
        return;
    }
    CreateInstancingBuffer();
    FInstanceVAO->Bind();
    try {
        // A matrix is sixteen floats, 64 bytes, so 1000 instances push 64000 bytes. The product is
        // formed in 64 bits, and the buffer is unbound even if the push throws.
        FInstanceVAO->Push(AMatrices, static_cast<std::int64_t>(ACount) * 64);
    } catch (...) {
        FInstanceVAO->Unbind();
        throw;
    }
    FInstanceVAO->Unbind();
}

void TTavolinContext::ActivateClipPlane(std::int32_t AIndex, const TPlaneF& APlane) {
    TClipPlaneF& slot = FClippingPlanes[static_cast<std::size_t>(ClampPlaneIndex(AIndex))];
    slot.Plane = APlane;
    slot.Enabled = true;
}

// Clears the values along with the flag, so GetClippingPlane shows a zero plane and not the last
// one used.
void TTavolinContext::DeactivateClipPlane(std::int32_t AIndex) {
    TClipPlaneF& slot = FClippingPlanes[static_cast<std::size_t>(ClampPlaneIndex(AIndex))];
    slot.Plane = TPlaneF{0.0f, 0.0f, 0.0f, 0.0f};
    slot.Enabled = false;
}

// Hands out the slot itself: a caller that writes to it changes the context's plane directly.
TClipPlaneF& TTavolinContext::GetClippingPlane(std::int32_t AIndex) {
    return FClippingPlanes[static_cast<std::size_t>(ClampPlaneIndex(AIndex))];
}

bool TTavolinContext::IsClippingPlaneActive(std::int32_t AIndex) const {
    return FClippingPlanes[static_cast<std::size_t>(ClampPlaneIndex(AIndex))].Enabled;
}

// Looks at slot 0 only, so planes in the other slots do not count here. APlane is left untouched
// when the answer is false.
bool TTavolinContext::ActiveClipPlane(Fw::TVector3D& APlane) const {
    const TClipPlaneF& slot = FClippingPlanes[0];
    if (!slot.Enabled) return false;
    APlane = Fw::TVector3D{slot.Plane.NX, slot.Plane.NY, slot.Plane.NZ, slot.Plane.D};
    return true;
}

// The bounding box is derived data, computed here once, so the frustum has to be changed through
// this method for the two to agree.
void TTavolinContext::SetFrustum(const TTavolinFrustum& AFrustum) {
    FFrustum = AFrustum;
    FFrustumBox = FFrustum.ToBoundingBox();
}

// ---------------------------------------------------------------------------
// Matrices

TMatrix3D TTavolinContext::GetCurrentProjectionMatrix() {
    // The stored matrix is used until something marks the projection as changed, which also keeps
    // a matrix given to SetProjectionMatrix in force.
    if (!FRecalcProjectionMatrix) return FProjectionMatrix;
    // A height of zero would divide by zero, so the aspect becomes 1 until the context has a real
    // size; 800 by 600 gives about 1.333.
    const float aspect = Fw::IsZero(static_cast<float>(FHeight))
                             ? 1.0f
                             : static_cast<float>(FWidth) / static_cast<float>(FHeight);
    // The angle is kept in degrees and turned into radians in double precision before it is
    // narrowed: 45 degrees give about 0.7854.
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(
        static_cast<float>(static_cast<double>(FCurrentAngleOfView) * std::numbers::pi / 180.0), aspect, FNearPlane,
        FFarPlane);
    // The order of the factors matters: the projection comes first, then the matrix of the render
    // target, and the centre offset last, so that it shifts the finished image.
    if (FRenderToMatrixInEffect) m = m * FRenderToMatrix;
    m = m * TMatrix3D::CreateTranslation({FCenterOffset.X, FCenterOffset.Y, 0.0f});
    FProjectionMatrix = m;
    // Stored together with the matrix, as in SetProjectionMatrix, so the inverse never belongs to
    // an older projection. The flag is cleared only once both are in place.
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
    return m;
}

void TTavolinContext::SetDepthRange(float ANearPlane, float AFarPlane) {
    // Compared exactly, so setting the same range for every frame does not force the projection to
    // be computed again.
    if (ANearPlane == FNearPlane && AFarPlane == FFarPlane) return;
    FNearPlane = ANearPlane;
    FFarPlane = AFarPlane;
    MarkProjectionChanged();
}

// The matrix is taken as given: angle, aspect and depth range play no part in it until the
// projection is next marked as changed and computed anew.
void TTavolinContext::SetProjectionMatrix(const TMatrix3D& AMatrix) {
    FProjectionMatrix = AMatrix;
    FInvProjectionMatrix = AMatrix.Inverse();
    FRecalcProjectionMatrix = false;
}

// The screen matrix over the context's own depth range.
TMatrix3D TTavolinContext::GetCurrentScreenMatrix() { return ComputeScreenMatrix(FNearPlane, FFarPlane); }

// ---------------------------------------------------------------------------
// Blending

TBlendSettings TTavolinContext::GetBlendings() {
    // Reading can write: entry 0 receives the default blending first while that is still
    // outstanding. The caller then gets a copy of all 32 entries.
    if (!FDefaultBlendingComputed) SetBlendingByIndex(0, GetDefaultBlending());
    return FBlendingBuffers;
}

void TTavolinContext::SetBlendings(const TBlendSettings& ASettings) {
    // ASettings may refer to FBlendingBuffers itself, which the next line resets, so the values
    // are copied out first.
    const TBlendSettings settings = ASettings;
    FBlendingBuffers = TBlendSettings{};
    for (std::int32_t i = 0; i < 32; ++i) SetBlendingByIndex(i, settings[static_cast<std::size_t>(i)]);
}

// The index has to lie below the draw buffer count as well as below 32. With 4 draw buffers, index
// 4 and index -1 both report disabled blending.
TBlendSetting TTavolinContext::GetBlendingByIndex(std::int32_t AIndex) const {
    if (GDrawBufferCount > 0 && AIndex >= 0 && AIndex < GDrawBufferCount && AIndex < 32)
        return FBlendingBuffers[static_cast<std::size_t>(AIndex)];
    return TBlendSetting::Create(false);
}

std::uint32_t TTavolinContext::MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags) const {
    std::uint32_t bits = 0;
    // Covers the 13 values of TMemoryBarrierFlag, 0 to 12. A flag added to that enumeration is
    // ignored until this bound grows with it.
    for (int i = 0; i <= 12; ++i) {
        const auto flag = static_cast<TMemoryBarrierFlag>(i);
        if (AFlags.Contains(flag)) bits |= MemoryBarrierFlagToBit(flag);
    }
    return bits;
}

// ---------------------------------------------------------------------------
// Render passes

void TTavolinContext::BeginRenderPass(TRenderPass* APass) {
    // Passes may nest: the stack keeps the outer ones, and FCurrentPass always repeats its top so
    // that draws need not look at the stack.
    FRenderPassStack.push_back(APass);
    FCurrentPass = APass;
}

void TTavolinContext::EndRenderPass() {
    // An end without a matching begin is harmless: the stack stays empty and the current pass is
    // null.
    if (!FRenderPassStack.empty()) FRenderPassStack.pop_back();
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TTavolinContext::AddIntermediatePass(TRenderPass* APass) {
    // Listed once even if added repeatedly; DrawWithPasses repeats each draw for every entry, so a
    // duplicate would draw twice.
    if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
        FIntermediatePasses.push_back(APass);
}

bool TTavolinContext::ExecuteRenderPasses(TRenderPassType AType, TRenderContext* ARenderContext) {
    // False tells the caller that there was nothing to run, which is not the same as a failed
    // pass: those leave by exception.
    if (ARenderContext == nullptr || !FPasses || FPasses->Empty()) return false;
    std::vector<TRenderPass*> passes;
    // The list of passes is taken before the walk, so passes added while it runs wait for the next
    // one. A type other than these two leaves the list empty, and the method still returns true.
    if (AType == TRenderPassType::Pre)
        passes = FPasses->GetPreProcessingPasses();
    else if (AType == TRenderPassType::Post)
        passes = FPasses->GetPostProcessingPasses();
    // The passes' events, and the objects and behaviours they draw, may
    // free passes collected here: every free waits until the walk has ended,
    // so each pass stays, and one whose controller went meanwhile ends the
    // frame there.
    const Fw::TComponent::THold walk(nullptr, true);
    for (TRenderPass* pass : passes) {
        // The controller is an interface and need not be a component; one that is not gives null
        // from the cast and runs without this check. TFrameEnded leaves the remaining passes
        // undone.
        if (auto* controller = dynamic_cast<Fw::TComponent*>(pass->FController);
            controller != nullptr && (controller->Freed() || controller->IsDestroying()))
            throw TFrameEnded();
        ExecuteRenderPass(pass, ARenderContext);
    }
    return true;
}

void TTavolinContext::ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext) {
    // A pass without a begin event is skipped completely, its scene and its drawing included.
    if (APass == nullptr || !APass->FOnBeginRendering || ARenderContext == nullptr) return;
    IRenderPassController* controller = APass->FController;
    // The pass's events may free its controller, and the pass with it: it
    // is held until the pass has run (an event after which it went ends the
    // frame).
    const Fw::TComponent::THold held(dynamic_cast<Fw::TComponent*>(controller));
    const TRenderListProc& proc =
        controller != nullptr && controller->RenderProc() == TRenderPassRenderingProc::ListRendering
            ? ARenderContext->ListRenderingProc
            : ARenderContext->DefaultRenderingProc;
    // A scene that did not begin must not be ended, so this leaves before the try block whose
    // exits call EndScene.
    if (!APass->BeginScene()) return;
    try {
        std::int32_t n = APass->GetIterations();
        // Zero means that the pass gave no number and runs once. A negative count stays as it is
        // and skips the loop.
        if (n == 0) n = 1;
        // The controller's method wins over the pass's own, which counts only for a pass without a
        // controller.
        const TRenderPassMethod method = controller != nullptr ? controller->Method() : APass->FMethod;
        // The controller gets a function that walks the list without the pass's events, to find
        // out whether its output still holds. If it does, the scene is closed with nothing drawn.
        if (controller != nullptr &&
            controller->OutputUpToDate(this, [&proc, method, ARenderContext] {
                if (method == TRenderPassMethod::RenderListToFBO && proc) proc(ARenderContext);
            })) {
            APass->EndScene();
            return;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            APass->FOnBeginRendering(this, i, APass);
            if (method == TRenderPassMethod::RenderListToFBO) {
                // A list already recorded is replayed by the controller. Only if it declines is
                // the rendering procedure run, so the objects are not drawn twice in one
                // iteration.
                if (controller == nullptr || !controller->DrawHeldList(this))
                    if (proc) proc(ARenderContext);
            } else if (controller != nullptr) {
                // Methods other than drawing the list give the controller its own output texture
                // and the full size of the context, with no offset.
                controller->RenderToContext(
                    this, controller->GetOutputTexture(),
                    Fw::TRectF{0.0f, 0.0f, static_cast<float>(FWidth), static_cast<float>(FHeight)},
                    Fw::TPointF{0.0f, 0.0f});
            }
            if (APass->FOnEndRendering) APass->FOnEndRendering(this, i, APass);
        }
    } catch (...) {
        try {
            APass->EndScene();
        } catch (...) {
            // The iteration's failure is the one to report.
        }
        throw;
    }
    APass->EndScene();
}

// ---------------------------------------------------------------------------
// Scenes

std::int32_t TTavolinContext::OpenEngineSceneCount() { return GOpenEngineScenes.load(); }

bool TTavolinContext::BeginSceneRendering() {
    std::recursive_mutex& lock = Fw::TContext3D::CanvasLock();
    // On success the lock stays held until EndSceneRendering, so the same thread has to end the
    // scene. Being recursive, it lets that thread open further scenes inside.
    lock.lock();
    GOpenEngineScenes.fetch_add(1);
    try {
        if (FBeginSceneCount == 0 && Fw::TContext3D::OpenSceneCount() > 1) PushContextStates();
        const bool result = BeginScene();
        // A scene that was refused gives back its count and its lock here, so the caller must not
        // call EndSceneRendering after false.
        if (!result) {
            GOpenEngineScenes.fetch_sub(1);
            lock.unlock();
            return false;
        }
        // Counted only once the scene has really begun: the number equals the lock levels this
        // context still owes, which the destructor relies on.
        ++FRenderingScenes;
        return true;
    } catch (...) {
        GOpenEngineScenes.fetch_sub(1);
        lock.unlock();
        throw;
    }
}

void TTavolinContext::EndSceneRendering() {
    // An extra call returns here, as unlocking a mutex that is not held is undefined behaviour.
    if (FRenderingScenes == 0) return;
    // Lowered before EndScene, so if that throws, the catch block unlocks once and the destructor
    // does not do it a second time.
    --FRenderingScenes;
    std::recursive_mutex& lock = Fw::TContext3D::CanvasLock();
    try {
        EndScene();
    } catch (...) {
        GOpenEngineScenes.fetch_sub(1);
        lock.unlock();
        throw;
    }
    GOpenEngineScenes.fetch_sub(1);
    lock.unlock();
}

bool TTavolinContext::DoBeginScene() {
    if (!ContextClass().Valid()) return false;
    // Has to precede the size change below: DoEndScene restores the viewport saved here.
    StorePreviousContextSize();
    std::int32_t w, h;
    // A texture is measured in its own pixels. Without one, the logical size is scaled: 800 by 600
    // at a scale of 1.5 gives a viewport of 1200 by 900.
    if (Fw::TTexture* texture = GetCurrentTexture()) {
        w = texture->Width();
        h = texture->Height();
    } else {
        w = RoundToInt(static_cast<double>(FWidth) * FScale);
        h = RoundToInt(static_cast<double>(FHeight) * FScale);
    }
    SetContextSize(0, 0, w, h);
    // Code outside the context may have switched programs since the last
    // scene: the first switch of this one is made whatever it looks like.
    ShaderProgramClass().ForgetBinding();
    std::uint32_t code = 0;
    // Reports errors pending from before the scene or from setting the viewport, so they are not
    // blamed on the first draw.
    if (HasAnyErrors(code))
        RaiseContextError(nullptr, ContextMessages::SCannotBeginRenderingScene, ContextClass().ClassName(), code);
    if (!CanRenderPasses()) return false;
    const bool result = Fw::TContext3D::DoBeginScene();
    // Only with no frame buffer bound is the default one used. If the stack is still empty
    // afterwards there is no default buffer, and the flag stays off so that DoEndScene does not
    // unbind anything.
    if (FFBOStack.empty()) {
        BindDefaultBuffer();
        if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
    }
    return result;
}

void TTavolinContext::DoEndScene() {
    if (!ContextClass().Valid()) return;
    // The scene leaves the default program current, as a draw promises.
    if (IsContextAvailable()) ShaderProgramClass().CommitDefault();
    SetContextSize(FOldViewport);
    std::uint32_t code = 0;
    if (HasAnyErrors(code))
        RaiseContextError(nullptr, ContextMessages::SCannotEndRenderingScene, ContextClass().ClassName(), code);
    // Undoes only the binding that DoBeginScene made as a fallback; a buffer bound by a caller is
    // left to that caller.
    if (FDefaultBufferFallbackBind) {
        if (!FFBOStack.empty()) UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    Fw::TContext3D::DoEndScene();
}

// ---------------------------------------------------------------------------
// Drawing

void TTavolinContext::DoDrawPrimitives(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                       std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) {
    // The framework's kind is converted by its ordinal, so its values have to agree with Points,
    // Lines and Triangles at the start of TTavolinPrimitivesKind.
    DrawWithPasses(static_cast<TTavolinPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration, AVertexSize,
                   AVertexCount, AIndexSize, AIndexCount);
}

void TTavolinContext::DoDrawPrimitivesDirect(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                             const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                             std::int32_t AVertexCount, std::int32_t AIndexSize,
                                             std::int32_t AIndexCount) {
    DrawWithPasses(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
}

void TTavolinContext::DirectDrawPrimitives(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                           std::int32_t AVertexCount, std::int32_t AIndexSize,
                                           std::int32_t AIndexCount) {
    DoDrawPrimitivesDirect(static_cast<TTavolinPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration, AVertexSize,
                           AVertexCount, AIndexSize, AIndexCount);
}

void TTavolinContext::DirectDrawPrimitives(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                           std::int32_t AVertexCount, std::int32_t AIndexSize,
                                           std::int32_t AIndexCount) {
    DoDrawPrimitivesDirect(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                           AIndexCount);
}

void TTavolinContext::DoDrawPrimitivesBatch(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                            const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                            std::int32_t AVertexCount, std::int32_t AIndexSize,
                                            std::int32_t AIndexCount) {
    // Goes straight to the platform draw: no pass material, no digest or held list and no
    // intermediate passes apply on this way.
    DoDrawPrimitivesBatchEx(static_cast<TTavolinPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration,
                            AVertexSize, AVertexCount, AIndexSize, AIndexCount);
}

// Carries one draw through in a fixed order: apply the pass's material, feed the digest or hold
// the draw, draw, repeat for each intermediate pass, reset the material, check for errors and
// return to the default program.
void TTavolinContext::DrawWithPasses(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                     const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                     std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) {
    // The instances set for this draw stay set for each intermediate pass
    // and are dropped when it ends, however it ends.
    struct TDropInstances {
        TTavolinContext& Context;
        ~TDropInstances() { Context.UnsetInstances(); }
    } dropInstances{*this};
    try {
        Fw::TMaterial* passMaterial = nullptr;
        if (FCurrentPass != nullptr) {
            // A kind that the pass does not support is dropped without an error; its instances
            // still go, through the guard above.
            if (!FCurrentPass->IsPrimitivesKindSupported(FrameworkKind(AKind))) return;
            if (Fw::TMaterialSource* source = FCurrentPass->GetControllerShader()) {
                passMaterial = Fw::TMaterialSource::ValidMaterial(source);
                if (GDrawDigest != nullptr) {
                    if (GHeldDraws != nullptr && GHeldDraws->FContext == this) {
                        // The draw is recorded and not made now. This comes before the material is
                        // applied, so recording leaves the shader state alone.
                        HoldDraw(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                                 AIndexCount, passMaterial);
                        return;
                    }
                    AddDrawToDigest(*GDrawDigest, AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                                    AIndexSize, AIndexCount, passMaterial);
                    // Drawn now, elsewhere: nothing the digest can follow.
                    if (GHeldDraws != nullptr) GDrawDigest->MakeOpaque();
                }
                // The hook runs before the material is applied, so what it changes on the material
                // still reaches the shader for this draw.
                if (FCurrentPass->FOnApplyMaterial) FCurrentPass->FOnApplyMaterial(nullptr, passMaterial);
                ApplyMaterial(passMaterial);
            }
        }
        // Covers draws outside a pass and passes that supply no material. They are recorded as
        // well, but the null material makes AddDrawToDigest mark the digest opaque.
        if (passMaterial == nullptr && GDrawDigest != nullptr) {
            if (GHeldDraws != nullptr && GHeldDraws->FContext == this) {
                HoldDraw(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                         AIndexCount, nullptr);
                return;
            }
            AddDrawToDigest(*GDrawDigest, AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                            AIndexSize, AIndexCount, nullptr);
        }
        // The batch draw drops the instances as it ends; they are still in
        // the instance buffer, which only a draw that sets instances refills.
        const std::int32_t instances = FInstanceCount;
        DoDrawPrimitivesBatchEx(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                                AIndexCount);
        for (TRenderPass* pass : FIntermediatePasses) {
            Fw::TMaterialSource* source = pass->GetControllerShader();
            if (source == nullptr) continue;
            Fw::TMaterial* material = Fw::TMaterialSource::ValidMaterial(source);
            // Set again in each round, because the draw before it has dropped the count.
            FInstanceCount = instances;
            ApplyMaterial(material);
            try {
                DoDrawPrimitivesBatchEx(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                                        AIndexSize, AIndexCount);
            } catch (...) {
                ResetMaterial(material);
                throw;
            }
            ResetMaterial(material);
        }
        if (passMaterial != nullptr) ResetMaterial(passMaterial);
        if (HasAnyErrors()) RaiseContextError(nullptr, SContextMethod, "DoDrawPrimitives");
        if (IsContextAvailable()) ShaderProgramClass().ActivateDefault();
    } catch (...) {
        // In design mode a failing draw ends here without a message to the caller; otherwise the
        // exception goes on. The instances are dropped either way.
        if (!GDesignTime) throw;
    }
}

// Neither pointer is owned, and both must live until EndDrawDigest. A held list is accepted only
// together with a digest, because HoldDraw writes to both. A second call replaces the first, as
// nothing is stacked.
void TTavolinContext::BeginDrawDigest(TDrawDigest* ADigest, THeldDraws* AHeld) {
    GDrawDigest = ADigest;
    GHeldDraws = ADigest != nullptr ? AHeld : nullptr;
}

void TTavolinContext::EndDrawDigest() {
    GDrawDigest = nullptr;
    GHeldDraws = nullptr;
}

// Copies all that a later replay needs. The caller has checked that a digest is set and that the
// held list belongs to this context.
void TTavolinContext::HoldDraw(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                               std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount,
                               Fw::TMaterial* APassMaterial) {
    THeldDraws& held = *GHeldDraws;
    THeldDraws::TDraw& d = held.Add();
    d.Kind = AKind;
    d.Declaration = ADeclaration;
    d.VertexSize = AVertexSize;
    d.VertexCount = AVertexCount;
    d.IndexSize = AIndexSize;
    d.IndexCount = AIndexCount;
    // Room for the bytes the digest reads, copied there as it reads them.
    const auto room = [&held](const void* AData, std::int32_t ACount, std::int32_t ASize) -> std::ptrdiff_t {
        // Positions are kept as offsets and not as pointers, since the byte block can move when it
        // grows. -1 marks data that was null, distinct from data of length zero.
        if (AData == nullptr) return -1;
        // Both factors are known to be positive before the cast, so a negative count cannot become
        // a huge size. 24 vertices of 32 bytes reserve 768 bytes.
        const std::size_t bytes = ACount > 0 && ASize > 0 ? static_cast<std::size_t>(ACount) *
                                                                 static_cast<std::size_t>(ASize)
                                                           : 0;
        return static_cast<std::ptrdiff_t>(held.Reserve(bytes));
    };
    d.VertexAt = room(AVertices, AVertexCount, AVertexSize);
    d.IndexAt = room(AIndices, AIndexCount, AIndexSize);
    // The addresses inside FBytes are formed only now, after both reservations, because the one
    // for the indices may have moved the block.
    AddDrawToDigest(*GDrawDigest, AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                    AIndexCount, APassMaterial, d.VertexAt >= 0 ? held.FBytes.get() + d.VertexAt : nullptr,
                    d.IndexAt >= 0 ? held.FBytes.get() + d.IndexAt : nullptr);
    d.InstanceCount = std::max(FInstanceCount, 0);
    // The matrices of all held draws share one list, and each draw keeps its start and its count
    // in it.
    d.InstanceAt = held.FInstances.size();
    if (d.InstanceCount > 0) {
        const std::size_t n = static_cast<std::size_t>(d.InstanceCount);
        // Fewer matrices than instances can be pending, for instance after SetInstances with a
        // null pointer: with a count of 5 and none pending, five identities are added below.
        const std::size_t have = std::min(n, held.FPendingInstances.size());
        held.FInstances.insert(held.FInstances.end(), held.FPendingInstances.begin(),
                               held.FPendingInstances.begin() + static_cast<std::ptrdiff_t>(have));
        // Instances set before the walk began are not known here: the map
        // is drawn with what is known, and never taken as unchanged.
        if (have < n) {
            held.FInstances.resize(held.FInstances.size() + (n - have), TMatrix3D::Identity());
            if (GDrawDigest != nullptr) GDrawDigest->MakeOpaque();
        }
    }
    // The draw gets buffers from the list's own pool, so the caller's cache object may be changed
    // before the replay.
    d.Cache = FCurrentCache != nullptr ? held.ShareBuffers(*FCurrentCache) : nullptr;
    // Kept as a plain pointer, so the layered material has to outlive the held draws or the next
    // Clear.
    d.Layered = FCurrentLayeredMaterial;
    d.Matrix = CurrentMatrix();
    d.Camera = CurrentCameraMatrix();
    d.Projection = CurrentProjectionMatrix();
    d.States = FCurrentStates;
    d.Blendings = GetBlendings();
    d.ClipPlanes = FClippingPlanes;
    d.Opacity = FCurrentOpacity;
    // As the draw leaves the context.
    FCurrentCache = nullptr;
    UnsetInstances();
    FCurrentLayeredMaterial = nullptr;
}

// Replays the list in its recorded order with each draw's own settings and puts the context back
// afterwards. A digest holding for this context has to be ended before, or DrawWithPasses would
// record these draws again instead of making them.
void TTavolinContext::DrawHeld(const THeldDraws& AHeld) {
    if (AHeld.FContext != this) return;
    // The context's matrices, states and settings as the walk left them.
    PushContextStates();
    const TMatrix3D matrix = CurrentMatrix();
    const TMatrix3D camera = CurrentCameraMatrix();
    const TMatrix3D projection = CurrentProjectionMatrix();
    const TBlendSettings blendings = GetBlendings();
    const std::array<TClipPlaneF, 8> planes = FClippingPlanes;
    const float opacity = FCurrentOpacity;
    // Only a matrix that a draw has really replaced is written back, which spares the others the
    // inverse that SetProjectionMatrix computes.
    bool cameraSet = false;
    bool projectionSet = false;
    struct TRestore {
        TTavolinContext& C;
        const TMatrix3D& Matrix;
        const TMatrix3D& Camera;
        const TMatrix3D& Projection;
        const TBlendSettings& Blendings;
        const std::array<TClipPlaneF, 8>& Planes;
        float Opacity;
        // Held by reference, because the loop below sets the flags after this guard was built and
        // its destructor needs their final values.
        bool& CameraSet;
        bool& ProjectionSet;
        // Runs after the last draw and also when one throws. Nothing may escape from here: an
        // exception leaving a destructor ends the program.
        ~TRestore() {
            try {
                C.FCurrentCache = nullptr;
                C.FInstanceCount = 0;
                C.FCurrentLayeredMaterial = nullptr;
                C.PopContextStates();
                C.SetMatrix(Matrix);
                if (CameraSet) C.SetCameraMatrix(Camera);
                if (ProjectionSet) C.SetProjectionMatrix(Projection);
                // Compared first, so only the entries that the draws changed are set again.
                for (std::size_t i = 0; i < Blendings.size(); ++i)
                    if (!(C.FBlendingBuffers[i] == Blendings[i]))
                        C.SetBlendingByIndex(static_cast<std::int32_t>(i), Blendings[i]);
                C.FClippingPlanes = Planes;
                C.FCurrentOpacity = Opacity;
            } catch (...) {
                // A failed draw is the one to report.
            }
        }
    } restore{*this, matrix, camera, projection, blendings, planes, opacity, cameraSet, projectionSet};
    static const std::byte none{};
    // Turns an offset back into an address. A reservation of zero bytes at the very end has an
    // offset equal to the byte count, where nothing may be read, so it gets the address of the
    // dummy byte.
    const auto at = [&AHeld](std::ptrdiff_t AOffset) -> const void* {
        if (AOffset < 0) return nullptr;
        // No bytes is still some data: a draw tells no data from none.
        if (static_cast<std::size_t>(AOffset) >= AHeld.FByteCount) return &none;
        return AHeld.FBytes.get() + AOffset;
    };
    for (std::size_t k = 0; k < AHeld.FCount; ++k) {
        const THeldDraws::TDraw& d = AHeld.FDraws[k];
        for (int i = 0; i < Fw::ContextStateCount; ++i)
            if (d.States[static_cast<std::size_t>(i)]) SetContextState(static_cast<Fw::TContextState>(i));
        SetMatrix(d.Matrix);
        // The pass's own matrices as they are now; those the render code
        // set for the draw as it set them.
        const TMatrix3D& drawCamera = d.Camera == AHeld.FCamera ? camera : d.Camera;
        const TMatrix3D& drawProjection = d.Projection == AHeld.FProjection ? projection : d.Projection;
        // A matrix equal to the current one is not set again, so a run of draws under the same
        // camera changes it at most once.
        if (!(drawCamera == CurrentCameraMatrix())) {
            SetCameraMatrix(drawCamera);
            cameraSet = true;
        }
        if (!(drawProjection == CurrentProjectionMatrix())) {
            SetProjectionMatrix(drawProjection);
            projectionSet = true;
        }
        for (std::size_t i = 0; i < d.Blendings.size(); ++i)
            if (!(FBlendingBuffers[i] == d.Blendings[i])) SetBlendingByIndex(static_cast<std::int32_t>(i), d.Blendings[i]);
        FClippingPlanes = d.ClipPlanes;
        FCurrentOpacity = d.Opacity;
        // Repeats the original call, so one instance again goes to FSingleInstance and several are
        // uploaded, now for real.
        if (d.InstanceCount > 0)
            SetInstances(d.InstanceCount, AHeld.FInstances.data() + d.InstanceAt);
        else
            FInstanceCount = 0;
        FCurrentCache = d.Cache;
        FCurrentLayeredMaterial = d.Layered;
        DrawWithPasses(d.Kind, at(d.VertexAt), at(d.IndexAt), d.Declaration, d.VertexSize, d.VertexCount,
                       d.IndexSize, d.IndexCount);
        // The three settings last for one draw. Without this a following entry or a later draw
        // could pick up this one's buffers, instances or material.
        FCurrentCache = nullptr;
        FInstanceCount = 0;
        FCurrentLayeredMaterial = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Held draws

void THeldDraws::Begin(TTavolinContext* AContext) {
    // Empties the list before it is tied to a context, so draws held for another one cannot be
    // replayed on this one.
    Clear();
    FContext = AContext;
    if (AContext != nullptr) {
        // The matrices at the start of the walk serve as a mark: DrawHeld replaces a recorded
        // matrix equal to them by the current one, so a held list can follow a moving camera.
        FCamera = AContext->CurrentCameraMatrix();
        FProjection = AContext->CurrentProjectionMatrix();
    }
}

// Resets the counts and drops the borrowed objects, but keeps the entries, pooled buffers and byte
// block, so the next recording need not allocate them again.
void THeldDraws::Clear() {
    for (std::size_t i = 0; i < FCount; ++i) {
        FDraws[i].Cache = nullptr;
        FDraws[i].Layered = nullptr;
    }
    FCount = 0;
    for (std::size_t i = 0; i < FBufferCount; ++i) FBuffers[i]->ClearAssignedBufferObject();
    FBufferCount = 0;
    FByteCount = 0;
    FInstances.clear();
    FPendingInstances.clear();
}

// Returns the offset of the new room and not an address, because a later call may move the block.
// The bytes are uninitialized until the digest copies into them.
std::size_t THeldDraws::Reserve(std::size_t ASize) {
    const std::size_t at = FByteCount;
    // Written as a subtraction so that a very large size cannot overflow the sum; the count never
    // exceeds the capacity.
    if (ASize > FByteCapacity - FByteCount) {
        // At least doubles, so that many small requests copy seldom. With 4000 of 4096 bytes used,
        // a request for 5000 gives the largest of 8192, 9000 and 4096, which is 9000.
        const std::size_t capacity = std::max({FByteCapacity * 2, FByteCount + ASize, std::size_t{4096}});
        std::unique_ptr<std::byte[]> bytes(new std::byte[capacity]);
        if (FByteCount > 0) std::memcpy(bytes.get(), FBytes.get(), FByteCount);
        FBytes = std::move(bytes);
        FByteCapacity = capacity;
    }
    FByteCount += ASize;
    return at;
}

// Reuses an entry left by an earlier recording before it adds one, so the entry can still carry
// old values and HoldDraw has to set every field.
THeldDraws::TDraw& THeldDraws::Add() {
    if (FCount == FDraws.size()) FDraws.emplace_back();
    return FDraws[FCount++];
}

// The pool holds unique_ptrs, so a buffer's address stays the same when the pool grows;
// ShareBuffers relies on this when it takes a second one while still using the first.
TMeshBufferObject* THeldDraws::PooledBuffer() {
    if (FBufferCount == FBuffers.size()) FBuffers.push_back(std::make_unique<TMeshBufferObject>());
    return FBuffers[FBufferCount++].get();
}

// Makes a pooled object that refers to the source's buffers. It takes a second one from the pool
// if the source draws from a separate static buffer.
TMeshBufferObject* THeldDraws::ShareBuffers(TMeshBufferObject& ASource) {
    TMeshBufferObject* copy = PooledBuffer();
    copy->AssignBufferObject(ASource);
    TMeshBufferObject* source = ASource.StaticBuffer();
    // A source that is its own static buffer must give a copy that is its own too; pointing back
    // at the source would tie the held draw to an object it does not control.
    if (source == &ASource) {
        copy->SetStaticBuffer(copy);
    } else if (source != nullptr) {
        // A draw reads the static buffer's own buffers only.
        TMeshBufferObject* shared = PooledBuffer();
        shared->AssignBufferObject(*source);
        // The second copy is its own static buffer, which ends the chain after one step.
        shared->SetStaticBuffer(shared);
        copy->SetStaticBuffer(shared);
    }
    return copy;
}

// Feeds in what decides how the draw looks, so that equal digests can stand for an equal picture.
// A setting that influences drawing but is missing here would let a changed picture pass as
// unchanged, unless the digest is made opaque.
void TTavolinContext::AddDrawToDigest(TDrawDigest& ADigest, TTavolinPrimitivesKind AKind, const void* AVertices,
                                      const void* AIndices, const Fw::TVertexDeclaration& ADeclaration,
                                      std::int32_t AVertexSize, std::int32_t AVertexCount, std::int32_t AIndexSize,
                                      std::int32_t AIndexCount, Fw::TMaterial* APassMaterial, void* AVertexCopy,
                                      void* AIndexCopy) {
    // Layers and intermediate passes draw the same vertices again with
    // materials of their own, and a pass's material hook may change its
    // material per draw: the digest follows none of their settings.
    if (FCurrentLayeredMaterial != nullptr || !FIntermediatePasses.empty() || APassMaterial == nullptr ||
        (FCurrentPass != nullptr && FCurrentPass->FOnApplyMaterial))
        ADigest.MakeOpaque();
    // The context and the material count by their address, so another object makes a difference
    // while changes inside the same one are not seen by these lines.
    ADigest.AddValue(this);
    ADigest.AddValue(APassMaterial);
    ADigest.AddValue(AKind);
    ADigest.AddValue(AVertexSize);
    ADigest.AddValue(AVertexCount);
    ADigest.AddValue(AIndexSize);
    ADigest.AddValue(AIndexCount);
    for (const Fw::TVertexElement& e : ADeclaration) {
        ADigest.AddValue(e.Format);
        ADigest.AddValue(e.Offset);
    }
    // Whether there is data goes in before the data itself, so a null pointer and an empty block
    // give different digests.
    const auto feed = [&ADigest](const void* AData, std::int32_t ACount, std::int32_t ASize, void* ACopy) {
        ADigest.AddValue(AData != nullptr);
        if (AData == nullptr || ACount <= 0 || ASize <= 0) return;
        const std::size_t bytes = static_cast<std::size_t>(ACount) * static_cast<std::size_t>(ASize);
        // With a target given, the bytes are copied while they are read, so a held draw passes
        // over its data once and not twice.
        if (ACopy != nullptr)
            ADigest.AddCopy(AData, bytes, ACopy);
        else
            ADigest.Add(AData, bytes);
    };
    // Done even for a digest already opaque: for a held draw this is also what fills the reserved
    // bytes.
    feed(AVertices, AVertexCount, AVertexSize, AVertexCopy);
    feed(AIndices, AIndexCount, AIndexSize, AIndexCopy);
    ADigest.AddValue(FCurrentCache != nullptr);
    if (FCurrentCache != nullptr) FCurrentCache->AddToDigest(ADigest);
    // The count is enough here, as SetInstances has already added the matrices.
    ADigest.AddValue(FInstanceCount);
    ADigest.AddValue(CurrentMatrix());
    ADigest.AddValue(CurrentCameraMatrix());
    ADigest.AddValue(CurrentProjectionMatrix());
    for (int i = 0; i < Fw::ContextStateCount; ++i)
        ADigest.AddValue(CurrentState(static_cast<Fw::TContextState>(i)));
    for (const TClipPlaneF& plane : FClippingPlanes) {
        ADigest.AddValue(plane.Enabled);
        // The values of a disabled plane have no effect on the draw, so a leftover plane must not
        // change the digest.
        if (plane.Enabled) ADigest.AddValue(plane.Plane);
    }
}

// ---------------------------------------------------------------------------
// Frame-buffer stack, default and translucent buffers

void TTavolinContext::PushFBO(TFrameBufferObject* AFrameBuffer) { FFBOStack.push_back(AFrameBuffer); }

// Gives back the buffer without unbinding it; null means that the stack was already empty.
TFrameBufferObject* TTavolinContext::PopFBO() {
    if (FFBOStack.empty()) return nullptr;
    TFrameBufferObject* top = FFBOStack.back();
    FFBOStack.pop_back();
    return top;
}

TFrameBufferObject* TTavolinContext::GetCurrentlyBoundBuffer() const {
    return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

// The first colour texture of the bound frame buffer comes before the context's own texture. The
// result is null if neither exists, and DoBeginScene then uses the scaled size.
Fw::TTexture* TTavolinContext::GetCurrentTexture() const {
    if (TFrameBufferObject* top = GetCurrentlyBoundBuffer())
        if (Fw::TTexture* texture = top->GetTextureByRenderTarget(TRenderTarget::Color_0)) return texture;
    return FTexture;
}

// The multisampled buffer has priority over the plain one. UnbindDefaultBuffer chooses in the same
// order, which has to stay so for the two calls to meet the same buffer.
void TTavolinContext::BindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TTavolinContext::UnbindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

void TTavolinContext::AttachTextureToDefaultBuffer(Fw::TTexture* ATexture, TRenderTarget ATarget) {
    if (ATexture == nullptr || !FDefaultFrameBuf) return;
    // A texture with handle 0 has no GL object yet, and there would be nothing to attach.
    if (ATexture->Handle() == 0) ATexture->Initialize();
    FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TTavolinContext::AttachTextureToTranslucentBuffer(Fw::TTexture* ATexture, TRenderTarget ATarget) {
    if (ATexture == nullptr || !FTranslucentBuf) return;
    if (ATexture->Handle() == 0) ATexture->Initialize();
    FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

// Lets the translucent buffer use the depth values of the default one, so what was drawn there can
// hide what is drawn here.
void TTavolinContext::LinkDepthBufferToTranslucentBuffer() {
    if (!FTranslucentBuf) return;
    std::int32_t w, h;
    // Measures in the same way as DoBeginScene, so the size passed along matches the viewport of a
    // scene on the same target.
    if (Fw::TTexture* texture = GetCurrentTexture()) {
        w = texture->Width();
        h = texture->Height();
    } else {
        w = RoundToInt(static_cast<double>(FWidth) * FScale);
        h = RoundToInt(static_cast<double>(FHeight) * FScale);
    }
    TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (source == nullptr) return;
    FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), Fw::TPoint{w, h});
}

void TTavolinContext::DoResize() {
    if (!ContextClass().Valid()) return;
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Resize(FWidth, FHeight);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Resize(FWidth, FHeight);
    if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

// Asks the plain default buffer only; null if there is none, even when a multisampled one exists.
Fw::TTexture* TTavolinContext::GetDefaultTexture() const {
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

// ---------------------------------------------------------------------------
// Helpers

TPoint3D TTavolinContext::ScreenToWorld(const Fw::TPointF& APoint, bool AProjection) {
    TPoint3D pos{}, dir{};
    Pick(APoint.X, APoint.Y, AProjection ? Fw::TProjection::Camera : Fw::TProjection::Screen, pos, dir);
    // Goes along the pick ray as far as its start lies from the origin. With a start of (0, 0,
    // -10) and a direction of (0, 0, 1) the length is 10 and the result is the origin.
    return pos + dir * pos.Length();
}

void TTavolinContext::DumpBitmap(const Fw::TBitmap* ABitmap, const std::string& APrefix) {
    if (ABitmap == nullptr) return;
    // The random part keeps repeated dumps from replacing each other. The prefix stands directly
    // before it, so a folder has to bring its own separator.
    ABitmap->SaveToFile(APrefix + Fw::TPath::GetRandomFileName() + ".bmp");
}

// ---------------------------------------------------------------------------
// Module

namespace ContextModule {

// Sets the plane defaults back, so values given through TTavolinContextDefaults before this call
// are lost.
void Initialize() {
    GNearPlane = 0.1f;
    GFarPlane = 10000.0f;
    RaiseShaderCompileErrors = true;
}

// Releases the shared objects at a known point instead of leaving them to static destruction.
// Program pointers obtained earlier are invalid afterwards.
void Finalize() {
    TTavolinContext::ClearProgramCache();
    GExtensions.reset();
}

}  // namespace ContextModule

}  // namespace Tavolin
