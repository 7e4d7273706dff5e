// Models whose meshes sit side by side under one parent and carry alike
// names: the ids the glTF reader gives them, and the names, sub-mesh lists
// and collections of the model control built from them, of its deep copy
// and after one mesh is freed, in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"
#include "lib/scene/Tavolin.Model.h"

namespace AlikeMeshesTestFile {

using namespace Tavolin;

namespace {

// Starts the modules for a scope. The tests declare it before the model, so the model, destroyed
// in reverse order, is gone before the modules stop.
struct TModules {
    TModules() { StartModules(); }
    ~TModules() { StopModules(); }
};

// A file of the test's own, removed again.
struct TTempFile {
    // The process id in the name keeps test runs going on at the same time from writing over each
    // other's files.
    explicit TTempFile(const std::string& AName, const std::string& AText)
        : Path(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + AName)) {
        // The unnamed stream is closed at the end of this statement, so the text is completely on
        // disk before a loader opens the file.
        std::ofstream(Path, std::ios::binary) << AText;
    }
    ~TTempFile() {
        // With an error code, remove reports a failure without throwing, which matters inside a
        // destructor; a file that is already gone does no harm.
        std::error_code ec;
        std::filesystem::remove(Path, ec);
    }
    std::filesystem::path Path;
};

// Nodes named alike, in the scene's order: three "Part" (the first with a
// child "Part"), "part", "Part_0", "#Part", one without a name and a "Part"
// whose mesh has two primitives; the meshes take the two materials in turn.
std::string AlikeDocument() {
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three indices are used and the fourth is padding: 36 bytes of positions plus 8 of indices
    // make the 44 bytes declared for the buffer, while the index view covers 6.
    const std::uint16_t indices[] = {0, 1, 2, 0};
    std::vector<std::uint8_t> bin(sizeof positions + sizeof indices);
    std::memcpy(bin.data(), positions, sizeof positions);
    // The indices follow straight after the positions, at byte 36, which must match the byteOffset
    // of the second buffer view below.
    std::memcpy(bin.data() + sizeof positions, indices, sizeof indices);
    std::string meshes;
    // Mesh i takes material i % 2. Mesh 8 gets a second primitive with the other material, so it
    // refers to 0 and then 1. All the primitives share the same two accessors, because just names
    // and materials matter here.
    for (int i = 0; i < 9; ++i) {
        const auto primitive = [](int AMaterial) {
            return R"({"attributes":{"POSITION":0},"indices":1,"material":)" + std::to_string(AMaterial) + "}";
        };
        meshes += (i == 0 ? "" : ",") + std::string(R"({"primitives":[)") + primitive(i % 2) +
                  (i == 8 ? "," + primitive((i + 1) % 2) : std::string()) + "]}";
    }
    // Node 7 is reached through the children of node 0 and is therefore left out of the scene's
    // own node list; listing it there too would give it two places in the tree.
    return R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data:application/octet-stream;base64,)" +
           Fw::TBase64Encoding::EncodeBytesToString(bin) +
           R"(","byteLength":44}],"bufferViews":[{"buffer":0,"byteLength":36},)"
           R"({"buffer":0,"byteOffset":36,"byteLength":6}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
           R"("materials":[{"name":"Red"},{"name":"Blue"}],"meshes":[)" +
           meshes +
           R"(],"nodes":[{"name":"Part","mesh":0,"children":[7]},{"name":"Part","mesh":1},{"name":"Part","mesh":2},)"
           R"({"name":"part","mesh":3},{"name":"Part_0","mesh":4},{"name":"#Part","mesh":5},{"name":"","mesh":6},)"
           R"({"name":"Part","mesh":7},{"name":"Part","mesh":8}],"scenes":[{"nodes":[0,1,2,3,4,5,6,8]}]})";
}

// Each definition's id, depth first, a child's after its parent's with "/".
void CollectIds(TTransformDef* ADef, const std::string& APrefix, std::vector<std::string>& AIds) {
    // A definition without children may have no list at all, which ends the recursion.
    if (ADef->Children() == nullptr) return;
    for (TTransformDef* child : *ADef->Children()) {
        AIds.push_back(APrefix + child->Id());
        CollectIds(child, APrefix + child->Id() + "/", AIds);
    }
}

// The material sources of a tree, each once, in the order a walk from the
// mesh meets them (the mesh first, then its sub-meshes in order).
void WalkSources(TTavolinMesh* AMesh, std::vector<Fw::TMaterialSource*>& ASources) {
    Fw::TMaterialSource* source = AMesh->MaterialSource();
    // A linear search keeps the order in which sources are first met. That order gives the numbers
    // in the expected texts, which a set sorted by address would change from run to run.
    if (source != nullptr && std::find(ASources.begin(), ASources.end(), source) == ASources.end())
        ASources.push_back(source);
    for (TTavolinMesh* sub : AMesh->Meshes()) WalkSources(sub, ASources);
}

// A source as its place in ASources ("-" for none).
std::string SourceText(const Fw::TMaterialSource* ASource, const std::vector<Fw::TMaterialSource*>& ASources) {
    // Only addresses are compared and no source is read, so the list may still hold entries whose
    // source has gone since it was gathered. A "?" stands for a source that was not in the tree at
    // that time.
    if (ASource == nullptr) return "-";
    const auto it = std::find(ASources.begin(), ASources.end(), ASource);
    return it == ASources.end() ? "?" : "#" + std::to_string(it - ASources.begin());
}

// One line per mesh of the tree, depth first, indented by depth: its name,
// qualified name and source, then what its collections list in order: the
// sub-meshes by display name (with "!" when an item is not the sub-mesh of
// the list at its place), the sources, the number of behaviours.
void Describe(TTavolinMesh* AMesh, const std::vector<Fw::TMaterialSource*>& ASources, const std::string& AIndent,
              std::string& AText) {
    AText += AIndent + AMesh->Name() + " [" + AMesh->QualifiedName() + "] " +
             SourceText(AMesh->MaterialSource(), ASources) + " meshes(";
    TTavolinMeshCollection* meshes = AMesh->MeshCollection();
    for (int i = 0; i < meshes->Count(); ++i) {
        // The size is checked before the index is used, so a collection longer than the sub-mesh
        // list yields "!" marks instead of a read past its end.
        const bool inPlace = static_cast<std::size_t>(i) < AMesh->Meshes().size() &&
                             meshes->Items(i)->Mesh() == AMesh->Meshes()[static_cast<std::size_t>(i)];
        AText += (i > 0 ? "," : "") + meshes->Items(i)->DisplayName() + (inPlace ? "" : "!");
    }
    AText += ") materials(";
    for (int i = 0; i < AMesh->Materials()->Count(); ++i)
        AText += (i > 0 ? "," : "") + SourceText(AMesh->Materials()->Items(i)->Material(), ASources);
    AText += ") behaviours(" + std::to_string(AMesh->Behaviours()->Count()) + ")\n";
    // The recursion follows the sub-mesh list and not the collection. A copy whose collections are
    // empty still gets a line for each mesh in its tree.
    for (TTavolinMesh* sub : AMesh->Meshes()) Describe(sub, ASources, AIndent + "  ", AText);
}

std::string Describe(TTavolinMesh* AMesh, const std::vector<Fw::TMaterialSource*>& ASources) {
    std::string text;
    Describe(AMesh, ASources, "", text);
    return text;
}

// The model's tree as built, as deep-copied, and after two of its meshes
// (given by their paths of sub-mesh indices; none for an empty path) were
// freed. The model's id, numbered by the loader, reads "<model>".
struct TTexts {
    // AfterSecondFreed shows the effect of both removals together, since the model is not rebuilt
    // between them.
    std::string Built, Copied, AfterFirstFreed, AfterSecondFreed;
};

// Each index picks a sub-mesh of the mesh reached so far, so {0, 1} is the second child of the
// first child. An index past the end gives null, and an empty path gives the starting mesh itself.
TTavolinMesh* MeshAt(TTavolinMesh* AMesh, const std::vector<std::size_t>& APath) {
    for (std::size_t i : APath) {
        if (i >= AMesh->Meshes().size()) return nullptr;
        AMesh = AMesh->Meshes()[i];
    }
    return AMesh;
}

TTexts DescribeModel(TTavolinModel* AModel, const std::vector<std::size_t>& AFirst,
                     const std::vector<std::size_t>& ASecond) {
    TTexts texts;
    std::vector<Fw::TMaterialSource*> sources;
    // Gathered once, before anything is copied or freed, so "#1" means the same source in all four
    // texts, and a copy that shares its sources shows the same numbers.
    WalkSources(AModel, sources);
    // Taken as a copy of the string, because the lambda below uses it after meshes have been
    // freed. Without a definition it stays empty and nothing is replaced.
    const std::string id = AModel->Def() != nullptr ? AModel->Def()->Id() : std::string();
    const auto describe = [&](TTavolinMesh* AMesh) {
        std::string text = Describe(AMesh, sources);
        // An empty id would be found at the same place again and again, so the check on id keeps
        // the loop from running for ever. Ids derived from the model's are covered too: the
        // unnamed node reads "<model>_Mesh_7".
        for (std::size_t at = text.find(id); !id.empty() && at != std::string::npos; at = text.find(id, at))
            text.replace(at, id.size(), "<model>");
        return text;
    };
    texts.Built = describe(AModel);
    {
        // The block confines the copy, so the steps that free meshes work on the original alone.
        // If the duplicate is not a model, Copied stays empty and the comparison in the test
        // fails.
        Fw::TObjectPtr<Fw::TComponent> copy(AModel->Duplicate(nullptr, false));
        if (auto* model = dynamic_cast<TTavolinModel*>(copy.get())) texts.Copied = describe(model);
    }
    // An empty path has to be caught here, since MeshAt would answer it with the model itself, and
    // that would then be freed.
    if (!AFirst.empty())
        if (TTavolinMesh* mesh = MeshAt(AModel, AFirst)) Fw::Free(mesh);
    texts.AfterFirstFreed = describe(AModel);
    // This path is looked up after the first mesh has gone, so its indices count the sub-meshes
    // that are left.
    if (!ASecond.empty())
        if (TTavolinMesh* mesh = MeshAt(AModel, ASecond)) Fw::Free(mesh);
    texts.AfterSecondFreed = describe(AModel);
    return texts;
}

}  // namespace

TEST(AlikeMeshes, GLTFNodesNamedAlikeKeepTheirIdsNamesAndCollections) {
    // Declared first and thus destroyed last, so the capture also spans the freeing of the model
    // and the stopping of the modules.
    Fw::Log::TCapture log;
    TModules modules;
    TTempFile file("alike.gltf", AlikeDocument());
    Fw::TObjectPtr<TTavolinModel> model(
        TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, file.Path.string(), {}));
    ASSERT_NE(model.get(), nullptr);
    auto* def = dynamic_cast<TModelDef*>(model->Def());
    ASSERT_NE(def, nullptr);

    // Ids: "_0" appended while the parent's tree holds the id, compared
    // without case, and also with "#" before a held id.
    std::vector<std::string> ids;
    CollectIds(def, "", ids);
    // The id of the node without a name is built from the model's id, which is not a constant, so
    // the expected text has to be put together here.
    const std::string unnamed = def->Id() + "_Mesh_7";
    // The suffix grows until the id is free. The node "Part_0" finds Part_0, Part_0_0 and,
    // ignoring case, part_0_0_0 taken, and ends as Part_0_0_0_0. "#Part" has to go one step
    // further, past "#" plus that id. The last "Part" may still use Part_0_0_0_0_0, as an id held
    // with "#" does not block the plain one. Its two primitives become two children, numbered _0
    // and _1.
    EXPECT_EQ(ids, (std::vector<std::string>{"Part", "Part/Part", "Part_0", "Part_0_0", "part_0_0_0", "Part_0_0_0_0",
                                             "#Part_0_0_0_0_0", unnamed, "Part_0_0_0_0_0",
                                             "Part_0_0_0_0_0/Part_0_0_0_0_0_0", "Part_0_0_0_0_0/Part_0_0_0_0_0_1"}));

    // {3} is the fourth sub-mesh, part_0_0_0, which has no children; {0} is the first Part, which
    // takes its own child along.
    const TTexts texts = DescribeModel(model.get(), {3}, {0});
    // A mesh lists the sources of its whole subtree: the first Part has #0 itself and #1 from its
    // child. The model and the node with two primitives have no source of their own and show "-".
    // The name replaces "#" by "_", while the qualified name keeps it.
    EXPECT_EQ(texts.Built,
              "<model> [<model>] - meshes(Part,Part_0,Part_0_0,part_0_0_0,Part_0_0_0_0,_Part_0_0_0_0_0,<model>_Mesh_7,Part_0_0_0_0_0) materials(#0,#1) behaviours(0)\n"
              "  Part [Part] #0 meshes(Part) materials(#0,#1) behaviours(0)\n"
              "    Part [Part] #1 meshes() materials(#1) behaviours(0)\n"
              "  Part_0 [Part_0] #1 meshes() materials(#1) behaviours(0)\n"
              "  Part_0_0 [Part_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "  part_0_0_0 [part_0_0_0] #1 meshes() materials(#1) behaviours(0)\n"
              "  Part_0_0_0_0 [Part_0_0_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "  _Part_0_0_0_0_0 [#Part_0_0_0_0_0] #1 meshes() materials(#1) behaviours(0)\n"
              "  <model>_Mesh_7 [<model>_Mesh_7] #0 meshes() materials(#0) behaviours(0)\n"
              "  Part_0_0_0_0_0 [Part_0_0_0_0_0] - meshes(Part_0_0_0_0_0_0,Part_0_0_0_0_0_1) materials(#0,#1) behaviours(0)\n"
              "    Part_0_0_0_0_0_0 [Part_0_0_0_0_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "    Part_0_0_0_0_0_1 [Part_0_0_0_0_0_1] #1 meshes() materials(#1) behaviours(0)\n");
    // The copy has the same tree, names and sources, but its collections are empty at each level.
    EXPECT_EQ(texts.Copied,
              "<model> [<model>] - meshes() materials() behaviours(0)\n"
              "  Part [Part] #0 meshes() materials() behaviours(0)\n"
              "    Part [Part] #1 meshes() materials() behaviours(0)\n"
              "  Part_0 [Part_0] #1 meshes() materials() behaviours(0)\n"
              "  Part_0_0 [Part_0_0] #0 meshes() materials() behaviours(0)\n"
              "  part_0_0_0 [part_0_0_0] #1 meshes() materials() behaviours(0)\n"
              "  Part_0_0_0_0 [Part_0_0_0_0] #0 meshes() materials() behaviours(0)\n"
              "  _Part_0_0_0_0_0 [#Part_0_0_0_0_0] #1 meshes() materials() behaviours(0)\n"
              "  <model>_Mesh_7 [<model>_Mesh_7] #0 meshes() materials() behaviours(0)\n"
              "  Part_0_0_0_0_0 [Part_0_0_0_0_0] - meshes() materials() behaviours(0)\n"
              "    Part_0_0_0_0_0_0 [Part_0_0_0_0_0_0] #0 meshes() materials() behaviours(0)\n"
              "    Part_0_0_0_0_0_1 [Part_0_0_0_0_0_1] #1 meshes() materials() behaviours(0)\n");
    // One entry is gone from the sub-mesh list and from the collection alike, so the later ones
    // move up together and no "!" appears. Both sources are still in use, so the model's materials
    // stay the same.
    EXPECT_EQ(texts.AfterFirstFreed,
              "<model> [<model>] - meshes(Part,Part_0,Part_0_0,Part_0_0_0_0,_Part_0_0_0_0_0,<model>_Mesh_7,Part_0_0_0_0_0) materials(#0,#1) behaviours(0)\n"
              "  Part [Part] #0 meshes(Part) materials(#0,#1) behaviours(0)\n"
              "    Part [Part] #1 meshes() materials(#1) behaviours(0)\n"
              "  Part_0 [Part_0] #1 meshes() materials(#1) behaviours(0)\n"
              "  Part_0_0 [Part_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "  Part_0_0_0_0 [Part_0_0_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "  _Part_0_0_0_0_0 [#Part_0_0_0_0_0] #1 meshes() materials(#1) behaviours(0)\n"
              "  <model>_Mesh_7 [<model>_Mesh_7] #0 meshes() materials(#0) behaviours(0)\n"
              "  Part_0_0_0_0_0 [Part_0_0_0_0_0] - meshes(Part_0_0_0_0_0_0,Part_0_0_0_0_0_1) materials(#0,#1) behaviours(0)\n"
              "    Part_0_0_0_0_0_0 [Part_0_0_0_0_0_0] #0 meshes() materials(#0) behaviours(0)\n"
              "    Part_0_0_0_0_0_1 [Part_0_0_0_0_0_1] #1 meshes() materials(#1) behaviours(0)\n");
    // Once the first Part is freed, the meshes that remain have no source any more, including
    // those that showed #1, and the material collections are empty with them.
    EXPECT_EQ(texts.AfterSecondFreed,
              "<model> [<model>] - meshes(Part_0,Part_0_0,Part_0_0_0_0,_Part_0_0_0_0_0,<model>_Mesh_7,Part_0_0_0_0_0) materials() behaviours(0)\n"
              "  Part_0 [Part_0] - meshes() materials() behaviours(0)\n"
              "  Part_0_0 [Part_0_0] - meshes() materials() behaviours(0)\n"
              "  Part_0_0_0_0 [Part_0_0_0_0] - meshes() materials() behaviours(0)\n"
              "  _Part_0_0_0_0_0 [#Part_0_0_0_0_0] - meshes() materials() behaviours(0)\n"
              "  <model>_Mesh_7 [<model>_Mesh_7] - meshes() materials() behaviours(0)\n"
              "  Part_0_0_0_0_0 [Part_0_0_0_0_0] - meshes(Part_0_0_0_0_0_0,Part_0_0_0_0_0_1) materials() behaviours(0)\n"
              "    Part_0_0_0_0_0_0 [Part_0_0_0_0_0_0] - meshes() materials() behaviours(0)\n"
              "    Part_0_0_0_0_0_1 [Part_0_0_0_0_0_1] - meshes() materials() behaviours(0)\n");
}

// OBJ groups named alike: the segments' meshes and their collections.
TEST(AlikeMeshes, OBJGroupsKeepTheirNamesAndCollections) {
    Fw::Log::TCapture log;
    TModules modules;
    TTempFile mtl("alike.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    // The file name carries the process id, so it is taken from the path instead of being written
    // as "alike.mtl". Both files lie in the same temporary folder, where the bare name can be
    // resolved.
    std::string text = "mtllib " + mtl.Path.filename().string() + "\n";
    const char* groups[] = {"Part", "Part", "part", "Part_1", "Part"};
    for (int k = 0; k < 5; ++k) {
        text += "v " + std::to_string(k) + " 0 0\nv " + std::to_string(k + 1) + " 0 0\nv " + std::to_string(k) +
                " 1 0\n";
        // Red goes to groups 0, 2 and 4 and blue to 1 and 3, so groups with the same name also
        // differ in material.
        text += std::string("g ") + groups[k] + "\nusemtl " + (k % 2 == 0 ? "red" : "blue") + "\n";
        // OBJ counts vertices from 1 through the whole file and not per group: group 0 uses 1 2 3
        // and group 4 uses 13 14 15.
        text += "f " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + " " +
                std::to_string(3 * k + 3) + "\n";
    }
    TTempFile file("alike.obj", text);
    Fw::TObjectPtr<TTavolinModel> model(
        TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, file.Path.string(), {}));
    ASSERT_NE(model.get(), nullptr);

    // (Freeing a group would take its segment's mesh out of the sub-mesh
    // list above it, as a mesh that loses a child leaves its parent's list.)
    const TTexts texts = DescribeModel(model.get(), {}, {});
    // Part has a source of its own, #0, ahead of #1 and #2, which the red and blue meshes share
    // with the parts below it. A source used more than once is listed once: red and its two
    // children give a single #1. The suffixes count on here, Part_1, part_2, Part_3, across the
    // difference in case.
    EXPECT_EQ(texts.Built,
              "<model> [<model>] - meshes(OBJ_1) materials(#0,#1,#2) behaviours(0)\n"
              "  OBJ_1 [OBJ_1] - meshes(Part,red,blue) materials(#0,#1,#2) behaviours(0)\n"
              "    Part [Part] #0 meshes(Part_1,part_2,Part_3) materials(#0,#1,#2) behaviours(0)\n"
              "      Part_1 [Part_1] #1 meshes(Part_1_1) materials(#1) behaviours(0)\n"
              "        Part_1_1 [Part_1_1] #1 meshes() materials(#1) behaviours(0)\n"
              "      part_2 [part_2] #2 meshes() materials(#2) behaviours(0)\n"
              "      Part_3 [Part_3] #2 meshes() materials(#2) behaviours(0)\n"
              "    red [red] #1 meshes(red_1,red_2) materials(#1) behaviours(0)\n"
              "      red_1 [red_1] #1 meshes() materials(#1) behaviours(0)\n"
              "      red_2 [red_2] #1 meshes() materials(#1) behaviours(0)\n"
              "    blue [blue] #2 meshes(blue_1) materials(#2) behaviours(0)\n"
              "      blue_1 [blue_1] #2 meshes() materials(#2) behaviours(0)\n");
    // As with the glTF model, names and sources carry over to the copy at each depth, and the
    // collections do not.
    EXPECT_EQ(texts.Copied,
              "<model> [<model>] - meshes() materials() behaviours(0)\n"
              "  OBJ_1 [OBJ_1] - meshes() materials() behaviours(0)\n"
              "    Part [Part] #0 meshes() materials() behaviours(0)\n"
              "      Part_1 [Part_1] #1 meshes() materials() behaviours(0)\n"
              "        Part_1_1 [Part_1_1] #1 meshes() materials() behaviours(0)\n"
              "      part_2 [part_2] #2 meshes() materials() behaviours(0)\n"
              "      Part_3 [Part_3] #2 meshes() materials() behaviours(0)\n"
              "    red [red] #1 meshes() materials() behaviours(0)\n"
              "      red_1 [red_1] #1 meshes() materials() behaviours(0)\n"
              "      red_2 [red_2] #1 meshes() materials() behaviours(0)\n"
              "    blue [blue] #2 meshes() materials() behaviours(0)\n"
              "      blue_1 [blue_1] #2 meshes() materials() behaviours(0)\n");
}

}  // namespace AlikeMeshesTestFile
