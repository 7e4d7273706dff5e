#pragma once
// OpenGL side of the engine's textures: the helper classes with the GL values
// of formats, wraps and data types, the OpenGL texture and texture bitmap, and
// the texture set-up the OpenGL context class performs for the framework
// (create, upload, release, filtering, pixel-store state) with the context
// diagnostics file written when creating a texture fails.
//
// Every transfer between CPU memory and a texture is sized from the GL format
// and type actually transferred, runs with pack and unpack alignment 1, and
// refuses a (format, type) pair GL cannot transfer before any GL call.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/Tavolin.Context.Texturing.h"

namespace Tavolin {

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper {
public:
    std::uint32_t DoToValue(TPixelFormatEx AFormat) const override;
    bool DoIsIntegerTexture(std::uint32_t AFormat) const override;
};

class TOpenGLTavolinTextureWrapHelper : public TTavolinTextureWrapHelper {
public:
    std::uint32_t DoToValue(TTavolinTextureWrap AWrap) const override;
};

class TOpenGLTavolinTextureDataTypeHelper : public TTavolinTextureDataTypeHelper {
public:
    std::uint32_t DoToValue(TTavolinTextureDataType AType) const override;
};

class TOpenGLTavolinTexture : public TTavolinTexture {
public:
    std::string_view ClassName() const override { return "TOpenGLTavolinTexture"; }

    void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const override;
    // Zeroes every allocated level (glClearTexImage when the driver has it,
    // else zero uploads of the current level).
    void Clear() override;
    void GenerateMipMap() override;
    // Reads level ALevel; a cube map reads its attached face.
    bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel) override;
};

class TOpenGLTavolinTextureBitmap : public TTavolinTextureBitmap {
public:
    std::string_view ClassName() const override { return "TOpenGLTavolinTextureBitmap"; }

    using TTavolinTextureBitmap::UpdateCubeMapFace;
    void UpdateCubeMapFace(TTavolinCubeMapFace ASide, const Fw::TTexture& ATexture, const void* ABits,
                           std::int32_t APitch) override;
    void UpdateBuffer(const void* ABuffer, std::int64_t ASize) override;
    void Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize) override;
};

// GL texture unit of a unit index: GL_TEXTURE0 + index for 1..31, GL_TEXTURE0
// for any other index.
std::uint32_t GetTextureByTextureIndex(std::int32_t AIndex);

// Bytes of one texel transferred as (format, type), or of a whole image of
// the given size; a pair GL cannot transfer raises Fw::Exception.
std::int64_t TexelTransferSize(std::uint32_t AFormat, std::uint32_t ADataType);
std::int64_t TransferSize(std::uint32_t AFormat, std::uint32_t ADataType, std::int64_t AWidth, std::int64_t AHeight,
                          std::int64_t ADepth = 1);

// Texture set-up of the OpenGL context class. The context's class-level
// texture operations (initialise, update, finalise, filtering, pixel state)
// forward to these.
namespace GLTextureSetup {

// Creates the GL texture and its storage (engine or framework texture). On
// any failure the diagnostics file is written and the exception continues.
// AClassValid is the calling context class's validity.
void InitializeTexture(Fw::TTexture& ATexture, bool AClassValid = true);
// Uploads pixels (the engine texture's CPU buffer when it has one, else
// ABits, rows APitch bytes apart).
void UpdateTexture(Fw::TTexture& ATexture, const void* ABits, std::int32_t APitch);
// Deletes the GL texture; the handle becomes 0.
void FinalizeTexture(Fw::TTexture& ATexture);
// Minifying and magnifying filters and mip-map levels of the bound texture.
void SetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles, std::uint32_t ATarget,
                         std::uint32_t AInternalFormat);

// Pixel-store state around a transfer: pushes the client pixel-store state,
// sets pack and unpack alignment 1 (row length from the pitch for 4-byte
// texels); UnsetPixelState pops it, and does nothing while the recorded
// stack depth is 0.
void SetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                   std::int32_t APitch);
void UnsetPixelState();
// The client attribute stack depth recorded by the last push or pop.
std::int32_t PixelStateDepth();

// The diagnostics file: its full name, its text for an error message, and
// writing it, a record file of the program (Fw::WriteRecordFile: the
// folder is made when missing; a file that cannot be written is only
// logged).
inline constexpr std::string_view DiagnosticsFileName = "tavolin3d.context.log";
std::string DiagnosticsFilePath();
std::string DiagnosticsText(const std::string& AError);
void WriteDiagnosticsFile(const std::string& AError);

// Whether Clear uses glClearTexImage (when the driver has it); tests turn it
// off to take the upload path.
void SetClearTexImageAllowed(bool AValue);
bool ClearTexImageAvailable();

inline constexpr std::string_view SInvalidContext = "TTavolinContextOpenGLES.CreateFromTexture failed - invalid context";
inline constexpr std::string_view SCubeMapStorage = "failed to create texture storage for cubemap @%d (error = %d)";
inline constexpr std::string_view SCannotCreateTexture = "Textur für '%s' kann nicht erstellt werden.";
inline constexpr std::string_view SCannotUploadPixels =
    "Pixel-Daten können nicht für '%s' zu Textur hochgeladen werden.";
inline constexpr std::string_view SContextMethodFailed = "Fehler im Kontext: Methode='%s'.";
inline constexpr std::string_view SPendingError =
    "<WARNING> %s - GL error pending before creating a texture (error = %d), cleared";

}  // namespace GLTextureSetup

namespace ContextTexturingOpenGL {
// Installs the OpenGL helper, texture and texture-bitmap classes; Finalize
// restores the base classes.
void Initialize();
void Finalize();
}  // namespace ContextTexturingOpenGL

}  // namespace Tavolin
