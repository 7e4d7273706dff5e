/*
 * Writes a one-triangle glTF document with its geometry inlined as base64, loads it and checks the
 * definition the control ends up with. The JSON's offsets and counts describe the byte buffer
 * built just before it, so the two must change together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Model.h"

// With the engine's modules started, a model control loads a ".gltf" file
// through the loader registry and keeps its definition.
TEST(EngineModel, ModelControlLoadsAGLTFDocument) {
    Fw::Log::TCapture log;
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    ASSERT_NE(Tavolin::TTavolinLoader::GetLoaderByExtension(".gltf"), nullptr);

    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three indices are used; the fourth only pads. The positions take 9 * 4 = 36 bytes and the
    // indices 4 * 2 = 8, so the buffer holds 44, while the second view starts at 36 and covers 6.
    const std::uint16_t indices[] = {0, 1, 2, 0};
    std::vector<std::uint8_t> bin(sizeof positions + sizeof indices);
    std::memcpy(bin.data(), positions, sizeof positions);
    std::memcpy(bin.data() + sizeof positions, indices, sizeof indices);
    const auto path = std::filesystem::temp_directory_path() / "engine-model-test.gltf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path) << R"({"buffers":[{"uri":"data:application/octet-stream;base64,)"
                        << Fw::TBase64Encoding::EncodeBytesToString(bin)
                        << R"("}],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
                           R"("nodes":[{"name":"tri","mesh":0}],"scenes":[{"nodes":[0]}]})";
    Fw::TObjectPtr<Tavolin::TTavolinModel> model(
        Tavolin::TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, path.string(), {}));
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    std::filesystem::remove(path);
    ASSERT_NE(model.get(), nullptr);
    Tavolin::TModelDef* def = Tavolin::LoaderModelServices().GetDefinition(model.get());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Id().rfind("GLTFModel", 0), 0u);
    ASSERT_EQ(def->ChildCount(), 1);
    EXPECT_EQ((*def->Children())[0]->Id(), "tri");
}
