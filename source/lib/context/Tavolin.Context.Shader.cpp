/*
 * Keeps the platform-neutral half of a shader program: the installed program class, the factory
 * that creates and links programs, and the list of uniform blocks. Create makes an instance
 * through NewInstance, notes the class in it and links it. RegisterUniformBuffer adds a block and
 * uploads it once; PushUniformBuffers later links each block to its list position and uploads
 * again only where the buffer no longer matches the host bytes. Changes of the list set
 * FUniformBuffersModified, which makes the next push drop the old links first. The list's lock is
 * recursive, because methods that hold it call others that take it.
 */
#include "lib/context/Tavolin.Context.Shader.h"

#include <atomic>
#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.h"

namespace Tavolin {

// Works character by character, so each dot gets its own underscore: "A.B.C" becomes "_A._B._C".
// An empty name gives just "_".
std::string ShaderUniformName(std::string_view ADeclaredName) {
    std::string result = "_";
    for (char c : ADeclaredName) {
        result += c;
        if (c == '.') result += '_';
    }
    return result;
}

std::uint64_t NextShaderInstanceNumber() {
    static std::atomic<std::uint64_t> counter{0};
    // The increment comes before the read, so the first number is 1, and the atomic counter gives
    // concurrent callers different numbers.
    return ++counter;
}

// ---------------------------------------------------------------------------
// Class reference

namespace {
const TShaderProgramClass GBaseProgramClass;
// Not owned: an installed class has to outlive its time in this slot. It is never null, so
// ShaderProgramClass can dereference it unchecked.
const TShaderProgramClass* GProgramClass = &GBaseProgramClass;
}  // namespace

const TShaderProgramClass& ShaderProgramClass() { return *GProgramClass; }

void SetShaderProgramClass(const TShaderProgramClass* AClass) {
    GProgramClass = AClass != nullptr ? AClass : &GBaseProgramClass;
}

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(const Fw::TContext3DClass* AContextClass,
                                                            Fw::TContextShader* AVS, Fw::TContextShader* APS) const {
    return Create(AContextClass, AVS, nullptr, nullptr, nullptr, APS);
}

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(const Fw::TContext3DClass* AContextClass,
                                                            Fw::TContextShader* AVS, Fw::TContextShader* AGS,
                                                            Fw::TContextShader* ATSE, Fw::TContextShader* ATSC,
                                                            Fw::TContextShader* APS) const {
    std::unique_ptr<TShaderProgram> program = NewInstance(AContextClass);
    // Set before Link, because the constructor only entered the base class; ClassName thus answers
    // the real class while the link runs.
    program->FProgramClass = this;
    // The unique_ptr already owns the program, so a Link that raises destroys it on the way out.
    program->Link(AVS, AGS, ATSE, ATSC, APS);
    return program;
}

std::uintptr_t TShaderProgramClass::BuildShader(std::uint32_t, std::span<const std::uint8_t>, bool) const {
    throw EAbstractError();
}

void TShaderProgramClass::ActivateDefault() const { throw EAbstractError(); }
void TShaderProgramClass::CommitDefault() const {}
bool TShaderProgramClass::DefaultCurrent() const { return false; }
void TShaderProgramClass::ForgetBinding() const {}

// Create on the base class ends here, before any stage is linked.
std::unique_ptr<TShaderProgram> TShaderProgramClass::NewInstance(const Fw::TContext3DClass*) const {
    throw EAbstractError();
}

// ---------------------------------------------------------------------------
// TShaderProgram

namespace {

// Uploads the entry's host bytes into its bound buffer and notes what it
// then holds.
void Upload(TUniformBufferStruct& AEntry) {
    AEntry.Buffer->Bind();
    try {
        AEntry.Buffer->Push(AEntry.Data, AEntry.Size);
    } catch (...) {
        // After a failed push the buffer's content is unknown. The zero stamp makes HoldsHostBytes
        // answer false, so the next PushUniformBuffers tries the upload again.
        AEntry.Buffer->Unbind();
        AEntry.Uploaded.clear();
        AEntry.UploadedStamp = 0;
        throw;
    }
    AEntry.Buffer->Unbind();
    const auto* bytes = static_cast<const std::byte*>(AEntry.Data);
    if (bytes != nullptr && AEntry.Size > 0) {
        // A copy is needed because the host memory belongs to the caller, who changes it in place;
        // comparing Data with itself would never show a difference.
        AEntry.Uploaded.assign(bytes, bytes + AEntry.Size);
        // Read after the push, so that it stands for the content with these bytes in it. Any later
        // write that moves the buffer's stamp makes the copy worthless.
        AEntry.UploadedStamp = AEntry.Buffer->Stamp();
    } else {
        AEntry.Uploaded.clear();
        AEntry.UploadedStamp = 0;
    }
}

// Whether the buffer still holds exactly the entry's host bytes.
bool HoldsHostBytes(const TUniformBufferStruct& AEntry) {
    // The cheap tests come first, and the size test also keeps memcmp inside both blocks. If a
    // 64-byte block was uploaded at stamp 7 and the buffer now answers 8, the result is false
    // without a byte being compared.
    return AEntry.UploadedStamp != 0 && AEntry.UploadedStamp == AEntry.Buffer->Stamp() && AEntry.Data != nullptr &&
           static_cast<std::int64_t>(AEntry.Uploaded.size()) == AEntry.Size &&
           std::memcmp(AEntry.Uploaded.data(), AEntry.Data, AEntry.Uploaded.size()) == 0;
}

}  // namespace

TShaderProgram::TShaderProgram(const Fw::TContext3DClass* AContextClass)
    : FProgramClass(&GBaseProgramClass), FContextClass(AContextClass) {}

TShaderProgram::~TShaderProgram() {
    // A platform class releases its blocks and its program in its own
    // destructor; what is left here has no GPU side to release.
    if (FUniformBuffers) {
        // The derived part is already destroyed here, so the virtual ReleaseUniformBuffer is out
        // of reach and the buffers the entries own are deleted directly.
        for (TUniformBufferStruct& entry : *FUniformBuffers) delete entry.Buffer;
        FUniformBuffers.reset();
    }
}

const Fw::TContextShaderVariable* TShaderProgram::FindVariable(std::string_view AName) const {
    // The map compares with std::less<>, so the view is looked up without building a string. The
    // pointer handed out leads into the map's own node.
    auto it = FVariables.find(AName);
    return it == FVariables.end() ? nullptr : &it->second;
}

void TShaderProgram::Link(Fw::TContextShader* AVS, Fw::TContextShader* APS) {
    Link(AVS, nullptr, nullptr, nullptr, APS);
}

// Searches in list order and answers -1 both for an unknown name and when no block was ever
// registered. It takes no lock itself.
std::int32_t TShaderProgram::IndexOfUniformBuffer(std::string_view AName) const {
    if (!FUniformBuffers) return -1;
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i)
        if ((*FUniformBuffers)[i].Name == AName) return static_cast<std::int32_t>(i);
    return -1;
}

PUniformBufferStruct TShaderProgram::GetUniformBufferByName(std::string_view AName) {
    const std::int32_t idx = IndexOfUniformBuffer(AName);
    return idx < 0 ? nullptr : &(*FUniformBuffers)[static_cast<std::size_t>(idx)];
}

std::size_t TShaderProgram::UniformBufferCount() const {
    std::lock_guard lock(FUniformBuffersLock);
    return FUniformBuffers ? FUniformBuffers->size() : 0;
}

PUniformBufferStruct TShaderProgram::RegisterUniformBuffer(std::string_view AName, const void* AData,
                                                           std::int64_t ASize) {
    // A second registration under the same name changes nothing, even with another AData or ASize;
    // to replace a block, unregister it first.
    if (PUniformBufferStruct existing = GetUniformBufferByName(AName)) return existing;
    std::lock_guard lock(FUniformBuffersLock);
    if (!FUniformBuffers) FUniformBuffers = std::make_unique<std::vector<TUniformBufferStruct>>();
    const auto count = static_cast<std::int32_t>(FUniformBuffers->size());
    const std::int32_t maxV = TTavolinContext::MaxVertexShaderUniformBlocks();
    if (maxV <= 1) return nullptr;
    // The count is taken before the new block is added: with a limit of 12, counts 0 to 11 pass
    // and the thirteenth registration raises. The fragment limit below works the same way.
    if (count >= maxV)
        throw Fw::Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    const std::int32_t maxF = TTavolinContext::MaxFragmentShaderUniformBlocks();
    if (maxF <= 1) return nullptr;
    if (count >= maxF)
        throw Fw::Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    if (TTavolinContext::MaxUniformBlockSize() < ASize)
        throw Fw::Exception("failed to register uniform buffer - maximum uniform block size exceeded");

    std::unique_ptr<TBufferObject> buffer =
        BufferObjectClass().Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);
    TUniformBufferStruct entry;
    entry.Name = std::string(AName);
    // Only the pointer is kept. PushUniformBuffers reads through it on later pushes, so the memory
    // must stay valid while the block is registered.
    entry.Data = AData;
    entry.Size = ASize;
    entry.Buffer = buffer.get();
    FUniformBuffers->push_back(std::move(entry));
    // Given up only once the entry is in the list; if push_back raises, the unique_ptr still frees
    // the buffer.
    buffer.release();
    TUniformBufferStruct& stored = FUniformBuffers->back();
    // Not adjusted when an earlier block goes: with A, B and C at 0, 1 and 2, removing A moves B
    // to position 0 while its Binding stays 1. PushUniformBuffers links by position.
    stored.Binding = count;
    FUniformBuffersModified = true;
    Upload(stored);
    return &stored;
}

void TShaderProgram::UnregisterUniformBufferByName(std::string_view AName) {
    if (!FUniformBuffers) return;
    std::lock_guard lock(FUniformBuffersLock);
    // An unknown name passes -1 on, which the range check of UnregisterUniformBufferByIdx ignores.
    // That method takes the lock a second time, which the recursive mutex permits.
    UnregisterUniformBufferByIdx(IndexOfUniformBuffer(AName));
}

void TShaderProgram::UnregisterUniformBufferByIdx(std::int32_t AIdx) {
    if (!FUniformBuffers) return;
    std::lock_guard lock(FUniformBuffersLock);
    if (AIdx < 0 || AIdx >= static_cast<std::int32_t>(FUniformBuffers->size())) return;
    // Taken out of the list before the release, so a release that raises leaves no half-freed
    // entry behind. The entry has no destructor of its own that frees Buffer, so erasing it keeps
    // the buffer alive for ReleaseUniformBuffer.
    TUniformBufferStruct entry = std::move((*FUniformBuffers)[static_cast<std::size_t>(AIdx)]);
    FUniformBuffers->erase(FUniformBuffers->begin() + AIdx);
    FUniformBuffersModified = true;
    ReleaseUniformBuffer(entry);
}

void TShaderProgram::ReleaseAllUniformBuffers() {
    if (!FUniformBuffers) return;
    std::lock_guard lock(FUniformBuffersLock);
    // The list is emptied first and the blocks are released from a local copy, so code called by a
    // release already finds no list.
    std::vector<TUniformBufferStruct> entries = std::move(*FUniformBuffers);
    FUniformBuffers.reset();
    FUniformBuffersModified = true;
    for (TUniformBufferStruct& entry : entries) ReleaseUniformBuffer(entry);
}

void TShaderProgram::ClearUniformBuffers() { ReleaseAllUniformBuffers(); }

void TShaderProgram::PushUniformBuffers() {
    if (!FUniformBuffers) return;
    std::lock_guard lock(FUniformBuffersLock);
    for (std::size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct& entry = (*FUniformBuffers)[i];
        if (entry.Buffer == nullptr) continue;
        // After a change of the list a block may sit at another position, so its old link is
        // dropped before the new one is made.
        if (FUniformBuffersModified) entry.Buffer->Unlink();
        entry.Buffer->LinkWithBindingPoint(static_cast<std::uint32_t>(i), false);
        entry.Buffer->LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
        if (!HoldsHostBytes(entry)) Upload(entry);
    }
    // Reset only after every block went through: an exception in the loop leaves the flag set, and
    // the next push drops and makes the links again.
    FUniformBuffersModified = false;
}

}  // namespace Tavolin
