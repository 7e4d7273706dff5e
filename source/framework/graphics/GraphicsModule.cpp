/*
 * Registers the graphics layer's enumerations and classes at start-up and takes the classes and
 * shaders out again at shut-down. Initialize and Finalize are a pair: the classes are unregistered
 * in exactly the reverse order of their registration, so a class added to one needs its mirrored
 * place in the other.
 */
#include "framework/graphics/GraphicsModule.h"

#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"

namespace Fw::GraphicsModule {

void Initialize() {
    std::vector<std::string> formats;
    // The names are collected by ordinal, so entry i belongs to the format with value i; the
    // literal lists below follow the declaration order of their enumerations in the same way.
    for (int i = 0; i < PixelFormatCount; ++i) formats.emplace_back(PixelFormatToString(static_cast<TPixelFormat>(i)));
    RegisterEnum<TPixelFormat>(std::move(formats));
    RegisterEnum<TTextureFilter>({"Nearest", "Linear"});
    RegisterEnum<TTextureStyle>({"MipMaps", "Dynamic", "RenderTarget", "Volatile"});
    RegisterEnum<TMultisample>({"None", "TwoSamples", "FourSamples"});
    RegisterEnum<TFontStyle>({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});

    TBitmap::RegisterClass();
    TTextureBitmap::RegisterClass();
    TClassBuilder<TCanvas>("Fw.Graphics");
    TTexture::RegisterClass();
    TClassBuilder<TContext3D>("Fw.Types3D");
    // Material bases are registered before the classes derived from them, and Finalize removes the
    // derived ones first.
    TClassBuilder<TMaterial>("Fw.Materials");
    TClassBuilder<TCustomMaterial>("Fw.Materials");
    TClassBuilder<TColorMaterial>("Fw.Materials");
    TMaterialSource::RegisterClass();
    TColorMaterialSource::RegisterClass();
}

void Finalize() {
    UnregisterClass(TColorMaterialSource::ClassInfo());
    UnregisterClass(TMaterialSource::ClassInfo());
    UnregisterClass(TColorMaterial::ClassInfo());
    UnregisterClass(TCustomMaterial::ClassInfo());
    UnregisterClass(TMaterial::ClassInfo());
    UnregisterClass(TContext3D::ClassInfo());
    UnregisterClass(TTexture::ClassInfo());
    UnregisterClass(TCanvas::ClassInfo());
    UnregisterClass(TTextureBitmap::ClassInfo());
    UnregisterClass(TBitmap::ClassInfo());
    // Shaders go last, after the material classes that use them are unregistered.
    TShaderManager::UnregisterShaders();
}

}  // namespace Fw::GraphicsModule
