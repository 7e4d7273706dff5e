/*
 * Starts the library's units in one fixed order and stops them again, so that tests can load
 * models, textures and packages without a GPU. StartTestModules installs the class used for
 * texture bitmaps, then hands Fw::StartModules a table of rows with a name, an initializer and a
 * finalizer; StopTestModules stops the modules and clears that class. The two calls belong in
 * pairs, start first.
 */
#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.Formats.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The definitions, the loader registry with the native and OBJ formats, the
// image library and the assets; texture assets decode without a GPU.
void StartTestModules() {
    using namespace Tavolin;
    // Set before the modules start, so that no initializer and no later asset load finds the
    // bitmap class unset.
    SetTextureBitmapClass(&CreateTextureBitmapOf<TTavolinTextureBitmap>);
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX.Loader", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.Imaging.Utility", &ImagingUtility::Initialize, &ImagingUtility::Finalize},
                      {"Tavolin.Imaging.Formats", &ImagingFormats::Initialize, &ImagingFormats::Finalize},
                      {"Tavolin.Imaging", &Imaging::Initialize, &Imaging::Finalize},
                      {"Tavolin.Imaging.DDS", &ImagingDDS::Initialize, &ImagingDDS::Finalize},
                      {"Tavolin.Imaging.TGA", &ImagingTGA::Initialize, &ImagingTGA::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.OBJ.Loader", &OBJLoader::Initialize, &OBJLoader::Finalize}});
}

void StopTestModules() {
    Fw::StopModules();
    // Cleared only after the modules have stopped, so their finalizers still run with the bitmap
    // class in place.
    Tavolin::SetTextureBitmapClass(nullptr);
}

}  // namespace TavolinTest
