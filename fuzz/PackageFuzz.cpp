// Asset packages read from a stream: any bytes load a package (its groups,
// assets, payloads and model definitions) or fail cleanly. Every payload of
// a loaded package is read and every texture decoded; a package that loads
// and saves loads again from what it saved, and holds what it held.

#include <cstdlib>

#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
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
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "tests/support/PackageHolding.h"

using namespace Tavolin;

// Runs once before the inputs. The modules started here stay up for the whole run, and each input
// then makes its own managers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    // Gives the library the function by which it makes bitmaps for textures, here of class
    // TTavolinTextureBitmap. Visit asks the texture assets for such bitmaps.
    SetTextureBitmapClass(&CreateTextureBitmapOf<TTavolinTextureBitmap>);
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.Imaging.Utility", &ImagingUtility::Initialize, &ImagingUtility::Finalize},
                      {"Tavolin.Imaging.Formats", &ImagingFormats::Initialize, &ImagingFormats::Finalize},
                      {"Tavolin.Imaging", &Imaging::Initialize, &Imaging::Finalize},
                      {"Tavolin.Imaging.DDS", &ImagingDDS::Initialize, &ImagingDDS::Finalize},
                      {"Tavolin.Imaging.TGA", &ImagingTGA::Initialize, &ImagingTGA::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize}});
    // The fuzzing engine has no closing hook, so the modules are stopped at exit. Exit handlers
    // run in reverse order with the destructors of statics, so statics finished before this
    // registration still exist when the modules stop.
    std::atexit([] { Fw::StopModules(); });
    return 0;
}

namespace {

// Reads every payload and decodes every texture below the groups.
void Visit(TTavolinAssetsGroupCollection* AGroups, int ADepth) {
    // Groups hold assets and assets hold groups, so the input decides how deep this recursion
    // goes. Depths 0 to 64 are visited and anything deeper is left, which bounds the stack.
    if (AGroups == nullptr || ADepth > 64) return;
    for (int i = 0; i < AGroups->Count(); ++i) {
        TTavolinAssetsGroup* group = AGroups->Items(i);
        for (TTavolinAsset* asset : group->Assets()) {
            if (auto* stream = dynamic_cast<TTavolinStreamAsset*>(asset)) {
                // Volatile forces the compiler to keep each read although the sum is not used; a
                // payload shorter than its stated size then shows under a memory sanitizer.
                volatile std::uint8_t sum = 0;
                const auto* bytes = stream->Stream()->Memory();
                for (std::int64_t b = 0; b < stream->Stream()->Size(); ++b) sum += bytes[b];
            }
            if (auto* texture = dynamic_cast<TTavolinTextureAsset*>(asset)) {
                // A payload that is no picture is ordinary input. The exception is dropped here,
                // for this texture alone, so that the remaining assets are still visited.
                try {
                    // A texture may give no bitmap at all, which is accepted; the size is checked
                    // just for one that exists.
                    if (Fw::TBitmap* bitmap = texture->Bitmap())
                        if (bitmap->Width() < 0 || bitmap->Height() < 0) TavolinFuzz::Fail("a texture of negative size");
                } catch (const Fw::Exception&) {
                }
            }
            // The result is not needed; the call is made so that the size calculation runs on
            // whatever was read.
            asset->GetSize();
            Visit(asset->SubGroups(), ADepth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The saved bytes and the description of the contents live outside the block below, so they
    // remain after the first manager and its package are destroyed. The second load can then lean
    // on nothing but the saved stream.
    Fw::TMemoryStream saved;
    std::string held;
    {
        Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("fuzz");
        try {
            // The stream gets its own copy of the input, as the fuzzer's buffer is const and
            // belongs to the fuzzer.
            Fw::TBytesStream in(std::vector<std::uint8_t>(data, data + size));
            package->LoadFromStream(in);
        } catch (const Fw::Exception&) {
            return 0;
        }
        // As read: decoding a texture fills in its extension from its name.
        held = TavolinTest::PackageHolding(package->Groups());
        Visit(package->Groups(), 0);
        package->Log();
        // A package that reads but cannot be saved is no failure. The promise checked further down
        // concerns packages that did save.
        try {
            package->SaveToStream(saved);
        } catch (const Fw::Exception&) {
            return 0;
        }
    }
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* again = manager->AddEmptyPackage("again");
    try {
        // Saving left the position behind the last byte written, so the stream is rewound before
        // it is read.
        saved.SetPosition(0);
        again->LoadFromStream(saved);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a package that loaded and saved does not load again", e.Message());
    }
    // Reached when both loads succeeded. The two descriptions are compared as whole strings, and
    // both go into the failure text so the difference can be found.
    if (const std::string heldAgain = TavolinTest::PackageHolding(again->Groups()); heldAgain != held)
        TavolinFuzz::Fail("a package that loaded and saved holds something else", held + "--- again:\n" + heldAgain);
    return 0;
}
