// The OBJ and MTL reader and the loader, on files the tests write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>

#include "framework/core/RTTI.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace OBJReaderTestFile {

namespace {

using namespace Tavolin;
namespace fs = std::filesystem;

// Only exceptions derived from Fw::Exception become text; another exception type passes through
// and fails the test. The fixed text "(no exception)" stands for a normal return, and the tables
// below compare against it, so changing its wording means changing them too.
std::string Message(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

void WriteFile(const fs::path& APath, const std::string& AData) {
    // Binary mode keeps "\r\n" and lone "\r" as the tests wrote them, and truncation lets a loop
    // write the same name again for each case. The stream closes on return, so the data is on disk
    // before the reader opens the file.
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AData;
}

class OBJ : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep test processes that run side by side
        // out of each other's folders. The folder is emptied first, because a process id can come
        // round again and leave old files under the same name.
        FFolder = fs::temp_directory_path() / ("tavolin-obj-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
        FPrevious = fs::current_path();
        // The working folder belongs to the whole process, so the former one is kept and TearDown
        // must put it back, or the tests that follow would run in a folder that is gone.
        fs::current_path(FFolder);
    }
    void TearDown() override {
        // Leave the folder before deleting it. The error_code overload then keeps a failed removal
        // from throwing out of TearDown.
        fs::current_path(FPrevious);
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    // A model read from the text (as the file "m.obj" of the test folder).
    std::unique_ptr<TOBJModel> Read(const std::string& AText, TTavolinAssetsPackage* APackage = nullptr) {
        // The text goes through a memory stream, so "m.obj" need not exist on disk; its path gives
        // the reader a name for messages and a folder for the libraries beside it. The caller owns
        // the model. An exception from the read passes through and the half-read model is freed
        // with the pointer.
        auto model = std::make_unique<TOBJModel>(nullptr, APackage);
        Fw::TBytesStream stream(std::vector<std::uint8_t>(AText.begin(), AText.end()));
        model->LoadFromStream(stream, Path("m.obj"));
        return model;
    }
    // The message of the error, without the place it names (the file and
    // the line), which PlacedError keeps.
    std::string ReadError(const std::string& AText) {
        std::string message = PlacedError(AText);
        for (const std::string& place : {std::string(" (in \"") + Path("m.obj") + "\", line ",
                                         std::string(" (in \"") + Path("bad.mtl") + "\", line ",
                                         std::string(" (in \"") + Path("m.obj") + "\")"}) {
            const std::size_t at = message.rfind(place);
            if (at != std::string::npos && message.back() == ')') return message.substr(0, at);
        }
        return message;
    }
    std::string PlacedError(const std::string& AText) {
        return Message([&] { Read(AText); });
    }

    fs::path FFolder, FPrevious;
};

// The mesh of the root segment.
TMeshDef* RootMesh(TModelDef& AModel) {
    // Null when the model has no mesh list, an empty one, or a first entry of another type; tests
    // that go on to use the mesh assert on it first.
    return AModel.Meshes() != nullptr && AModel.Meshes()->Count() > 0 ? dynamic_cast<TMeshDef*>(AModel.Meshes()->Items(0))
                                                                       : nullptr;
}
TMeshDef* Child(TMeshDef* AMesh, int AIndex) {
    // A null mesh, a missing list and an index past the end all give null. Calls can therefore be
    // nested, as in Child(Child(m, 0), 0), and a loop can count upwards until null. AIndex must
    // not be negative.
    if (AMesh == nullptr || AMesh->Meshes() == nullptr || AIndex >= AMesh->Meshes()->Count()) return nullptr;
    return dynamic_cast<TMeshDef*>(AMesh->Meshes()->Items(AIndex));
}
int VertexCount(TMeshDef* AMesh) {
    // A mesh without a vertex buffer counts as 0, like one with an empty buffer, so a face of too
    // few corners can be tested without knowing which of the two the reader leaves.
    return AMesh != nullptr && AMesh->VertexSource() != nullptr ? AMesh->VertexSource()->Length() : 0;
}
int IndexCount(TMeshDef* AMesh) {
    return AMesh != nullptr && AMesh->IndexSource() != nullptr ? AMesh->IndexSource()->Length() : 0;
}

const char* const Square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST_F(OBJ, StatementTable) {
    struct Case {
        std::string Text;
        std::string Error;  // empty: read without error
        std::string Log;    // a debug-log line expected
    };
    // Some rows fix limits. 1e39 is refused because it exceeds the largest float, about 3.4e38. A
    // face index of 2147483648 still reads as a number, since one less is 2147483647, the largest
    // signed 32-bit value, and then fails as an index; 2147483649 fails as a number. Twelve
    // corners pass and thirteen do not. A tab separates the numbers of a "v" line but not the
    // corners of a face.
    const std::vector<Case> cases = {
        {"o thing\n", "", ""},
        {"mg 1 a\n", "merging groups (mg) not supported", ""},
        {"curv 0 1 1 2\n", "curves (curv) not supported", ""},
        {"curv2 1 2\n", "2D curves (curv2) not supported", ""},
        {"surf 0 1 0 1 1\n", "surfaces (surf) not supported", ""},
        {"parm u 0 1\n", "curves or surfaces (parm) not supported", ""},
        {"end\n", "statement end (end) not supported", ""},
        {"trim 0 1 1\n", "trimming not supported", ""},
        {"hole 0 1 1\n", "holes (hole) not supported", ""},
        {"scrv 0 1 1\n", "special curves (scrv) not supported", ""},
        {"sp 1 2\n", "special points (sp) not supported", ""},
        {"bevel on\n", "bevel interpolation (bevel) not supported", ""},
        {"c_interp on\n", "color interpolation (c_interp) not supported", ""},
        {"d_interp on\n", "dissolve interpolation (d_interp) not supported", ""},
        {"lod 1\n", "level of detail (lo) not supported", ""},
        {"shadow_obj a.obj\n", "step shadow casting (shadow_obj) not supported", ""},
        {"trace_obj a.obj\n", "ray tracing (trace_obj) not supported", ""},
        {"ctech cparm 1\n", "curve approximation technique (ctech) not supported", ""},
        {"stech cparma 1 1\n", "surface approximation technique (stech) not supported", ""},
        {"cstype bezier\n", "cubic bezier surfaces (cstype) not supported", ""},
        {"deg 3\n", "curves or surfaces (deg) not supported", ""},
        {"bmat u 1 0\n", "basis matrix for curves or surfaces (bmat) not supported", ""},
        {"step 1 1\n", "step size (step) not supported", ""},
        {"con 1 2\n", "Connect (con) not supported", ""},
        {"maplib a.map\n", "", "*.OBJ loading: maplib ignored"},
        {"usemap a\n", "", "*.OBJ loading: usemap ignored"},
        {std::string(Square) + "p 1 2\n", "", "points not supported for: p 1 2"},
        {std::string(Square) + "l 1 2 3\n", "", "lines not supported for: l 1 2 3"},
        {"X Unknown\n", "undefined data type \"x unknown\"", ""},
        {" v 1 2 3\n", "undefined data type \" v 1 2 3\"", ""},
        {"\tv 1 2 3\n", "undefined data type \"\\tv 1 2 3\"", ""},
        // Lines of blanks are blank lines, also inside a face run.
        {" \t \n", "", ""},
        {std::string(Square) + "f 1 2 3\n  \nf 1 3 4\n\t\n", "", ""},
        {"vp 0.5 0.5\n", "undefined data type \"vp 0.5 0.5\"", ""},
        // Dropped directly after a face, also when the face is the last one.
        {std::string(Square) + "f 1 2 3\nvp 0.5 0.5\n", "", ""},
        {std::string(Square) + "f 1 2 3\nvp 1\nvp 2\n", "undefined data type \"vp 2\"", ""},
        {std::string(Square) + "f 1 2 3\n# the end", "", ""},
        {"s off\ns 4\n", "", ""},
        {"s smooth\n", "'smooth' is not a valid integer value", ""},
        // Vertex data.
        {"v 1 2\n", "unexpected syntax in vertex data: v 1 2", ""},
        {"vn 1\n", "unexpected syntax in vertex data: vn 1", ""},
        {"vt\n", "unexpected syntax in vertex data: vt", ""},
        {"vt 0.5\n", "", ""},
        {"v nan 1 2\n", "unexpected syntax in vertex data: v nan 1 2", ""},
        {"v 1 -inf 2\n", "unexpected syntax in vertex data: v 1 -inf 2", ""},
        {"vn 1 2 1e39\n", "unexpected syntax in vertex data: vn 1 2 1e39", ""},
        {"VN 1\n", "", ""},
        // Faces.
        {std::string(Square) + "f 1 2 3 4 1 2 3 4 1 2 3 4\n", "", ""},
        {std::string(Square) + "f 1 2 3 4 1 2 3 4 1 2 3 4 1\n",
         "invalid polygon size 13 - max. vertex count of 12 per polygon exceeded", ""},
        {std::string(Square) + "f 1/1/1/1 2 3\n", "unsupported face parts size", ""},
        {std::string(Square) + "f 1 x 3\n", "'x' is not a valid integer value", ""},
        {std::string(Square) + "f 1 2 4294967297\n", "'4294967297' is not a valid integer value", ""},
        {std::string(Square) + "f 1 2 2147483649\n", "'2147483649' is not a valid integer value", ""},
        {std::string(Square) + "f 1 2 2147483648\n", "invalid index for vertex position coordinate", ""},
        {std::string(Square) + "f 1 2 1234567890123456789012\n",
         "'1234567890123456789012' is not a valid integer value", ""},
        {std::string(Square) + "f 0001 02 3 \n", "", ""},
        {std::string(Square) + "f 1/ 2 3\n", "'' is not a valid integer value", ""},
        {std::string(Square) + "f 1 2 3/1/\n", "'' is not a valid integer value", ""},
        {std::string(Square) + "f 1\t2 3 4\n", "'1\\t2' is not a valid integer value", ""},
        {"v 1 2 3x\n", "", ""},
        {"v 1\t2\v3 trailing words\n", "", ""},
        {std::string(Square) + "f -1 -2 -3\n", "invalid index for vertex position coordinate", ""},
        {std::string(Square) + "f 1 2 9\n", "invalid index for vertex position coordinate", ""},
    };
    for (const Case& c : cases) {
        // One capture for each case, made before the read, so that a line logged for an earlier
        // row cannot satisfy a later one.
        Fw::Log::TCapture log;
        // ReadError is used here because the rows list the message alone; the places are tested
        // further down.
        EXPECT_EQ(ReadError(c.Text), c.Error.empty() ? "(no exception)" : c.Error) << c.Text;
        if (!c.Log.empty()) {
            EXPECT_TRUE(log.Contains(c.Log)) << c.Text;
        }
    }
}

TEST_F(OBJ, FaceTable) {
    // A quad: triangles (0, 2, 1) and (0, 3, 2) of its corners, six vertices.
    auto model = Read(std::string(Square) + "f 1 2 3 4\n");
    TMeshDef* mesh = RootMesh(*model);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Id(), "OBJ_1");
    ASSERT_EQ(VertexCount(mesh), 6);
    ASSERT_EQ(IndexCount(mesh), 6);
    // The corners in index order: 0, 2, 1 and then 0, 3, 2, so each triangle runs against the
    // order the face was written in. With the square's corners this gives (0,0), (1,1), (1,0) and
    // (0,0), (0,1), (1,1).
    const TPoint3D expected[6] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        // Positions are looked up through the index buffer, so the check holds for the triangles
        // drawn and not for one particular order of the vertex buffer.
        const TPoint3D p = mesh->VertexSource()->Vertices(mesh->IndexSource()->Indices(i));
        EXPECT_EQ(p.X, expected[i].X) << i;
        EXPECT_EQ(p.Y, expected[i].Y) << i;
    }

    struct Case {
        std::string Face;
        int Vertices;
        bool Normals;   // the normal read (0, 0, 1 points away from the computed -z)
        bool TexCoord;  // (0.25, 0.75) read
    };
    // One texture coordinate and one normal, both reached as index 1; neither value is a default,
    // so a zero or a computed result cannot pass for a read one.
    const std::string data = std::string(Square) + "vt 0.25 0.75\nvn 0 0 -1\n";
    // A face of n corners gives n - 2 triangles with three vertices of their own each: 4 corners
    // give 6 vertices, 12 corners give 10 * 3 = 30. One or two corners give no triangle, but the
    // read succeeds and the root mesh is still there.
    const std::vector<Case> cases = {
        {"f 1 2 3", 3, false, false},
        {"f 1/1 2/1 3/1", 3, false, true},
        {"f 1//1 2//1 3//1", 3, true, false},
        {"f 1/1/1 2/1/1 3/1/1", 3, true, true},
        {"f 1 2 3 4 1 2 3 4 1 2 3 4", 30, false, false},
        {"f 1", 0, false, false},
        {"f 1 2", 0, false, false},
    };
    for (const Case& c : cases) {
        auto m = Read(data + c.Face + "\n");
        TMeshDef* r = RootMesh(*m);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(VertexCount(r), c.Vertices) << c.Face;
        // Without vertices there is no vertex 0 to look at.
        if (c.Vertices == 0) continue;
        const TPoint3D n = r->VertexSource()->Normals(0);
        if (c.Normals) {
            // A read normal must arrive exactly as written, so it is compared for equality; a
            // computed one is only held to length 1 along z, whichever way it points.
            EXPECT_EQ(n.Z, -1.0f) << c.Face;
        } else {
            EXPECT_NEAR(std::fabs(n.Z), 1.0f, 1e-5f) << c.Face;
        }
        const TPointF t = r->VertexSource()->TexCoord0(0);
        if (c.TexCoord) {
            EXPECT_EQ(t.X, 0.25f) << c.Face;
            EXPECT_EQ(t.Y, 0.75f) << c.Face;
        }
    }
    // A texture index beyond those read gives (0, 0).
    auto beyond = Read(data + "f 1/5 2/5 3/5\n");
    EXPECT_EQ(RootMesh(*beyond)->VertexSource()->TexCoord0(0).X, 0.0f);
}

TEST_F(OBJ, Segments) {
    // The first face comes before any group and stays in the root. The second "g a" opens a
    // segment below the first, "g my part.2 x" one whose id has "_" for the blanks and the dot,
    // and "usemtl nowhere" one named after the material. The root thus has three children: a,
    // my_part_2_x and nowhere.
    const std::string text = std::string(Square) +
                             "f 1 2 3\n"
                             "g a\nf 1 2 3\n"
                             "g a\nf 1 3 4\n"
                             "g my part.2 x\nf 1 2 3\n"
                             "usemtl nowhere\nf 2 3 4\n";
    auto model = Read(text);
    TMeshDef* root = RootMesh(*model);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(VertexCount(root), 3);
    ASSERT_EQ(root->Meshes()->Count(), 3);
    TMeshDef* a = Child(root, 0);
    EXPECT_EQ(a->Id(), "a");
    ASSERT_NE(Child(a, 0), nullptr);
    EXPECT_EQ(Child(a, 0)->Id(), "a_1");
    EXPECT_EQ(Child(root, 1)->Id(), "my_part_2_x");
    TMeshDef* nowhere = Child(root, 2);
    EXPECT_EQ(nowhere->Id(), "nowhere");
    ASSERT_NE(nowhere->Material(), nullptr);
    // No library defines "nowhere", so the segment's material refers to the model's default one.
    // The root was filled before any "usemtl" and has no material at all.
    EXPECT_EQ(nowhere->Material()->Id(), "obj_default_material");
    EXPECT_EQ(nowhere->Material()->Reference(), model->DefaultMaterial());
    EXPECT_EQ(root->Material(), nullptr);

    // A repeated name goes below the segment of that name that comes first
    // in the tree (names compared in lower case), even when a segment of
    // the name was made earlier further on.
    auto repeated = Read(std::string(Square) +
                         "g a\nf 1 2 3\n"
                         "g a_1\nf 1 2 3\n"  // root/a_1
                         "g a\nf 1 2 3\n"    // root/a/a_1, before root/a_1
                         "g A_1\nf 1 2 3\n"  // below root/a/a_1
                         "g b\nf 1 2 3\n"
                         "g B\nf 1 2 3\n"
                         "g b\nf 1 2 3\n");
    TMeshDef* top = RootMesh(*repeated);
    // Three children, not seven: a, a_1 and b. The other four statements repeat a name and land
    // deeper.
    ASSERT_EQ(top->Meshes()->Count(), 3);
    TMeshDef* first = Child(top, 0);
    ASSERT_NE(Child(first, 0), nullptr);
    EXPECT_EQ(Child(first, 0)->Id(), "a_1");
    ASSERT_NE(Child(Child(first, 0), 0), nullptr);
    // "g A_1" matches a_1 below a before it gets to the a_1 directly below the root. The new id
    // keeps the spelling of the statement and adds the number of the child, hence A_1_1.
    EXPECT_EQ(Child(Child(first, 0), 0)->Id(), "A_1_1");
    EXPECT_EQ(Child(top, 1)->Id(), "a_1");
    EXPECT_EQ(Child(top, 1)->Meshes(), nullptr);
    TMeshDef* b = Child(top, 2);
    // "g B" and the last "g b" both find the top-level b, since case is ignored and the id B_1 is
    // a different name from b. They become its first and second child, and the suffix counts them:
    // B_1, then b_2.
    ASSERT_EQ(b->Meshes()->Count(), 2);
    EXPECT_EQ(Child(b, 0)->Id(), "B_1");
    EXPECT_EQ(Child(b, 1)->Id(), "b_2");
    EXPECT_EQ(VertexCount(Child(b, 1)), 3);

    // Nesting ends at the depth model documents accept.
    std::string deep = Square;
    std::string name = "a";
    deep += "g a\n";
    // Each statement names the deepest segment so far and so adds one level below it: "g a" makes
    // a_1, "g a_1" makes a_1_1. The root and the 511 segments with 0 to 510 suffixes fill 512
    // levels; the last statement asks for one more, whose id has 511 suffixes. That is the value
    // name holds after the loop.
    for (int i = 0; i < 511; ++i) {
        deep += "g " + name + "\n";
        name += "_1";
    }
    EXPECT_EQ(ReadError(deep), "group nesting deeper than 512 levels: " + name);
}

TEST_F(OBJ, MaterialLibraries) {
    // Several spellings are mixed on purpose: numbers with a decimal comma, options with their
    // values before a picture's name, and a name that contains a blank.
    WriteFile(Path("lib.mtl"),
              "# materials\n"
              "newmtl plain\n"
              "Kd 0,5 0,25 1\n"
              "Ka 0.1 0.2 0.3\n"
              "Ns 12,5\n"
              "Sh 2\n"
              "Pr 0.25\nPm 0.75\n"
              "newmtl clear\n"
              "d 0\nTf 0.5 0.5 0.5\n"
              "newmtl textured\n"
              "map_Kd -s 1 1 1 -o 0 0 0 my wood.png\n"
              "map_Bump bumps.png\n");
    // The pictures must exist before the read, because without a package a picture that is not
    // found makes the read fail.
    Fw::TBitmap(2, 2).SaveToFile(Path("my wood.png"));
    Fw::TBitmap(2, 2).SaveToFile(Path("bumps.png"));
    // The library is named without ".mtl" and with a comment behind it, and still resolves to
    // lib.mtl.
    auto model = Read(std::string(Square) + "mtllib lib # materials\nusemtl textured\nf 1 2 3\nusemtl plain\nf 1 2 3\n");
    TMaterialDef* plain = model->GetMaterial("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Diffuse.R, 0.5f);
    EXPECT_EQ(plain->Diffuse.G, 0.25f);
    EXPECT_EQ(plain->Ambient.B, 0.3f);
    EXPECT_EQ(plain->SpecPow, 12.5f);
    EXPECT_EQ(plain->Kind, TMaterialDefKind::mkPhong);
    EXPECT_EQ(plain->Roughness, 0.25f);
    EXPECT_EQ(plain->Metallic, 0.75f);
    EXPECT_TRUE(plain->UseClipping);
    EXPECT_EQ(plain->Clipping.A, 0.0f);
    TMaterialDef* clear = model->GetMaterial("clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->UseClipping);
    EXPECT_EQ(clear->Clipping.R, 0.5f);
    EXPECT_EQ(clear->Kind, TMaterialDefKind::mkColor);
    TMaterialDef* textured = model->GetMaterial("textured");
    ASSERT_NE(textured, nullptr);
    ASSERT_NE(textured->Textures(), nullptr);
    ASSERT_EQ(textured->Textures()->Count(), 2);
    // Textures keep the order of the library's lines: the map_Kd picture is item 0 and the
    // map_Bump picture item 1. The second one makes the material a normal map.
    auto* wood = textured->Textures()->Items(0);
    EXPECT_EQ(wood->Channel, TColorChannelDef::Diffuse);
    ASSERT_NE(wood->AssetRef(), nullptr);
    EXPECT_EQ(wood->AssetRef()->OriginalFilename(), Path("my wood.png"));
    EXPECT_EQ(textured->Textures()->Items(1)->Channel, TColorChannelDef::Normal);
    EXPECT_EQ(textured->Kind, TMaterialDefKind::mkNormalMap);
    // The faces after "usemtl" refer to the material.
    EXPECT_EQ(Child(RootMesh(*model), 0)->Material()->Reference(), textured);

    struct Case {
        std::string Mtl;
        std::string Error;
    };
    // "(duplicate)" is a mark for this table, not a message: the read must fail, with whatever
    // text. The last row shows that a statement before the first "newmtl" is passed over, even one
    // whose values are no numbers.
    const std::vector<Case> cases = {
        {"newmtl\n", "unexpected syntax in material library: newmtl"},
        {"newmtl a\nnewmtl a\n", "(duplicate)"},
        {"newmtl a\nKd 1 1\n", "unexpected syntax in material library: Kd 1 1"},
        {"newmtl a\nNs\n", "unexpected syntax in material library: Ns"},
        {"newmtl a\nd x\n", "'x' is not a valid floating point value"},
        {"Kd x y z\nnewmtl a\n", "(no exception)"},
    };
    for (const Case& c : cases) {
        WriteFile(Path("bad.mtl"), c.Mtl);
        const std::string error = ReadError("mtllib bad.mtl\n");
        if (c.Error == "(duplicate)") {
            EXPECT_NE(error, "(no exception)") << c.Mtl;
        } else {
            EXPECT_EQ(error, c.Error) << c.Mtl;
        }
    }
    // A missing library is skipped.
    EXPECT_EQ(ReadError("mtllib none.mtl\n"), "(no exception)");
}

TEST_F(OBJ, ErrorsNameTheFileAndTheLineAndQuoteSafely) {
    const std::string obj = Path("m.obj");
    EXPECT_EQ(PlacedError("v 0 0 0\n\nvn 0 0\n"),
              "unexpected syntax in vertex data: vn 0 0 (in \"" + obj + "\", line 3)");
    EXPECT_EQ(PlacedError("v 1 2 3\r\n# x\r\nfoo\r\n"), "undefined data type \"foo\" (in \"" + obj + "\", line 3)");
    EXPECT_EQ(PlacedError(std::string(Square) + "f 1 2 9\n"),
              "invalid index for vertex position coordinate (in \"" + obj + "\", line 5)");
    // A binary file: its bytes are escaped and cut short.
    std::string binary = "\x7F" "ELF\x02\x01\x01";
    for (int i = 0; i < 300; ++i) binary += static_cast<char>(i * 37);
    const std::string message = PlacedError(binary);
    EXPECT_EQ(message.rfind("undefined data type \"\\x7Felf\\x02\\x01\\x01", 0), 0u) << message;
    // The limit covers the whole message, the path of the file included.
    EXPECT_LT(message.size(), 250u) << message;
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }))
        << message;
    EXPECT_NE(message.find("...\" (in \"" + obj + "\", line 1)"), std::string::npos) << message;
    // A missing library is no error, but the log says so.
    {
        Fw::Log::TCapture log;
        EXPECT_EQ(PlacedError("mtllib none.mtl\n"), "(no exception)");
        EXPECT_TRUE(log.Contains("<WARNING> material library \"" + Path("none.mtl") + "\" not found (in \"" + obj + "\")"));
    }
    // A library names itself and its own line.
    WriteFile(Path("bad.mtl"), "newmtl a\n\nKd 1 1\n");
    EXPECT_EQ(PlacedError("v 0 0 0\nmtllib bad.mtl\n"),
              "unexpected syntax in material library: Kd 1 1 (in \"" + Path("bad.mtl") + "\", line 3)");
}

// A face whose corner names a position the file does not give is found
// once the whole file is read (a face may name positions given below it),
// and the error names the line of the first such face in the file,
// whichever mesh is built first.
TEST_F(OBJ, IndexErrorsNameTheLineOfTheFirstBrokenFace) {
    const std::string obj = Path("m.obj");
    const struct {
        std::string Text;
        int Line;  // 0: read without error
    } cases[] = {
        {std::string(Square) + "f 1 2 9\n", 5},
        {std::string(Square) + "f 1 2 0\n", 5},
        {std::string(Square) + "f 1 2 -5\n", 5},
        {std::string(Square) + "# c\n\ng a\nf 1 2 3\ng b\nf 1 2 3 4\nf 4 3 2 1 5\nf 5 1 2\n", 11},
        // Faces of a group opened again go to a child segment, built after
        // the other group's; the first in the file is named.
        {std::string(Square) + "g a\nf 1 2 3\ng b\nf 1 2 7\ng a\nf 6 1 2\n", 8},
        {std::string(Square) + "g a\nf 1 2 3\ng b\nf 1 2 3\ng a\nf 6 1 2\n", 10},
        {std::string(Square) + "usemtl m\nf 1 2 3\nusemtl n\nf 4/1 3/1 2/1 1/1\nf 8//1 2//1 3//1\n", 9},
        {"v 0 0 0\r\nv 1 0 0\r\n\r\nv 1 1 0\r\nf 1 2 3\r\nf 1 2 4\r\n", 6},
        {"v 0 0 0\rv 1 0 0\rv 1 1 0\rf 3 2 1\rf 3 2 4\r", 5},
        // Faces naming positions given further down read; a face of fewer
        // than three corners gives no triangle and names none.
        {"f 1 2 3\n" + std::string(Square), 0},
        {std::string(Square) + "f 1 9\nf 1 2 3\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlacedError(c.Text), c.Line == 0 ? std::string("(no exception)")
                                                   : "invalid index for vertex position coordinate (in \"" + obj +
                                                         "\", line " + std::to_string(c.Line) + ")")
            << c.Text;
    }
    // A large file read on worker threads names the same line as one read
    // on one thread.
    struct TRestore {
        // WorkerThreads is static and would carry over into later tests. The destructor resets it
        // on every way out, a failed ASSERT included, which returns from the test at once.
        ~TRestore() { TOBJModel::WorkerThreads = 0; }
    } restore;
    std::string text;
    // 90000 positions, and 30000 faces that use three of their own each, so 90001 is the first
    // index out of range. The faces go round seven groups, which spreads them over many segments.
    for (int i = 0; i < 30000; ++i) text += Fw::Format("v %d 0 0\nv %d 1 0\nv %d 1 1\n", i, i, i);
    for (int i = 0; i < 30000; ++i) text += Fw::Format("g g%d\nf %d %d %d\n", i % 7, 3 * i + 1, 3 * i + 2, 3 * i + 3);
    // Both offsets are the start of a face line. A third of the way through, the text is still
    // among the positions, so the first one is the very first face; two thirds of the way lies
    // among the faces.
    const std::size_t third = text.find("\nf ", text.size() / 3) + 1, twoThirds = text.find("\nf ", text.size() * 2 / 3) + 1;
    // The later face goes in first, since inserting at the earlier place would shift the offset of
    // the later one.
    text.insert(twoThirds, "f 1 2 90001\n");
    text.insert(third, "f 90001 1 2\n");
    std::int64_t line = 1;
    // Line numbers start at 1, and each line feed before the earlier face adds one. The insertion
    // further on does not change this count.
    for (std::size_t i = 0; i < third; ++i) line += text[i] == '\n';
    for (int threads : {1, 3, 8}) {
        TOBJModel::WorkerThreads = threads;
        EXPECT_EQ(PlacedError(text), "invalid index for vertex position coordinate (in \"" + obj + "\", line " +
                                         std::to_string(line) + ")")
            << threads;
    }
}

TEST_F(OBJ, TextureKindsAndSharedAssetsWithoutPackage) {
    Fw::TBitmap(2, 2).SaveToFile(Path("t.png"));
    // The same picture serves two channels of one material and another material, which covers
    // sharing both within a material and across materials.
    WriteFile(Path("k.mtl"), "newmtl a\nmap_Kd t.png\nmap_Ks t.png\nnewmtl b\nmap_Kd t.png\n");
    auto model = Read("mtllib k.mtl\n");
    TMaterialDef* a = model->GetMaterial("a");
    TMaterialDef* b = model->GetMaterial("b");
    EXPECT_EQ(a->Kind, TMaterialDefKind::mkDefault);
    // One picture named three times: one asset, held by the model once.
    EXPECT_EQ(a->Textures()->Items(0)->AssetRef(), b->Textures()->Items(0)->AssetRef());
    EXPECT_EQ(a->Textures()->Items(1)->AssetRef(), b->Textures()->Items(0)->AssetRef());
    EXPECT_EQ(model->TextureAssets().size(), 1u);
    // Without a package a missing picture fails the read.
    WriteFile(Path("k.mtl"), "newmtl a\nmap_Kd gone.png\n");
    EXPECT_NE(ReadError("mtllib k.mtl\n"), "(no exception)");
}

// Coordinates read exactly as from_chars reads them, then rounded to float:
// the edge shapes of a plain decimal (lengths around the limits of exact
// quick reading, signs, points at either end, exponents, long fractions)
// and a sweep of generated values with 1 to 20 digits.
TEST_F(OBJ, CoordinatesReadExactlyAsFromChars) {
    // 9007199254740992 is 2^53 and the next integer has no double of its own. The two last words
    // lie just below the middle between 1 and the next float; the double nearest to them is
    // exactly that middle, and rounding it to float gives 1. A reader that rounds differently on
    // the way shows up here.
    std::vector<std::string> words = {"0", "-0", "-0.0", "5.", ".5", "-.5", "0.1", "0.3", "-1.000001",
                                      "123456.789012", "9007199254740992", "9007199254740993", "0.9007199254740993",
                                      "900719925474099.3", "1234567890123456789", "12345678901234567890",
                                      "0.0000000000000000000001", "0.00000000000000000000001", "1e5", "1.5E-3",
                                      "-2.5e+2", "3.4028234e38", "1e-50", "0000000000000000000001.5",
                                      "0.1000000000000000055511151231257827", "1.00000005960464477539062",
                                      "1.0000000596046447753906"};
    // A fixed start value gives the same words in each run, so a failure can be repeated.
    std::uint64_t seed = 12345;
    // A linear congruential generator modulo 2^64. Its low bits repeat after short periods, which
    // is why the callers shift them away before taking a remainder.
    const auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    for (int k = 0; k < 3000; ++k) {
        const int digits = 1 + static_cast<int>((next() >> 33) % 20);
        std::string w = (next() >> 40) % 2 ? "-" : "";
        // From 0 to digits: 0 puts the point in front of the first digit, and digits puts in none,
        // because the loop ends before it gets there. A point at the very end comes only from the
        // list above, as "5.".
        const int point = static_cast<int>((next() >> 33) % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) w += '.';
            w += static_cast<char>('0' + (next() >> 35) % 10);
        }
        words.push_back(w);
    }
    // Word k is coordinate k % 3 of vertex k / 3; the face "f i i i" puts
    // vertex i first in the buffer's row 3 (i - 1).
    while (words.size() % 3 != 0) words.push_back("1");
    std::string text;
    for (std::size_t i = 0; i < words.size(); i += 3)
        text += "v " + words[i] + " " + words[i + 1] + " " + words[i + 2] + "\n";
    for (std::size_t i = 1; i <= words.size() / 3; ++i) text += Fw::Format("f %d %d %d\n", i, i, i);
    auto model = Read(text);
    TMeshDef* mesh = RootMesh(*model);
    // A face with three equal corners still gives three vertices, so there are as many vertices as
    // words.
    ASSERT_EQ(VertexCount(mesh), static_cast<int>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        double d = 0.0;
        const std::string& w = words[i];
        const auto r = std::from_chars(w.data(), w.data() + w.size(), d);
        // The reference must have used the whole word, or the comparison would be with the value
        // of a part of it.
        ASSERT_TRUE(r.ec == std::errc() && r.ptr == w.data() + w.size()) << w;
        // Integer division gives the row: word 7 belongs to vertex 2, whose face starts at row 7 /
        // 3 * 3 = 6, and the remainder 1 selects Y.
        const TPoint3D p = mesh->VertexSource()->Vertices(static_cast<std::int32_t>(i / 3 * 3));
        const float got = i % 3 == 0 ? p.X : i % 3 == 1 ? p.Y : p.Z;
        // Comparing bits tells -0 from 0, which == would treat as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(static_cast<float>(d))) << w;
    }
}

TEST_F(OBJ, MixedNormals) {
    // A flat quad with normals, then one without: the second gets computed
    // unit normals perpendicular to its plane (z = 0).
    auto model = Read(std::string(Square) + "v 2 0 0\nv 2 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\nf 2 5 6 3\n");
    TMeshDef* mesh = RootMesh(*model);
    // Two quads of six vertices each: rows 0 to 5 have the normal from the file, rows 6 to 11 a
    // computed one.
    ASSERT_EQ(VertexCount(mesh), 12);
    for (int i = 0; i < 12; ++i) {
        const TPoint3D n = mesh->VertexSource()->Normals(i);
        EXPECT_NEAR(std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z), 1.0f, 1e-5f) << i;
        EXPECT_NEAR(std::fabs(n.Z), 1.0f, 1e-5f) << i;
    }
    // Read normals stay as written.
    EXPECT_EQ(mesh->VertexSource()->Normals(0).Z, 1.0f);
}

// The mesh buffers filled straight from the faces equal those made through
// the cache's vertex records and the loaders' shared mesh routine.
TEST_F(OBJ, BuffersEqualThoseMadeFromVertexRecords) {
    const std::vector<std::string> faces = {
        "f 1/1/1 2/2/1 3/3/1 4/4/1\nf 2/9/1 5/1/1 6/2/1\n",  // normals throughout, a texture index beyond
        "f 1 2 3 4\nf 2 5 6\n",                              // nothing but positions
        "f 1/1 2/2 3/3\nf 1/4 3/3 4/2 6/1 5/2\n",            // texture coordinates, computed normals
    };
    // The last position has z = 0.5, so the faces on it are not flat and their computed normals
    // differ from triangle to triangle.
    const std::string data = std::string(Square) + "v 2 0 0\nv 2 1 0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";
    for (const std::string& f : faces) {
        auto model = Read(data + f);
        TMeshDef* direct = RootMesh(*model);
        ASSERT_NE(direct, nullptr);

        // The same values as in data, added by hand in the same order. The two must be changed
        // together, since the faces refer to both by index.
        TOBJCache cache;
        for (TPoint3D p : {TPoint3D{0, 0, 0}, TPoint3D{1, 0, 0}, TPoint3D{1, 1, 0}, TPoint3D{0, 1, 0},
                           TPoint3D{2, 0, 0}, TPoint3D{2, 1, 0.5f}})
            cache.AddPositionSource(p);
        for (TPointF t : {TPointF{0, 0}, TPointF{1, 0}, TPointF{1, 1}, TPointF{0, 1}}) cache.AddTextureSource(0, t, false);
        cache.AddNormalSource(TPoint3D{0, 0, 1});
        TOBJSegment segment(nullptr, "OBJ_1");
        std::size_t pos = 0;
        while (pos < f.size()) {
            const std::size_t end = f.find('\n', pos);
            TOBJPolygonID polygon;
            // Drops the "f " and the line feed and adds a blank, so that the last corner ends like
            // the others and the loop needs no special case.
            std::string line = f.substr(pos + 2, end - pos - 2) + " ";
            for (std::size_t a = 0, b; (b = line.find(' ', a)) != std::string::npos; a = b + 1) {
                const std::string corner = line.substr(a, b - a);
                TOBJVertexID& v = polygon.Vertices[polygon.Count++];
                // Indexes in the file start at 1, those in the cache at 0, and -1 marks a part
                // that is not given. std::stoi stops at the slash, so "2/9/1" becomes position 1,
                // texture 8 and normal 0.
                v.Position = std::stoi(corner) - 1;
                const std::size_t s1 = corner.find('/');
                v.UVCoords = s1 == std::string::npos ? -1 : std::stoi(corner.substr(s1 + 1)) - 1;
                const std::size_t s2 = s1 == std::string::npos ? s1 : corner.find('/', s1 + 1);
                v.Normal = s2 == std::string::npos ? -1 : std::stoi(corner.substr(s2 + 1)) - 1;
            }
            segment.AddPolygon(polygon);
            pos = end + 1;
        }
        std::vector<TVertexData> vertices;
        std::vector<TTriangleIndex> indices;
        int offset = 0;
        // Each call returns the offset for the next polygon, while the vertices and indices of all
        // of them gather in the same two vectors.
        for (int i = 0; i < segment.FaceVertices().Count; ++i)
            offset = cache.AddPolygon(offset, segment.FaceVertices().Corners(i), segment.FaceVertices().CornerCount(i),
                                      vertices, indices);
        // The first vertex speaks for all of them, which works because the faces within one text
        // all give the same parts. The flags must be set before the cache is handed to
        // LoadDefFromData.
        cache.NormalsAvailable = !vertices[0].Flags.Contains(TVertexDataFlag::CalcNormals);
        cache.TangentsAvailable = false;
        cache.TexCoordsAvailable = !vertices[0].Flags.Contains(TVertexDataFlag::CalcTexCoords);
        TMeshDef records(nullptr);
        TTavolinLoader::LoadDefFromData(&records, &cache, vertices, indices);

        // Format and size are asserted first, because memcmp reads as many bytes from both buffers
        // as the second one holds.
        ASSERT_EQ(direct->VertexSource()->Format(), records.VertexSource()->Format()) << f;
        ASSERT_EQ(direct->VertexSource()->Size(), records.VertexSource()->Size()) << f;
        EXPECT_EQ(std::memcmp(direct->VertexSource()->Buffer(), records.VertexSource()->Buffer(),
                              records.VertexSource()->Size()), 0)
            << f;
        ASSERT_EQ(direct->IndexSource()->Size(), records.IndexSource()->Size()) << f;
        EXPECT_EQ(std::memcmp(direct->IndexSource()->Buffer(), records.IndexSource()->Buffer(),
                              records.IndexSource()->Size()), 0)
            << f;
    }
}

// A torus of AU x AV quads with positions, texture coordinates and normals.
std::string Torus(int AU, int AV, double AR, double Ar) {
    std::string s = "# torus\n";
    char line[160];
    for (int i = 0; i < AU; ++i)
        for (int j = 0; j < AV; ++j) {
            // The outer loop goes round the ring and the inner one round the tube, so point (i, j)
            // is number i * AV + j + 1. Each point writes one "v", one "vt" and one "vn", so a
            // face can use one number for all three.
            const double u = 2 * std::numbers::pi * i / AU, v = 2 * std::numbers::pi * j / AV;
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", (AR + Ar * std::cos(v)) * std::cos(u),
                          (AR + Ar * std::cos(v)) * std::sin(u), Ar * std::sin(v));
            s += line;
            std::snprintf(line, sizeof line, "vt %.6f %.6f\n", static_cast<double>(i) / AU, static_cast<double>(j) / AV);
            s += line;
            std::snprintf(line, sizeof line, "vn %.6f %.6f %.6f\n", std::cos(v) * std::cos(u), std::cos(v) * std::sin(u),
                          std::sin(v));
            s += line;
        }
    for (int i = 0; i < AU; ++i)
        for (int j = 0; j < AV; ++j) {
            // The remainders close the surface at both seams. For 200 x 100 quads the last one, i
            // = 199 and j = 99, gives a = 20000, b = 100, c = 1 and d = 19901.
            const int a = i * AV + j + 1, b = ((i + 1) % AU) * AV + j + 1, c = ((i + 1) % AU) * AV + (j + 1) % AV + 1,
                      d = i * AV + (j + 1) % AV + 1;
            std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c, d, d, d);
            s += line;
        }
    return s;
}

TEST_F(OBJ, GeneratedTorusAndItsCRLFCopy) {
    const std::string text = Torus(200, 100, 3.0, 1.0);
    auto model = Read(text);
    TMeshDef* mesh = RootMesh(*model);
    // Two triangles per quad and no vertex shared between triangles, so indices and vertices both
    // come to 120000.
    ASSERT_EQ(IndexCount(mesh), 200 * 100 * 2 * 3);
    ASSERT_EQ(VertexCount(mesh), 200 * 100 * 6);
    const TBoundingBox box = mesh->GetBoundingBox();
    // Analytic extent: x, y within R + r (reached at u = 0), z within r.
    EXPECT_NEAR(box.Right, 4.0f, 1e-5f);
    // The extremes fall on sampled points: x = -4 at i = 100, j = 0, and z = 1 and -1 at j = 25
    // and j = 75.
    EXPECT_NEAR(box.Left, -4.0f, 1e-5f);
    EXPECT_NEAR(box.Far, 1.0f, 1e-3f);
    EXPECT_NEAR(box.Near, -1.0f, 1e-3f);

    // Starts with the UTF-8 byte order mark. Neither the mark nor the "\r" before each line feed
    // may change what is read.
    std::string crlf = "\xEF\xBB\xBF";
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto copy = Read(crlf);
    TMeshDef* other = RootMesh(*copy);
    ASSERT_EQ(VertexCount(other), VertexCount(mesh));
    // 997 leaves a remainder of 1 when divided by 6, so the samples move through all six vertex
    // places of a quad.
    for (int i = 0; i < VertexCount(mesh); i += 997) {
        EXPECT_EQ(other->VertexSource()->Vertices(i).X, mesh->VertexSource()->Vertices(i).X);
        EXPECT_EQ(other->VertexSource()->Normals(i).Z, mesh->VertexSource()->Normals(i).Z);
    }
}

}  // namespace

// Texts read on worker threads in many pieces give the model a
// single-threaded read gives: the same buffers in every segment's mesh for
// LF, CR LF and CR line ends, from memory and from a file, with groups,
// smoothing, dropped and logged statements, faces without normals and
// multi-byte comments spread through the text; and the same first error
// when a text holds broken statements.
TEST_F(OBJ, WorkerThreadsReadAsOneThread) {
    struct TRestore {
        ~TRestore() { TOBJModel::WorkerThreads = 0; }
    } restore;
    Fw::Log::TCapture log;
    const std::string torus = Torus(120, 80, 3.0, 1.0);
    std::string text;
    int lineNo = 0;
    for (std::size_t pos = 0; pos < torus.size();) {
        const std::size_t end = torus.find('\n', pos) + 1;
        const std::string line = torus.substr(pos, end - pos);
        pos = end;
        ++lineNo;
        // lineNo counts the lines of the torus, not of the text being built. The distances between
        // insertions are different primes, so the extra statements fall in changing combinations
        // and not at the same places.
        if (line[0] == 'f' && lineNo % 1009 == 0) {
            // A face without normals, then a statement the face run drops.
            text += "f 1/1 2/2 3/3\nvp 0.5 0.5\n";
        }
        text += line;
        // Characters of two, three and four bytes, so that a cut between pieces may fall near or
        // inside one.
        if (lineNo % 997 == 0) text += "# \xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E comment\n\n";
        if (line[0] == 'f' && lineNo % 3001 == 0) text += "g part\ns " + std::to_string(lineNo) + "\n";
        if (line[0] == 'v' && lineNo % 2003 == 0) text += "VN 1 2 3\np 1\nl 1 2\n";
    }
    text += "g last\nusemtl none\nf 1/1/1 2/2/2 3/3/3 4/4/4\n";
    std::string crlf, cr;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    // Every mesh's buffers, depth first.
    const std::function<std::string(TMeshDef*)> bytes = [&](TMeshDef* AMesh) {
        std::string r;
        if (AMesh == nullptr) return r;
        r += AMesh->Id() + ":";
        if (const auto* v = AMesh->VertexSource())
            r.append(static_cast<const char*>(v->Buffer()), static_cast<std::size_t>(v->Length()) * v->VertexSize());
        if (const auto* i = AMesh->IndexSource(); i != nullptr && i->Length() > 0)
            r.append(static_cast<const char*>(i->Buffer()), static_cast<std::size_t>(i->Size()));
        for (int k = 0; Child(AMesh, k) != nullptr; ++k) r += bytes(Child(AMesh, k));
        return r;
    };
    for (const std::string* t : {&text, &crlf, &cr}) {
        TOBJModel::WorkerThreads = 1;
        auto one = Read(*t);
        const std::string expected = bytes(RootMesh(*one));
        // Makes sure the reference has the children part, last and none, so that the comparison
        // covers more than the root.
        ASSERT_NE(Child(RootMesh(*one), 2), nullptr);
        // The file is needed only for LoadFromFile; the reads from memory use the name alone.
        WriteFile(Path("m.obj"), *t);
        for (int threads : {2, 16}) {
            TOBJModel::WorkerThreads = threads;
            auto many = Read(*t);
            EXPECT_EQ(bytes(RootMesh(*many)), expected) << threads;
        }
        TOBJModel::WorkerThreads = 5;
        auto fromFile = std::make_unique<TOBJModel>(nullptr, nullptr);
        fromFile->LoadFromFile(Path("m.obj"));
        EXPECT_EQ(bytes(RootMesh(*fromFile)), expected);
    }
    // The first broken statement in line order raises, wherever the others lie.
    const std::string badFace = "f 1/1/1 x/2/2 3/3/3\n", badVertex = "v 1 nan 2\n", unknown = "vp 1 2\n";
    for (const auto& [first, second] :
         {std::pair{badFace, badVertex}, std::pair{badVertex, badFace}, std::pair{unknown, badFace}}) {
        std::string broken = text;
        // The later statement goes in first, so the earlier place is found in a text that already
        // holds both ends. Three quarters of the way lies behind one third in any case, so first
        // comes first in line order.
        broken.insert(broken.find('\n', broken.size() * 3 / 4) + 1, second);
        broken.insert(broken.find("\nv", broken.size() / 3) + 1, first);
        TOBJModel::WorkerThreads = 1;
        const std::string expected = PlacedError(broken);
        // Without this check two reads that both report no error would count as equal.
        EXPECT_NE(expected.find(", line "), std::string::npos) << expected;
        for (int threads : {3, 8}) {
            TOBJModel::WorkerThreads = threads;
            EXPECT_EQ(PlacedError(broken), expected) << threads;
        }
    }
}

// A stray UTF-8 continuation byte where a range of the side-by-side UTF-8
// check begins still sends the text through the decoder (the group name
// holds U+FFFD then, three bytes, so its mesh id has three "_").
TEST_F(OBJ, StrayContinuationByteAtARangeStart) {
    struct TRestore {
        ~TRestore() { TOBJModel::WorkerThreads = 0; }
    } restore;
    const std::string torus = Torus(100, 100, 3.0, 1.0);
    // The start of the first face line. The group inserted here takes all the faces and becomes
    // the root's first child.
    const std::size_t split = torus.find("\nf ") + 1;
    // 16 threads check texts of this size in ranges of 64 KiB at least (16 *
    // 32 at most).
    const int threads = 16;
    // Each step moves the stray byte on by one, but the start of range k only by k / parts, which
    // is less than one, so the byte catches up with a range start. The 2 is "#" and the line feed,
    // the 6 the length of the group line, and the 3 the place of the byte within it.
    for (std::size_t pad = 0; pad < 1000000; ++pad) {
        const std::size_t size = torus.size() + pad + 2 + 6, at = split + pad + 2 + 3;
        const std::size_t parts = std::min<std::size_t>(threads * 32, size >> 16);
        bool atStart = false;
        // Works out the range starts as the reader's check does; the two must agree, or the byte
        // no longer lies where the test wants it. k starts at 1 because range 0 begins with the
        // text itself.
        for (std::size_t k = 1; k < parts; ++k) atStart = atStart || size * k / parts == at;
        if (!atStart) continue;
        const std::string text =
            torus.substr(0, split) + "#" + std::string(pad, 'x') + "\n" + "g a\x80" "b\n" + torus.substr(split);
        ASSERT_EQ(text.size(), size);
        ASSERT_EQ(text[at], '\x80');
        TOBJModel::WorkerThreads = 1;
        auto one = Read(text);
        ASSERT_EQ(Child(RootMesh(*one), 0)->Id(), "a___b");
        TOBJModel::WorkerThreads = threads;
        auto many = Read(text);
        EXPECT_EQ(Child(RootMesh(*many), 0)->Id(), "a___b");
        return;
    }
    // Fails when the search finds no place, since the test would otherwise pass without having
    // read anything.
    FAIL() << "no padding puts the byte at a range start";
}

}  // namespace OBJReaderTestFile
