// brackenfel_datagen: writes the showcase's data, or fills its form.
//
//   brackenfel_datagen DIR
//       writes DIR/assets/: weapon-01.obj ... weapon-05.obj with their .mtl
//       files and pictures, the previews weapon1-prev.jpg ... weapon5-prev.jpg
//       (128x128) with PNG copies, and texture0.png (1024x1024);
//   brackenfel_datagen --fill-form TEMPLATE OUTPUT --data-dir DIR
//       writes OUTPUT: TEMPLATE with every "@@BASE64:<file>@@" replaced by
//       the Base64 of DIR/<file>.
//
// Everything written is the same, byte for byte, on every run. Exit code 0
// on success, 1 on a failure (with a message), 2 on wrong arguments.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataGen.Form.h"
#include "DataGen.Models.h"
#include "DataGen.Pictures.h"
#include "DataGen.Preview.h"

namespace fs = std::filesystem;
using namespace DataGen;

namespace {

constexpr int TextureSize = 256;
constexpr int PreviewSize = 128;
constexpr int PreviewQuality = 92;  // above 90: chroma at full resolution
constexpr int FloorSize = 1024;
constexpr int FloorCell = 16;

void WriteText(const fs::path& APath, const std::string& AText) {
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AText;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + APath.string());
}

void WriteData(const fs::path& ADir) {
    const fs::path assets = ADir / "assets";
    fs::create_directories(assets);
    const TPicture steel = BrushedSteel(TextureSize);
    const TPicture wood = WoodGrain(TextureSize);
    for (const TItemModel& model : ItemModels()) {
        const TPicture& texture = model.Surface == TSurface::Steel ? steel : wood;
        WriteText(assets / model.ObjName(), model.Mesh.ToOBJ(model.MtlName()));
        WriteText(assets / model.MtlName(), model.ToMTL());
        SavePNG(texture, (assets / model.TextureName()).string());
        const TPicture preview = RenderPreview(model, texture, PreviewSize);
        const std::string stem = "weapon" + std::to_string(model.Number) + "-prev";
        SaveJPEG(preview, (assets / (stem + ".jpg")).string(), PreviewQuality);
        SavePNG(preview, (assets / (stem + ".png")).string());
    }
    SavePNG(StoneChecker(FloorSize, FloorCell), (assets / "texture0.png").string());
}

void FillFormFile(const fs::path& ATemplate, const fs::path& AOutput, const fs::path& ADataDir) {
    std::ifstream in(ATemplate, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the template " + ATemplate.string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string filled = FillForm(text, ADataDir.string());
    // Written aside and renamed, so a failure leaves no half-written form.
    if (AOutput.has_parent_path()) fs::create_directories(AOutput.parent_path());
    fs::path temporary = AOutput;
    temporary += ".part";
    WriteText(temporary, filled);
    fs::rename(temporary, AOutput);
}

int Usage() {
    std::cerr << "usage: brackenfel_datagen DIR\n"
                 "       brackenfel_datagen --fill-form TEMPLATE OUTPUT --data-dir DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
            WriteData(args[0]);
            return 0;
        }
        if (args.size() == 5 && args[0] == "--fill-form" && args[3] == "--data-dir") {
            FillFormFile(args[1], args[2], args[4]);
            return 0;
        }
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "brackenfel_datagen: " << e.what() << "\n";
        return 1;
    }
}
