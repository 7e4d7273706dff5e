#pragma once
// Shader programs: one linked GPU program of a vertex stage, optional
// geometry and tessellation stages and a fragment stage, with its uniform
// variables (locations, sizes and texture units resolved after linking) and
// its registered uniform blocks, each backed by a GPU buffer object.
//
// The platform-neutral class here is abstract where the platform matters. The
// OpenGL module installs its program class in the class reference at start-up
// and stores the base class back at shut-down; the render context compiles
// stages with the class's BuildShader, links programs by creating them through
// the class and falls back with its ActivateDefault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/graphics/Shaders.h"

namespace Fw {
class TContext3DClass;
}

namespace Tavolin {

class TBufferObject;
class TShaderProgram;

// The fixed vertex attribute locations 0 to 12, bound before every link.
inline constexpr std::array<std::string_view, 13> ShaderAttributeNames{
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",     "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};

// Integer uniforms carry these kinds in the framework's variable kind byte.
inline constexpr std::uint8_t ShaderVariableKindInteger = 6;
inline constexpr std::uint8_t ShaderVariableKindIntegerArray = 7;
inline constexpr std::uint8_t ShaderVariableKindImage3D = 9;

// The GLSL name of a declared uniform: "_" + the name with "_" inserted after
// every "." (Light.Color becomes _Light._Color).
std::string ShaderUniformName(std::string_view ADeclaredName);

// A number for shader names that no other object of the process ever gets,
// unlike an object address, which a later object may reuse.
std::uint64_t NextShaderInstanceNumber();

// One registered uniform block.
struct TUniformBufferStruct {
    std::string Name;
    std::int32_t Binding = -1;  // list index at registration
    const void* Data = nullptr;  // host memory, owned by the registering caller
    std::int64_t Size = 0;
    TBufferObject* Buffer = nullptr;  // owned by the entry
    // What the buffer holds from this entry's last upload: those bytes, and
    // the buffer's content stamp right after it. A push of the same bytes
    // into a buffer nobody wrote since is left out: drivers copy a block
    // that changes (or is written at all) while earlier draws still read it,
    // and most draws in a row leave a material's block as it is.
    std::vector<std::byte> Uploaded;
    std::uint64_t UploadedStamp = 0;
};
using PUniformBufferStruct = TUniformBufferStruct*;

using TShaderVariables = std::map<std::string, Fw::TContextShaderVariable, std::less<>>;

// Class-level operations of a program class and its factory.
class TShaderProgramClass {
public:
    virtual ~TShaderProgramClass() = default;
    virtual std::string_view ClassName() const { return "TShaderProgram"; }

    // A new program of this class linked from the stages (AGS, ATSE and ATSC
    // may be nullptr). A failed link destroys the object and raises.
    std::unique_ptr<TShaderProgram> Create(const Fw::TContext3DClass* AContextClass, Fw::TContextShader* AVS,
                                           Fw::TContextShader* APS) const;
    std::unique_ptr<TShaderProgram> Create(const Fw::TContext3DClass* AContextClass, Fw::TContextShader* AVS,
                                           Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                                           Fw::TContextShader* ATSC, Fw::TContextShader* APS) const;

    // Compiles one stage (AType: the GL shader type) and answers its handle,
    // also after a failed compile that did not raise. Abstract here.
    virtual std::uintptr_t BuildShader(std::uint32_t AType, std::span<const std::uint8_t> ACode,
                                       bool AIsInDesignTime) const;
    // Switches to the default (fixed) program. Abstract here. A class may
    // defer the switch until something depends on it (a draw, an upload,
    // the end of the scene): see CommitDefault.
    virtual void ActivateDefault() const;
    // Carries out a deferred switch to the default program now; nothing
    // when none is pending. Does nothing here.
    virtual void CommitDefault() const;
    // Whether the GPU has the default program current, so that a draw now
    // would run no program of the engine's (after CommitDefault). False
    // here: a class that cannot tell lets every draw through.
    virtual bool DefaultCurrent() const;
    // Forgets which program the GPU has bound, so the next switch is made
    // even when it looks redundant (code outside the context may have
    // switched programs since). Does nothing here.
    virtual void ForgetBinding() const;

protected:
    // An unlinked instance of the class. Abstract here.
    virtual std::unique_ptr<TShaderProgram> NewInstance(const Fw::TContext3DClass* AContextClass) const;
};

// The class reference: the base class until a platform module installs its
// own; nullptr restores the base.
const TShaderProgramClass& ShaderProgramClass();
void SetShaderProgramClass(const TShaderProgramClass* AClass);

class TShaderProgram {
public:
    TShaderProgram(const TShaderProgram&) = delete;
    TShaderProgram& operator=(const TShaderProgram&) = delete;
    // Makes the program current when it is still available, clears the
    // uniform blocks, frees the variables. The stages are not deleted.
    virtual ~TShaderProgram();

    const TShaderProgramClass& ProgramClass() const { return *FProgramClass; }
    std::string_view ClassName() const { return FProgramClass->ClassName(); }

    const Fw::TContext3DClass* ContextClass() const { return FContextClass; }
    std::uintptr_t VS() const { return FVS; }
    std::uintptr_t GS() const { return FGS; }
    std::uintptr_t TSE() const { return FTSE; }
    std::uintptr_t TSC() const { return FTSC; }
    std::uintptr_t PS() const { return FPS; }
    std::uintptr_t Prog() const { return FProg; }
    // Every uniform declared by the stages' sources, by declared name.
    const TShaderVariables& Variables() const { return FVariables; }
    // nullptr when the program declares no variable of that name.
    const Fw::TContextShaderVariable* FindVariable(std::string_view AName) const;

    void Link(Fw::TContextShader* AVS, Fw::TContextShader* APS);
    virtual void Link(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                      Fw::TContextShader* ATSC, Fw::TContextShader* APS) = 0;
    virtual bool Available() const = 0;
    virtual void Use() = 0;

    // Uniform blocks. A name registered already answers its entry unchanged.
    // nullptr when the GPU allows one or no uniform block per stage. The
    // returned pointer stays valid until the list next changes.
    PUniformBufferStruct RegisterUniformBuffer(std::string_view AName, const void* AData, std::int64_t ASize);
    void UnregisterUniformBufferByName(std::string_view AName);
    void UnregisterUniformBufferByIdx(std::int32_t AIdx);
    void ClearUniformBuffers();
    std::int32_t IndexOfUniformBuffer(std::string_view AName) const;
    PUniformBufferStruct GetUniformBufferByName(std::string_view AName);
    std::size_t UniformBufferCount() const;
    bool UniformBuffersModified() const { return FUniformBuffersModified; }
    // Uploads every block whole and links it to the binding point of its
    // list position, in registration order.
    void PushUniformBuffers();

protected:
    explicit TShaderProgram(const Fw::TContext3DClass* AContextClass);
    // Releases the block's GPU side and frees its buffer; the entry is cleared.
    virtual void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) = 0;
    void ReleaseAllUniformBuffers();

    const TShaderProgramClass* FProgramClass = nullptr;
    const Fw::TContext3DClass* FContextClass = nullptr;
    std::uintptr_t FVS = 0;
    std::uintptr_t FGS = 0;
    std::uintptr_t FTSE = 0;
    std::uintptr_t FTSC = 0;
    std::uintptr_t FPS = 0;
    std::uintptr_t FProg = 0;
    TShaderVariables FVariables;
    std::unique_ptr<std::vector<TUniformBufferStruct>> FUniformBuffers;
    bool FUniformBuffersModified = false;
    mutable std::recursive_mutex FUniformBuffersLock;

    friend class TShaderProgramClass;
};

// The factory of a program class T: NewInstance for T.
template <typename T>
class TShaderProgramClassOf : public TShaderProgramClass {
protected:
    std::unique_ptr<TShaderProgram> NewInstance(const Fw::TContext3DClass* AContextClass) const override {
        return std::unique_ptr<TShaderProgram>(new T(AContextClass));
    }
};

}  // namespace Tavolin
