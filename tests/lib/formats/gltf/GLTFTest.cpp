// The glTF reader: buffers in their three forms, interleaved views, meshes,
// node transformations, materials, skins, animations, the loader, and a
// table of broken and hostile documents.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Format.h"
#include "support/AllocationPeak.h"
#include "support/ExceptionMessage.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/definitions/Tavolin.WorkParts.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

using namespace Tavolin;
namespace fs = std::filesystem;

namespace {

// A binary buffer built piece by piece, each piece 4-byte aligned.
struct TBin {
    // Offsets returned by Add remain correct as the buffer grows, because later pieces are
    // appended behind the earlier ones and do not move them. The size is the exact end of the last
    // piece, so it can serve as the buffer's byteLength.
    std::vector<std::uint8_t> Bytes;

    // Pads the end of the buffer with zeros to a multiple of four, appends the raw bytes of
    // AValues and returns the offset where they begin. After three single bytes the size is 3, so
    // the next call adds one zero and returns 4. The padding comes before a piece and not after
    // it, so the last piece may end on an odd length.
    template <class T>
    std::size_t Add(const std::vector<T>& AValues) {
        while (Bytes.size() % 4 != 0) Bytes.push_back(0);
        // The offset has to be taken after the padding and before the resize; earlier it would
        // point at the padding, later at the end of the new piece.
        const std::size_t at = Bytes.size();
        Bytes.resize(at + AValues.size() * sizeof(T));
        // An empty vector may return a null pointer from data(), and memcpy must not be given one
        // even for a length of zero.
        if (!AValues.empty()) std::memcpy(Bytes.data() + at, AValues.data(), AValues.size() * sizeof(T));
        return at;
    }
    std::string Base64() const { return Fw::TBase64Encoding::EncodeBytesToString(Bytes); }
};

// A folder for one test, made on construction and removed with its contents on destruction. A
// failed assertion that returns early from the test still runs the destructor, so the files do not
// pile up.
class TempDir {
public:
    TempDir() {
        // The process number keeps test programs that run side by side apart, and the counter does
        // the same for several folders within one process.
        FPath = fs::temp_directory_path() / Fw::Format("gltf-test-%d-%d", static_cast<int>(::getpid()), ++Counter());
        // A process number can come round again, so a folder left behind by an earlier run that
        // ended abruptly is cleared before use.
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TempDir() {
        // With an error_code the removal reports failure through ec in place of throwing; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    std::string File(const std::string& AName) const { return (FPath / AName).string(); }
    // Makes the folders on the way to the file first, so a name such as
    // "assets/x/deep/er/wood.png" needs no preparation. The stream is a temporary that closes at
    // the end of its statement, so the file is complete on disk when Write returns and a load can
    // follow at once.
    void Write(const std::string& AName, const std::string& AText) const {
        fs::create_directories((FPath / AName).parent_path());
        std::ofstream(FPath / AName, std::ios::binary) << AText;
    }
    // The string is built from a pair of iterators and so has a length of its own: zero bytes in
    // binary data are written like the others and do not end the text.
    void Write(const std::string& AName, const std::vector<std::uint8_t>& ABytes) const {
        Write(AName, std::string(ABytes.begin(), ABytes.end()));
    }
    const fs::path& Path() const { return FPath; }

private:
    // The static lives inside the function and is shared by all TempDir objects of the process; it
    // is returned by reference so that the constructor can raise it. The first folder gets number
    // 1.
    static int& Counter() {
        static int c = 0;
        return c;
    }
    fs::path FPath;
};

// A quad of two triangles: positions, normals, texture coordinates and 16-bit
// indices; views 0 .. 3, accessors 0 .. 3.
struct TQuad {
    // Layout of the buffer: positions at 0 (48 bytes), normals at 48 (48 bytes), texture
    // coordinates at 96 (32 bytes), indices at 128 (12 bytes), 140 bytes in all. Each piece ends
    // on a multiple of four, so no padding comes between them.
    TBin Bin;
    // Both texts are complete JSON arrays with their brackets. Tests that need more views or
    // accessors insert them at size() - 1, just before the closing bracket, and the first one
    // added there gets number 4.
    std::string Views, Accessors;
    // Corners run counter-clockwise seen from +Z, and the two triangles (0, 1, 2) and (0, 2, 3)
    // share the diagonal from corner 0 to corner 2. The offsets from Bin.Add go straight into the
    // views, so the order of these calls fixes the numbering the accessors rely on.
    TQuad() {
        const std::size_t p = Bin.Add(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        const std::size_t n = Bin.Add(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
        const std::size_t t = Bin.Add(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1});
        const std::size_t i = Bin.Add(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3});
        Views = Fw::Format(
            R"([{"buffer":0,"byteOffset":%d,"byteLength":48},{"buffer":0,"byteOffset":%d,"byteLength":48},)"
            R"({"buffer":0,"byteOffset":%d,"byteLength":32},{"buffer":0,"byteOffset":%d,"byteLength":12}])",
            p, n, t, i);
        // In glTF, component type 5126 is a 32-bit float and 5123 an unsigned 16-bit integer. The
        // counts are elements and not numbers: four VEC3 make the 48 bytes of their view.
        Accessors =
            R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
            R"({"bufferView":1,"componentType":5126,"count":4,"type":"VEC3"},)"
            R"({"bufferView":2,"componentType":5126,"count":4,"type":"VEC2"},)"
            R"({"bufferView":3,"componentType":5123,"count":6,"type":"SCALAR"}])";
    }
    // ABuffer is what stands between the brackets of "buffers", so it may hold several objects
    // separated by commas. ARest goes in behind "scenes" inside the root object and therefore has
    // to begin with a comma of its own. The node's translation (1, 2, 3) and the material "red"
    // are what ExpectQuad looks for.
    std::string Document(const std::string& ABuffer, const std::string& ARest = {}) const {
        return Fw::Format(
            R"({"asset":{"version":"2.0"},"buffers":[%s],"bufferViews":%s,"accessors":%s,)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":0}]}],)"
            R"("materials":[{"name":"red","pbrMetallicRoughness":{"baseColorFactor":[1,0,0]}}],)"
            R"("nodes":[{"name":"quad","mesh":0,"translation":[1,2,3]}],"scenes":[{"nodes":[0]}]%s})",
            ABuffer, Views, Accessors, ARest);
    }
};

// One primitive named "grid" read from the caller's buffer: positions,
// normals, texture coordinates and 32-bit indices, in that order.
struct TGridPrimitive {
    TBin Bin;
    std::string Document;
    // Takes the vertex count from the positions (three floats each) and uses it for the three
    // attributes, so ANor needs as many values as APos and AUV two for every three. The buffer has
    // no "uri": a load has to pass Bin.Bytes as the "BIN" stream, or it fails.
    TGridPrimitive(const std::vector<float>& APos, const std::vector<float>& ANor, const std::vector<float>& AUV,
                   const std::vector<std::uint32_t>& AIdx) {
        const std::size_t p = Bin.Add(APos), n = Bin.Add(ANor), t = Bin.Add(AUV), i = Bin.Add(AIdx);
        const std::size_t count = APos.size() / 3;
        Document = Fw::Format(
            R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":%d}],)"
            R"("bufferViews":[{"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d},)"
            R"({"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":%d,"type":"VEC3"},)"
            R"({"bufferView":1,"componentType":5126,"count":%d,"type":"VEC3"},)"
            R"({"bufferView":2,"componentType":5126,"count":%d,"type":"VEC2"},)"
            R"({"bufferView":3,"componentType":5125,"count":%d,"type":"SCALAR"}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
            R"("nodes":[{"name":"grid","mesh":0}],"scenes":[{"nodes":[0]}]})",
            Bin.Bytes.size(), p, APos.size() * 4, n, ANor.size() * 4, t, AUV.size() * 4, i, AIdx.size() * 4, count,
            count, count, AIdx.size());
    }
};

// Reads AText as if it came from the file APath. The path names the document in error messages and
// gives the folder for relative buffer files, but the document itself is not read from disk. The
// id "M" becomes the front part of generated ids such as "M_Node0". A load error passes through to
// the caller, and the unique_ptr frees the half-built model.
std::unique_ptr<TGLTFModel> Load(const std::string& AText, const std::string& APath,
                                 Fw::TStream* ABin = nullptr) {
    auto model = std::make_unique<TGLTFModel>(nullptr, nullptr);
    model->SetId("M");
    Fw::TBytesStream stream(std::vector<std::uint8_t>(AText.begin(), AText.end()));
    TTavolinLoadOptions options(APath);
    // The stream stays the caller's and has to live until the load returns. Without it a buffer
    // that has no "uri" has no source, which one of the tests checks on purpose.
    if (ABin != nullptr) options.AddStorage("BIN", ABin);
    model->LoadFromStream(stream, APath, options);
    return model;
}

// A load error's message: the text of the error, then the document.
std::string In(const std::string& AMessage, const std::string& APath = "x.gltf") {
    return AMessage + " (in \"" + APath + "\")";
}

// A child of another class gives null, which the callers test before use. AParent must have a list
// of children with an entry at AIndex, since the list is dereferenced without a check; ExpectQuad
// asserts the child count first for that reason.
TGLTFMesh* MeshOf(TMeshDef* AParent, int AIndex) {
    return dynamic_cast<TGLTFMesh*>((*AParent->Children())[AIndex]);
}

// Checks a model loaded from TQuad::Document, whichever way its buffer was supplied. The ASSERT
// macros return from this function alone, so after a fatal failure here the calling test still
// goes on with its next statement.
void ExpectQuad(TGLTFModel& AModel) {
    ASSERT_EQ(AModel.ChildCount(), 1);
    TGLTFMesh* mesh = MeshOf(&AModel, 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Id(), "quad");
    // The two triangles have six corners but four distinct ones, as the shared diagonal's ends
    // merge; six vertices here would mean that merging had stopped working.
    EXPECT_EQ(mesh->VertexSource()->Length(), 4);
    EXPECT_EQ(mesh->IndexSource()->Length(), 6);
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Id(), "red");
    TMaterialDef* red = AModel.GetMaterial("red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->Kind, TMaterialDefKind::mkPBR);
    EXPECT_EQ(red->Diffuse.R, 1.0f);
    EXPECT_EQ(red->Diffuse.G, 0.0f);
    // The document's baseColorFactor has three numbers, [1,0,0], with no alpha. The missing fourth
    // has to come out as 1, that is opaque.
    EXPECT_EQ(red->Diffuse.A, 1.0f);
    EXPECT_EQ(red->Textures(), nullptr);
    // The translation stands in the fourth row of the matrix: m41, m42 and m43 hold x, y and z.
    // The later tests on node transformations read the same three members.
    EXPECT_EQ(mesh->Transform().m41, 1.0f);
    EXPECT_EQ(mesh->Transform().m42, 2.0f);
    EXPECT_EQ(mesh->Transform().m43, 3.0f);
}

}  // namespace

// Loads one quad from a file, a percent-encoded file name, a data URI and the caller's stream, and
// applies the same checks to each result. The last part shows that a buffer without "uri" is an
// error when no stream is given.
TEST(GLTFDocument, BuffersFromFileDataURIAndTheCallersBINReadAlike) {
    TempDir dir;
    TQuad quad;
    dir.Write("quad.bin", quad.Bin.Bytes);
    // External file next to the document, also under a percent-encoded name.
    auto fromFile = Load(quad.Document(Fw::Format(R"({"uri":"quad.bin","byteLength":%d})", quad.Bin.Bytes.size())),
                         dir.File("quad.gltf"));
    ExpectQuad(*fromFile);
    dir.Write("my quad.bin", quad.Bin.Bytes);
    // The file on disk has a space in its name, so the load succeeds only if "%20" is decoded
    // before the file is opened. This buffer also leaves out byteLength, and the whole file is
    // then enough.
    auto encoded = Load(quad.Document(R"({"uri":"my%20quad.bin"})"), dir.File("quad.gltf"));
    ExpectQuad(*encoded);
    // A data URI needs no file at all.
    auto fromURI = Load(quad.Document(R"({"uri":"data:application/octet-stream;base64,)" + quad.Bin.Base64() + "\"}"),
                        "nowhere/quad.gltf");
    ExpectQuad(*fromURI);
    // The buffer without "uri" is the caller's "BIN" stream.
    Fw::TBytesStream bin(quad.Bin.Bytes);
    auto fromBIN = Load(quad.Document("{}"), "nowhere/quad.gltf", &bin);
    ExpectQuad(*fromBIN);
    // The inner handler compares the text and throws again, so EXPECT_THROW can still check the
    // type. Without the second throw the macro would see a block that ends normally and report a
    // missing exception.
    EXPECT_THROW(
        {
            try {
                Load(quad.Document("{}"), "nowhere/quad.gltf");
            } catch (const Fw::Exception& e) {
                EXPECT_EQ(e.Message(), In("missing \"uri\" property in \"buffer\" object", "nowhere/quad.gltf"));
                throw;
            }
        },
        Fw::Exception);
}

// Covers the reading of buffer files: how many bytes are kept, that one file named many times is
// held once, and that a name leading out of the document's folder is refused.
TEST(GLTFDocument, BufferFilesAreReadOnceUpToTheirByteLengthFromTheDocumentsFolder) {
    TempDir dir;
    TQuad quad;
    // A 16 MiB file whose first bytes are the quad, named by 20 buffers that
    // each declare the quad's length.
    std::vector<std::uint8_t> big = quad.Bin.Bytes;
    // The rest of the file is filled with 0xAB, so bytes taken from beyond the quad would not look
    // like the zeros of an empty buffer.
    big.resize(std::size_t{16} << 20, 0xAB);
    dir.Write("big.bin", big);
    std::string buffers;
    for (int i = 0; i < 20; ++i)
        buffers += Fw::Format(R"(%s{"uri":"big.bin","byteLength":%d})", i ? "," : "", quad.Bin.Bytes.size());
    // A copy of the quad whose views point at buffer 19, the last of the twenty. The geometry then
    // has to come through the last entry of the list, not through the first.
    TQuad last = quad;
    // The search text is ten characters long, which is the length given to replace. The new text
    // has a 1 after the colon, so the search continuing one character further does not find the
    // same place again.
    for (std::size_t at = last.Views.find("\"buffer\":0"); at != std::string::npos;
         at = last.Views.find("\"buffer\":0", at + 1))
        last.Views.replace(at, 10, "\"buffer\":19");
    auto model = Load(last.Document(buffers), dir.File("quad.gltf"));
    ExpectQuad(*model);
    ASSERT_EQ(model->Buffers().size(), 20u);
    // Each buffer holds its byteLength, all of them the same bytes read once.
    for (const auto& buffer : model->Buffers()) {
        // The file has 16 MiB, but each buffer shows the 140 bytes its byteLength declares. Equal
        // data pointers in the next check mean one shared block, where separate reads would give
        // twenty.
        EXPECT_EQ(buffer->Data.size(), quad.Bin.Bytes.size());
        EXPECT_EQ(buffer->Data.data(), model->Buffers()[0]->Data.data());
    }
    // A file shorter than its byteLength, and names outside the folder.
    dir.Write("sub/quad.gltf", std::string("unused"));
    // big.bin lies in the parent of "sub", so "../big.bin" names a file that exists. The expected
    // message is therefore about the place and not about a missing file. "%2E%2E" decodes to "..",
    // and "sub/../../big.bin" comes down to the same path; the messages quote the names as the
    // document writes them. The first case asks for 16777217 bytes, one more than the file holds.
    const struct {
        std::string Buffer, Path, Message;
    } cases[] = {
        {Fw::Format(R"({"uri":"big.bin","byteLength":%d})", (std::int64_t{16} << 20) + 1), dir.File("quad.gltf"),
         Fw::Format("buffer file \"%s\" holds 16777216 bytes, fewer than its byteLength 16777217", dir.File("big.bin"))},
        {R"({"uri":"../big.bin","byteLength":4})", dir.File("sub/quad.gltf"),
         "buffer file \"../big.bin\" lies outside the document's folder"},
        {R"({"uri":"sub/../../big.bin","byteLength":4})", dir.File("sub/quad.gltf"),
         "buffer file \"sub/../../big.bin\" lies outside the document's folder"},
        {R"({"uri":"%2E%2E/big.bin","byteLength":4})", dir.File("sub/quad.gltf"),
         "buffer file \"%2E%2E/big.bin\" lies outside the document's folder"},
        {Fw::Format(R"({"uri":"%s","byteLength":4})", dir.File("big.bin")), dir.File("sub/quad.gltf"),
         Fw::Format("buffer file \"%s\" lies outside the document's folder", dir.File("big.bin"))},
        {R"({"uri":"file:///etc/passwd","byteLength":4})", dir.File("quad.gltf"),
         "buffer file \"file:///etc/passwd\" lies outside the document's folder"},
    };
    for (const auto& c : cases) {
        // This text stays if the load succeeds, so the comparison below fails and shows what went
        // wrong instead of passing over a missing error.
        std::string message = "(no exception)";
        try {
            Load(quad.Document(c.Buffer), c.Path);
        } catch (const Fw::Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, In(c.Message, c.Path)) << c.Buffer;
    }
}

// A primitive large enough for its vertices to be hashed ahead on worker
// threads merges as the corner-by-corner build does: the second half of the
// list copies the first bit for bit, but for every third column, which is
// raised; triangles use either copy, and each vertex is the first made of
// its values, in the order the corners (0, 2, 1) meet them; the index map
// lists each position's vertex.
TEST(GLTFDocument, LargePrimitiveMergesCopiesInCornerOrder) {
    // Shared among four threads however busy the machine is.
    GWorkThreadsSet = 4;
    // Restores the setting on each way out of the test, a fatal assertion included, so that the
    // tests that follow do not run with four threads by accident.
    struct TReset {
        ~TReset() { GWorkThreadsSet = 0; }
    } reset;
    // Half is 191 x 191 = 36481 positions and Count 72962. Index Half + j in the second copy
    // stands for the same grid point as index j in the first.
    constexpr int Side = 190, Row = Side + 1, Half = Row * Row, Count = 2 * Half;
    const auto raised = [](int AX) { return AX % 3 == 0; };
    std::vector<float> pos, nor, uv;
    for (int copy = 0; copy < 2; ++copy)
        for (int y = 0; y < Row; ++y)
            for (int x = 0; x < Row; ++x) {
                const float lift = copy == 1 && raised(x) ? 100.0f : 0.0f;
                // The height before lifting is a remainder below 11, so a point raised by 100
                // cannot equal one of the first copy. Within one copy x and y differ from point to
                // point, so merging can only happen between the two copies.
                pos.insert(pos.end(), {x * 0.5f, y * 0.5f, static_cast<float>((x * 7 + y * 3) % 11) + lift});
                nor.insert(nor.end(), {0.0f, 0.0f, 1.0f});
                uv.insert(uv.end(), {static_cast<float>(x) / Side, static_cast<float>(y) / Side});
            }
    std::vector<std::uint32_t> idx;
    std::uint32_t turn = 0;
    // Sends the middle corner of each triangle to the second copy: turn counts the calls, and
    // remainder 1 is the second of three. The first triangle (0, 1, 192) becomes (0, 36482, 192).
    // The calls must run in corner order, as the loop below makes them.
    const auto pick = [&](std::uint32_t AIndex) { return AIndex + ((turn++ % 3) == 1 ? Half : 0); };
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const auto a = static_cast<std::uint32_t>(y * Row + x);
            for (std::uint32_t i : {a, a + 1, a + Row + 1, a, a + Row + 1, a + Row}) idx.push_back(pick(i));
        }
    const TGridPrimitive grid(pos, nor, uv, idx);
    Fw::TBytesStream stream(grid.Bin.Bytes);
    auto model = Load(grid.Document, "grid.gltf", &stream);

    // The reference: a position's vertex is the first made from its copy
    // (a raised one has none).
    std::vector<std::int64_t> made(static_cast<std::size_t>(Count), -1), first(static_cast<std::size_t>(Count), -1);
    // order lists the indices as they are first met, which is the order the index map is expected
    // to have. expected is the index list the mesh should hold.
    std::vector<std::uint32_t> order, expected;
    std::vector<int> source;
    // Works out a corner's vertex the slow and plain way. Index 36482 is column 1 of the second
    // copy, not raised, so it looks in first[1] and shares that vertex; index 36481 is column 0,
    // raised, and gets an entry of its own.
    const auto vertexOf = [&](std::uint32_t AIndex) {
        if (made[AIndex] < 0) {
            // Half is a multiple of Row, so the remainder by Row gives the column in the second
            // copy as well as in the first.
            const bool own = AIndex >= static_cast<std::uint32_t>(Half) && raised(static_cast<int>(AIndex % Row));
            std::int64_t& f = first[own ? AIndex : AIndex % Half];
            if (f < 0) {
                f = static_cast<std::int64_t>(source.size());
                source.push_back(static_cast<int>(AIndex));
            }
            made[AIndex] = f;
            order.push_back(AIndex);
        }
        return static_cast<std::uint32_t>(made[AIndex]);
    };
    for (std::size_t t = 0; t < idx.size(); t += 3) {
        // The three initialisers run from left to right, so the corners are visited as 0, 2, 1.
        // New vertices are numbered on first visit; another order would number them differently
        // and the exact comparison below would fail.
        const std::uint32_t a = vertexOf(idx[t]), c = vertexOf(idx[t + 2]), b = vertexOf(idx[t + 1]);
        expected.insert(expected.end(), {a, c, b});
    }
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->VertexSource()->Length(), static_cast<int>(source.size()));
    ASSERT_EQ(mesh->IndexSource()->Length(), static_cast<int>(expected.size()));
    for (std::size_t v = 0; v < source.size(); ++v) {
        // Coordinates are compared for exact equality, since merging copies bytes and calculates
        // nothing. source leads from the vertex to the position it was first made from.
        const TPoint3D p = mesh->VertexSource()->Vertices(static_cast<std::int32_t>(v));
        const float* e = &pos[static_cast<std::size_t>(source[v]) * 3];
        ASSERT_TRUE(p.X == e[0] && p.Y == e[1] && p.Z == e[2]) << v;
    }
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(mesh->IndexSource()->Indices(static_cast<std::int32_t>(k)), expected[k]) << k;
    const TVertexIndexMap* map = mesh->VertexIndexMap();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Count(), static_cast<int>(order.size()));
    std::size_t k = 0;
    // The map is walked in its own order and has to match order entry by entry, so both its
    // contents and its sequence are checked. Each index leads to a list of exactly one vertex.
    for (const auto& pair : *map) {
        ASSERT_EQ(pair.Key, order[k]) << k;
        ASSERT_EQ(pair.Value, std::vector<std::uint32_t>{static_cast<std::uint32_t>(made[order[k]])}) << k;
        ++k;
    }
}

namespace {

// One primitive read from the caller's buffer: positions (of three or two
// components), normals and texture coordinates when given, and 16- or
// 32-bit indices.
struct TPrimitive {
    TBin Bin;
    std::string Document;
    // Builds the document from the parts that are given: an empty normal or texture coordinate
    // list leaves out its view, accessor and attribute, and the numbers of those that follow move
    // up. With texture coordinates but no normals, TEXCOORD_0 gets number 1 and the indices number
    // 2.
    TPrimitive(const std::vector<float>& APos, const std::vector<float>& ANor, const std::vector<float>& AUV,
               const std::vector<std::uint32_t>& AIdx, bool AShortIndices, int APositionComponents = 3) {
        std::string views, accessors, attributes;
        const std::size_t count = APos.size() / static_cast<std::size_t>(APositionComponents);
        std::size_t added = 0;
        // A view and its accessor, both numbered n; a named one is an
        // attribute.
        const auto add = [&](const std::string& AName, std::size_t AAt, std::size_t ABytes, int AComponent,
                             std::size_t ACount, const char* AType) {
            const std::size_t n = added++;
            views += Fw::Format(R"(%s{"buffer":0,"byteOffset":%d,"byteLength":%d})", n ? "," : "", AAt, ABytes);
            accessors += Fw::Format(R"(%s{"bufferView":%d,"componentType":%d,"count":%d,"type":"%s"})", n ? "," : "",
                                    n, AComponent, ACount, AType);
            if (!AName.empty()) attributes += Fw::Format(R"(%s"%s":%d)", n ? "," : "", AName, n);
            return n;
        };
        add("POSITION", Bin.Add(APos), APos.size() * 4, 5126, count, APositionComponents == 3 ? "VEC3" : "VEC2");
        if (!ANor.empty()) add("NORMAL", Bin.Add(ANor), ANor.size() * 4, 5126, count, "VEC3");
        if (!AUV.empty()) add("TEXCOORD_0", Bin.Add(AUV), AUV.size() * 4, 5126, count, "VEC2");
        std::size_t indices;
        // Narrowing keeps the low 16 bits of an index, so short indices need fewer than 65536
        // positions. The case that asks for them has 300.
        if (AShortIndices)
            indices = add("", Bin.Add(std::vector<std::uint16_t>(AIdx.begin(), AIdx.end())), AIdx.size() * 2, 5123,
                          AIdx.size(), "SCALAR");
        else
            indices = add("", Bin.Add(AIdx), AIdx.size() * 4, 5125, AIdx.size(), "SCALAR");
        Document = Fw::Format(
            R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":%d}],"bufferViews":[%s],"accessors":[%s],)"
            R"("meshes":[{"primitives":[{"attributes":{%s},"indices":%d}]}],)"
            R"("nodes":[{"name":"p","mesh":0}],"scenes":[{"nodes":[0]}]})",
            Bin.Bytes.size(), views, accessors, attributes, indices);
    }
    // The global Load needs the "::" because the member of the same name hides it. The stream ends
    // with this call while the model is used afterwards, so the model has to hold what it needs by
    // then.
    std::unique_ptr<TGLTFModel> Load() const {
        Fw::TBytesStream stream(Bin.Bytes);
        return ::Load(Document, "p.gltf", &stream);
    }
};

}  // namespace

// Tangents the document does not give are worked out while the vertices are
// written: each vertex has what the mesh's own tangent computation gives it
// from its last triangle, for large primitives written in parts on one
// thread or four, small ones, 16-bit indices, copies merged into one vertex,
// triangles with two equal corners, positions of two components (the third
// zero) and primitives without texture coordinates.
TEST(GLTFDocument, TangentsReadAreThoseTheMeshComputesFromItsTriangles) {
    struct TReset {
        ~TReset() { GWorkThreadsSet = 0; }
    } reset;
    // Positions and Triangles set the size of the random mesh, and Threads is the value put into
    // GWorkThreadsSet. The two first cases differ in nothing but the thread count, so they compare
    // the work of one thread and of four on equal data.
    struct TCase {
        const char* Name;
        int Positions, Triangles;
        bool ShortIndices, TexCoords;
        unsigned Threads;
        int PositionComponents;
    };
    const TCase cases[] = {
        {"large, one thread", 70000, 90000, false, true, 1, 3},
        {"large, four threads", 70000, 90000, false, true, 4, 3},
        {"small, 16-bit indices", 300, 400, true, true, 1, 3},
        {"large, positions of two components", 70000, 90000, false, true, 4, 2},
        {"large without texture coordinates", 70000, 90000, false, false, 4, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        GWorkThreadsSet = c.Threads;
        // A fixed seed, set anew for each case, makes the data repeat from run to run, so a
        // failure can be reproduced.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> pos, nor, uv;
        for (int i = 0; i < c.Positions; ++i) {
            // One position in four repeats an earlier one exactly.
            const int from = i > 0 && random() % 4 == 0 ? static_cast<int>(random() % static_cast<unsigned>(i)) : -1;
            // Repeats copy each component of an earlier position, normal and texture coordinate,
            // so the whole set has the same bytes and can merge. With two components the stride in
            // pos is 2, hence width times from.
            const int width = c.PositionComponents;
            for (int k = 0; k < width; ++k)
                pos.push_back(from < 0 ? unit(random) : pos[static_cast<std::size_t>(width * from + k)]);
            for (int k = 0; k < 3; ++k)
                nor.push_back(from < 0 ? unit(random) : nor[static_cast<std::size_t>(3 * from + k)]);
            // Texture coordinates are drawn even for the case that does not use them. The random
            // sequence stays the same that way, and its triangles equal those of the other large
            // cases with three components.
            for (int k = 0; k < 2; ++k) uv.push_back(from < 0 ? unit(random) : uv[static_cast<std::size_t>(2 * from + k)]);
        }
        std::vector<std::uint32_t> idx;
        for (int t = 0; t < c.Triangles; ++t) {
            const auto a = static_cast<std::uint32_t>(random() % static_cast<unsigned>(c.Positions));
            // One triangle in fifty takes its first corner twice and has no area. Such a triangle
            // gives a tangent calculation nothing to divide by, so both calculations must treat it
            // alike.
            const auto b = t % 50 == 0 ? a : static_cast<std::uint32_t>(random() % static_cast<unsigned>(c.Positions));
            idx.insert(idx.end(), {a, b, static_cast<std::uint32_t>(random() % static_cast<unsigned>(c.Positions))});
        }
        const TPrimitive primitive(pos, nor, c.TexCoords ? uv : std::vector<float>{}, idx, c.ShortIndices,
                                   c.PositionComponents);
        auto model = primitive.Load();
        TGLTFMesh* mesh = MeshOf(model.get(), 0);
        ASSERT_NE(mesh, nullptr);
        const TVertexBuffer& read = *mesh->VertexSource();
        // About a quarter of the positions repeat an earlier one, so the mesh has to end up with
        // fewer vertices than positions. Otherwise the case would say nothing about merged copies.
        ASSERT_LT(read.Length(), c.Positions);
        TVertexBuffer computed(read.Format());
        computed.Assign(read);
        // (Texture coordinates not given are made after the tangents, which
        // see them all zero.)
        std::vector<TPointF> made;
        for (std::int32_t v = 0; v < computed.Length(); ++v) {
            // Tangents and binormals are cleared in the copy first. What stands there after
            // CalcTangentBinormals then comes from the calculation alone, and a value left from
            // the read cannot make the comparison pass.
            computed.SetTangents(v, TPoint3D{});
            computed.SetBiNormals(v, TPoint3D{});
            made.push_back(computed.TexCoord0(v));
            if (!c.TexCoords) computed.SetTexCoord0(v, TPointF{});
        }
        TMeshDef::CalcTangentBinormals(&computed, mesh->IndexSource());
        // The texture coordinates go back in before the comparison, since the rows are compared
        // whole and the zeros used for the calculation would count as a difference.
        for (std::int32_t v = 0; v < computed.Length(); ++v)
            computed.SetTexCoord0(v, made[static_cast<std::size_t>(v)]);
        // The same bytes in every row.
        ASSERT_EQ(computed.Length(), read.Length());
        // Comparing bytes is stricter than comparing floats: it tells 0.0 from -0.0, lets equal
        // NaN patterns match and covers each member of the vertex format.
        EXPECT_EQ(std::memcmp(computed.Buffer(), read.Buffer(),
                              static_cast<std::size_t>(read.Length()) * read.VertexSize()),
                  0);
        if (c.TexCoords) {
            // Guards against an empty success, where both sides hold zero tangents and agree
            // because neither was calculated.
            EXPECT_NE(read.Tangents(0), TPoint3D{});
        }
    }
}

// Positions become one vertex when position, normal and texture coordinate
// have the same bytes: a copy merges, while one that differs only in the
// sign of a zero or in the last bit of a normal or texture coordinate stays
// a vertex of its own, in small primitives and in large ones (hashed ahead).
TEST(GLTFDocument, VerticesMergeOnlyWhenEveryAttributeHasTheSameBytes) {
    // Kinds stands last and so equals the number of changes, 4. It serves as the divisor for the
    // cycle and for the expected number of merged copies.
    enum TChange { Copy, NegativeZero, NormalBit, TexCoordBit, Kinds };
    for (const int base : {30, 70000}) {
        SCOPED_TRACE(base);
        std::vector<float> pos, nor, uv;
        for (int i = 0; i < base; ++i) {
            // Column i % 300 and row i / 300 give each base position a place of its own, so base
            // positions do not merge with one another. The zero in z is what the sign change below
            // acts on.
            pos.insert(pos.end(), {static_cast<float>(i % 300), static_cast<float>(i / 300), 0.0f});
            nor.insert(nor.end(), {0.0f, 0.0f, 1.0f});
            uv.insert(uv.end(), {static_cast<float>(i % 7) / 8.0f, 0.5f});
        }
        // Base position k and its changed copy base + k, the change
        // cycling through the kinds.
        for (int k = 0; k < base; ++k) {
            // Reads one component of base position k by value. The vectors grow later in the same
            // pass and may move their storage, so a reference kept from here could be left
            // dangling.
            const auto at = [&](const std::vector<float>& AValues, int AWidth, int AComponent) {
                return AValues[static_cast<std::size_t>(AWidth * k + AComponent)];
            };
            float p[3] = {at(pos, 3, 0), at(pos, 3, 1), at(pos, 3, 2)}, n[3] = {0.0f, 0.0f, 1.0f};
            float t[2] = {at(uv, 2, 0), at(uv, 2, 1)};
            // The change follows k modulo 4: k = 0 is a plain copy, 1 turns z into -0.0, 2 and 3
            // move one number to the next float. -0.0 equals 0.0 in a float comparison, so this
            // kind would merge if values and not bytes were compared.
            switch (k % Kinds) {
                case NegativeZero: p[2] = -0.0f; break;
                case NormalBit: n[2] = std::nextafter(1.0f, 2.0f); break;
                case TexCoordBit: t[0] = std::nextafter(t[0], 1.0f); break;
                default: break;
            }
            pos.insert(pos.end(), p, p + 3);
            nor.insert(nor.end(), n, n + 3);
            uv.insert(uv.end(), t, t + 2);
        }
        std::vector<std::uint32_t> idx;
        // Triangle k uses k, k + 1 and the copy base + k; the extra one after the loop closes the
        // ring with the last base position and its copy. Each of the 2 * base positions is thus
        // used at least once, which the count of the index map depends on.
        for (int k = 0; k + 1 < base; ++k) {
            const auto a = static_cast<std::uint32_t>(k);
            idx.insert(idx.end(), {a, a + 1, a + static_cast<std::uint32_t>(base)});
        }
        idx.insert(idx.end(), {static_cast<std::uint32_t>(base - 1), 0, static_cast<std::uint32_t>(2 * base - 1)});
        auto model = TPrimitive(pos, nor, uv, idx, false).Load();
        TGLTFMesh* mesh = MeshOf(model.get(), 0);
        ASSERT_NE(mesh, nullptr);
        // Rounds up, because k = 0 already is a plain copy. For 30 that gives 33 / 4 = 8 copies
        // and 60 - 8 = 52 vertices; for 70000 it gives 17500 copies and 122500 vertices.
        const int copies = (base + Kinds - 1) / Kinds;
        EXPECT_EQ(mesh->VertexSource()->Length(), 2 * base - copies);
        const TVertexIndexMap* map = mesh->VertexIndexMap();
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->Count(), 2 * base);
        for (int k = 0; k < base; ++k) {
            const std::uint32_t original = (*map)[static_cast<std::uint32_t>(k)][0];
            const std::uint32_t copy = (*map)[static_cast<std::uint32_t>(base + k)][0];
            // The two indices may lead to one vertex if and only if the kind is Copy, so the check
            // catches both a wrong merge and a missing one.
            ASSERT_EQ(original == copy, k % Kinds == Copy) << k;
        }
    }
}

// A grid of 200 x 200 quads read from the caller's buffer: the load holds at
// most three bytes for each byte of document and buffer, the definitions it
// leaves (about 1.5 bytes per byte here) included.
TEST(GLTFDocument, LargeGridLoadsWithinThreeBytesPerInputByte) {
    if (!TavolinTest::CanMeasureAllocations()) GTEST_SKIP() << "allocations are measured in sanitizer builds only";
    // 201 x 201 = 40401 positions and 240000 indices. The buffer has 40401 x 32 + 240000 x 4 =
    // 2252832 bytes, so the limit is a little under 7 MB.
    constexpr int Side = 200, Row = Side + 1, Count = Row * Row;
    std::vector<float> pos, nor, uv;
    for (int y = 0; y < Row; ++y)
        for (int x = 0; x < Row; ++x) {
            pos.insert(pos.end(), {x * 0.25f, y * 0.25f, static_cast<float>((x * 5 + y) % 9)});
            nor.insert(nor.end(), {0.0f, 0.0f, 1.0f});
            uv.insert(uv.end(), {static_cast<float>(x) / Side, static_cast<float>(y) / Side});
        }
    std::vector<std::uint32_t> idx;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const auto a = static_cast<std::uint32_t>(y * Row + x);
            idx.insert(idx.end(), {a, a + 1, a + Row + 1, a, a + Row + 1, a + Row});
        }
    const TGridPrimitive grid(pos, nor, uv, idx);
    Fw::TBytesStream stream(grid.Bin.Bytes);
    std::unique_ptr<TGLTFModel> model;
    // Document, buffer and stream exist before the measured call, so building them is not part of
    // what the load allocates. The model is declared outside and survives the call for the checks
    // below.
    const std::int64_t peak = TavolinTest::PeakAllocation([&] { model = Load(grid.Document, "grid.gltf", &stream); });
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->VertexSource()->Length(), Count);
    ASSERT_EQ(mesh->IndexSource()->Length(), static_cast<int>(idx.size()));
    // The last vertex made is the far corner of the grid, since in the last quad its other three
    // corners were already met by neighbours. Its X is 200 x 0.25 = 50.
    EXPECT_EQ(mesh->VertexSource()->Vertices(Count - 1).X, Side * 0.25f);
    const double input = static_cast<double>(grid.Document.size() + grid.Bin.Bytes.size());
    EXPECT_LE(static_cast<double>(peak) / input, 3.0);
}

// Two accessors share one view and differ in byteOffset alone. The reader has to step by the
// view's stride of 32 bytes; stepping by the element size would land in the padding or in the
// other attribute.
TEST(GLTFDocument, InterleavedViewWithStrideAndPaddingReadsBack) {
    // Stride 32: position (12 bytes), 4 bytes padding, texture coordinate
    // (8 bytes), 8 bytes padding.
    std::vector<std::uint8_t> bytes(32 * 3, 0xEE);
    // The texture coordinates are fractions that a float holds exactly, so they can be compared
    // for equality after the round trip.
    const float pos[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}};
    const float uv[3][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.25f, 1.0f}};
    for (int v = 0; v < 3; ++v) {
        std::memcpy(bytes.data() + v * 32, pos[v], 12);
        std::memcpy(bytes.data() + v * 32 + 16, uv[v], 8);
    }
    // Three indices of one byte each follow the 96 bytes of vertices, which makes the 99 bytes the
    // document declares. The index view begins at 96, and its component type 5121 is the unsigned
    // byte.
    TBin idx;
    idx.Add(std::vector<std::uint8_t>{0, 1, 2});
    bytes.insert(bytes.end(), idx.Bytes.begin(), idx.Bytes.end());
    Fw::TBytesStream bin(bytes);
    const std::string doc =
        R"({"buffers":[{"byteLength":99}],"bufferViews":[{"buffer":0,"byteLength":96,"byteStride":32},)"
        R"({"buffer":0,"byteOffset":96,"byteLength":3}],"accessors":[)"
        R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
        R"({"bufferView":0,"byteOffset":16,"componentType":5126,"count":3,"type":"VEC2"},)"
        R"({"bufferView":1,"componentType":5121,"count":3,"type":"SCALAR"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2}]}],)"
        R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
    auto model = Load(doc, "x.gltf", &bin);
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    // The node has no name and the primitive no material, so both fall back: the id is made of the
    // model's id and the node's number, and the material is the reader's default one.
    EXPECT_EQ(mesh->Id(), "M_Node0");
    EXPECT_EQ(mesh->Material()->Id(), "gltf_default_material");
    const std::vector<TPoint3D> positions = mesh->GetVertexPositions();
    ASSERT_EQ(positions.size(), 3u);
    // Counter-clockwise corners are stored 0, 2, 1.
    EXPECT_EQ(positions[0], (TPoint3D{0, 0, 0}));
    EXPECT_EQ(positions[1], (TPoint3D{0, 3, 0}));
    EXPECT_EQ(positions[2], (TPoint3D{2, 0, 0}));
    // The typed readers give exactly what was written.
    TGLTFAccessor& tex = model->GetAccessor(1);
    const std::vector<TPointF> read = tex.AsVec2FArray();
    ASSERT_EQ(read.size(), 3u);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(read[static_cast<std::size_t>(v)].X, uv[v][0]);
        EXPECT_EQ(read[static_cast<std::size_t>(v)].Y, uv[v][1]);
    }
}

namespace {

// Nodes 0 (parent, turned 90 degrees about Z) and 1 (child at (1, 0, 0)
// with the quad), plus the mesh of the quad.
std::string TwoLevelDocument(const TQuad& AQuad, const std::string& AParent) {
    return Fw::Format(
        R"({"buffers":[{"uri":"data:application/gltf-buffer;base64,%s"}],"bufferViews":%s,"accessors":%s,)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":3}]}],)"
        R"("nodes":[%s,{"name":"child","mesh":0,"translation":[1,0,0]}],"scenes":[{"nodes":[0]}]})",
        AQuad.Bin.Base64(), AQuad.Views, AQuad.Accessors, AParent);
}

}  // namespace

TEST(GLTFNodes, ChildUnderTurnedParentLandsTurnedAndMatrixWinsOverTranslation) {
    TQuad quad;
    // The quaternion (0, 0, s, s) with s equal to the sine and cosine of 45 degrees is a turn of
    // 90 degrees about Z. It takes the child's offset (1, 0, 0) to (0, 1, 0), which is what the
    // checks on m41 to m43 expect within rounding.
    const float s = std::sqrt(0.5f);
    auto model = Load(TwoLevelDocument(quad, Fw::Format(R"({"name":"parent","rotation":[0,0,%n,%n],"children":[1]})", s, s)),
                      "x.gltf");
    // The parent is a plain node: the child's mesh hangs under the model
    // with its global transformation.
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NEAR(mesh->FGlobalTransform.m41, 0.0f, 1e-6);
    EXPECT_NEAR(mesh->FGlobalTransform.m42, 1.0f, 1e-6);
    EXPECT_NEAR(mesh->FGlobalTransform.m43, 0.0f, 1e-6);
    EXPECT_NEAR(mesh->Transform().m42, 1.0f, 1e-6);
    // Normals not given are computed.
    EXPECT_NEAR(mesh->VertexSource()->Normals(0).Z, 1.0f, 1e-5);

    // "matrix" (column-major: translation in elements 12..14) wins.
    auto byMatrix = Load(
        TwoLevelDocument(quad, R"({"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1],"translation":[9,9,9],"children":[1]})"),
        "x.gltf");
    TGLTFMesh* moved = MeshOf(byMatrix.get(), 0);
    // The matrix moves by (5, 6, 7) and the child adds (1, 0, 0), giving (6, 6, 7). Had the
    // parent's "translation" been used, the result would be (10, 9, 9).
    EXPECT_EQ(moved->FGlobalTransform.m41, 6.0f);
    EXPECT_EQ(moved->FGlobalTransform.m42, 6.0f);
    EXPECT_EQ(moved->FGlobalTransform.m43, 7.0f);
}

namespace {

// The ids the nodes' meshes take, worked out as the rule says, by a search
// of the parent's whole tree for every candidate: a definition of the tree
// (depth first) whose id equals the candidate without regard to case, or
// equals it with "#" before, holds it, and "_0" is appended.
struct TIdNode {
    // A bare model of the mesh tree: an id and the meshes below it. It stands beside the real one
    // so that the expected ids do not depend on the reader's own code.
    std::string Id;
    std::vector<std::unique_ptr<TIdNode>> Children;
};

// The sizes are compared first because this form of std::equal reads as many characters from B as
// A has. The cast to unsigned char is needed since toupper is undefined for negative values other
// than EOF.
bool SameId(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// Searches below AParent; the id of AParent itself does not count. A tree that has "Part" holds
// the candidates "part" and "#PART", but not "Part_0".
bool TreeHolds(const TIdNode& AParent, const std::string& AId) {
    for (const auto& child : AParent.Children)
        if (SameId(child->Id, AId) || SameId("#" + child->Id, AId) || TreeHolds(*child, AId)) return true;
    return false;
}

// A tree of ANodes nodes named alike (names from a few, differing in case,
// with "_0" and "#"), each below an earlier one or the scene; most carry a
// mesh of their own, some of two primitives; the others are plain nodes
// whose children hang below the nearest mesh. AExpected gets the ids.
std::string AlikeTree(const TQuad& AQuad, int ANodes, std::vector<std::string>& AExpected) {
    const char* names[] = {"Part", "part", "Part_0", "PART_0_0", "#Part", "#part_0", "Part_0_0_0", ""};
    std::mt19937 random(7);
    std::vector<int> parent(static_cast<std::size_t>(ANodes));
    std::vector<std::vector<int>> children(static_cast<std::size_t>(ANodes));
    std::vector<int> roots;
    std::string meshes, nodes;
    for (int i = 0; i < ANodes; ++i) {
        // Mostly side by side under a few parents, some deeper.
        const int p = i == 0 || random() % 4 == 0 ? -1 : static_cast<int>(random() % static_cast<unsigned>(std::min(i, 6)));
        parent[static_cast<std::size_t>(i)] = p;
        (p < 0 ? roots : children[static_cast<std::size_t>(p)]).push_back(i);
        const std::string primitive = R"({"attributes":{"POSITION":0},"indices":3})";
        // A mesh is written for each node, used or not, so that mesh number and node number agree.
        // Where i % 5 is 3 it has two primitives.
        meshes += Fw::Format(R"(%s{"primitives":[%s%s]})", i == 0 ? "" : ",", primitive,
                             i % 5 == 3 ? "," + primitive : std::string());
    }
    const auto list = [](const std::vector<int>& AItems) {
        std::string text;
        for (int item : AItems) text += (text.empty() ? "" : ",") + std::to_string(item);
        return text;
    };
    std::vector<std::string> nodeNames;
    for (int i = 0; i < ANodes; ++i) {
        // The walk below repeats this test and the one on i % 5 with the node's number. They must
        // stay the same in both places, or the expected tree describes another document.
        const bool mesh = i % 7 != 4;
        nodeNames.push_back(names[random() % 8]);
        nodes += Fw::Format(R"(%s{"name":"%s"%s%s})", i == 0 ? "" : ",", nodeNames.back(),
                            mesh ? Fw::Format(R"(,"mesh":%d)", i) : std::string(),
                            children[static_cast<std::size_t>(i)].empty()
                                ? std::string()
                                : R"(,"children":[)" + list(children[static_cast<std::size_t>(i)]) + "]");
    }
    // The meshes by the rule, in the order the reader makes them.
    TIdNode model{"M", {}};
    std::function<void(int, TIdNode&)> walk = [&](int ANode, TIdNode& AParent) {
        // next is the place where the children hang. A plain node leaves it at AParent, so its
        // children compete for names with the meshes already there.
        TIdNode* next = &AParent;
        if (ANode % 7 != 4) {
            std::string id = nodeNames[static_cast<std::size_t>(ANode)];
            // A node without a name is called after its parent and the place it takes: the first
            // child of the model would be "M_Mesh_1". The result then passes through the same
            // search as a given name.
            if (id.empty()) id = AParent.Id + "_Mesh_" + std::to_string(AParent.Children.size() + 1);
            while (TreeHolds(AParent, id)) id += "_0";
            AParent.Children.push_back(std::make_unique<TIdNode>(TIdNode{id, {}}));
            // The pointer leads to the node and not to the unique_ptr in the vector, so it stays
            // valid when later siblings make the vector grow.
            next = AParent.Children.back().get();
            // A mesh of two primitives gets a child for each, named by number and added without a
            // search. This has to happen before the child nodes are walked, because these ids and
            // the number of children affect the names that follow.
            if (ANode % 5 == 3)
                for (int k = 0; k < 2; ++k) next->Children.push_back(std::make_unique<TIdNode>(TIdNode{id + "_" + std::to_string(k), {}}));
        }
        for (int child : children[static_cast<std::size_t>(ANode)]) walk(child, *next);
    };
    for (int root : roots) walk(root, model);
    // Lists the ids depth first with the path in front, in the form CollectMeshIds produces. A
    // mesh with the right id under the wrong parent therefore shows up as a difference.
    std::function<void(const TIdNode&, const std::string&)> collect = [&](const TIdNode& ANode, const std::string& APath) {
        for (const auto& child : ANode.Children) {
            AExpected.push_back(APath + child->Id);
            collect(*child, APath + child->Id + "/");
        }
    };
    collect(model, "");
    return Fw::Format(
        R"({"buffers":[{"uri":"data:application/gltf-buffer;base64,%s"}],"bufferViews":%s,"accessors":%s,)"
        R"("meshes":[%s],"nodes":[%s],"scenes":[{"nodes":[%s]}]})",
        AQuad.Bin.Base64(), AQuad.Views, AQuad.Accessors, meshes, nodes, list(roots));
}

// A definition without children may have no list at all, so null ends the recursion. The model's
// own id is left out, as it is in the expected list.
void CollectMeshIds(TTransformDef* ADef, const std::string& APath, std::vector<std::string>& AIds) {
    if (ADef->Children() == nullptr) return;
    for (TTransformDef* child : *ADef->Children()) {
        AIds.push_back(APath + child->Id());
        CollectMeshIds(child, APath + child->Id() + "/", AIds);
    }
}

}  // namespace

// The small tree is easy to follow by hand when something fails; the large one brings long chains
// of "_0" and many clashes under a few parents.
TEST(GLTFNodes, MeshesNamedAlikeTakeTheIdsTheTreeSearchGives) {
    TQuad quad;
    for (int count : {12, 150}) {
        std::vector<std::string> expected;
        const std::string document = AlikeTree(quad, count, expected);
        auto model = Load(document, "x.gltf");
        std::vector<std::string> ids;
        CollectMeshIds(model.get(), "", ids);
        EXPECT_EQ(ids, expected) << count << " nodes";
    }
}

namespace {

// A skinned strip: node 0 the mesh (skin 0), node 1 the root joint with
// node 2 as child. Vertices 0, 1 belong to node 1, vertices 2, 3 to node 2
// (joint values are positions in "joints", here listed in AJoints order),
// plus an animation of node 2 and one of the mesh node.
std::string SkinnedDocument(const std::string& AJoints, bool AReversed, const std::string& AExtraAnimation = {}) {
    // The caller has to keep AJoints and AReversed in step: "[1,2]" with false or "[2,1]" with
    // true. The bytes of the joint set are then swapped together with the list, so the same
    // vertices belong to the same nodes in both forms and the expected result is identical.
    TBin bin;
    const std::size_t p = bin.Add(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const std::size_t i = bin.Add(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3});
    const std::uint8_t root = AReversed ? 1 : 0, child = AReversed ? 0 : 1;
    const std::size_t j = bin.Add(std::vector<std::uint8_t>{root, 0, 0, 0, root, 0, 0, 0, child, 0, 0, 0, child, 0, 0, 0});
    // Vertex 2 has a single weight of 0.5, so its weights do not add up to 1. The test on skins
    // expects 0.5 back, which shows that weights are taken as they are and not scaled.
    const std::size_t w = bin.Add(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 0, 1, 0, 0, 0});
    // The key times are unevenly spaced and end at 2. Divided by that duration they become 0, 0.25
    // and 1, so a mistake in the division is visible in the middle key.
    const std::size_t t = bin.Add(std::vector<float>{0, 0.5f, 2});
    const std::size_t tr = bin.Add(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0});
    const std::size_t ro = bin.Add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    return Fw::Format(
        R"({"buffers":[{"uri":"data:application/octet-stream;base64,%s"}],"bufferViews":[)"
        R"({"buffer":0,"byteOffset":%d,"byteLength":48},{"buffer":0,"byteOffset":%d,"byteLength":12},)"
        R"({"buffer":0,"byteOffset":%d,"byteLength":16},{"buffer":0,"byteOffset":%d,"byteLength":64},)"
        R"({"buffer":0,"byteOffset":%d,"byteLength":12},{"buffer":0,"byteOffset":%d,"byteLength":36},)"
        R"({"buffer":0,"byteOffset":%d,"byteLength":48}],"accessors":[)"
        R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},)"
        R"({"bufferView":2,"componentType":5121,"count":4,"type":"VEC4"},)"
        R"({"bufferView":3,"componentType":5126,"count":4,"type":"VEC4"},)"
        R"({"bufferView":4,"componentType":5126,"count":3,"type":"SCALAR"},)"
        R"({"bufferView":5,"componentType":5126,"count":3,"type":"VEC3"},)"
        R"({"bufferView":6,"componentType":5126,"count":3,"type":"VEC4"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],)"
        R"("skins":[{"joints":%s}],)"
        R"("nodes":[{"name":"body","mesh":0,"skin":0},{"name":"hip","children":[2]},{"name":"knee","translation":[0,1,0]}],)"
        R"("scenes":[{"nodes":[0,1]}],"animations":[{"channels":[)"
        R"({"sampler":0,"target":{"node":2,"path":"translation"}},{"sampler":1,"target":{"node":2,"path":"rotation"}},)"
        R"({"sampler":0,"target":{"node":0,"path":"translation"}}%s],)"
        R"("samplers":[{"input":4,"output":5},{"input":4,"output":6,"interpolation":"STEP"}]}]})",
        bin.Base64(), p, i, j, w, t, tr, ro, AJoints, AExtraAnimation);
}

// Looks up a joint by its id in the skin. The result is null when the reference is not of the glTF
// class, so callers assert it before reading Indices and Weights.
TGLTFJointRef* RefOf(TSkinDef* ASkin, const std::string& AId) {
    return dynamic_cast<TGLTFJointRef*>(ASkin->GetJointRef(AId));
}

}  // namespace

TEST(GLTFSkins, JointValuesNameThePositionsInJointsInEitherOrder) {
    // Both orders run through the same expectations. A reader that took a joint value for a node
    // number, or for a place in the node walk, would pass with one order and fail with the other.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in walk order");
        auto model = Load(SkinnedDocument(reversed ? "[2,1]" : "[1,2]", reversed), "x.gltf");
        ASSERT_NE(model->Armatures(), nullptr);
        ASSERT_EQ(model->Armatures()->Count(), 1);
        TArmatureDef* armature = (*model->Armatures())[0];
        EXPECT_EQ(armature->Id(), "M_Armature0");
        ASSERT_EQ(armature->Controllers().size(), 1u);
        EXPECT_EQ(armature->Controllers()[0]->Id(), "M_Armature0_Controller0");
        TSkinDef* skin = armature->Controllers()[0]->Skin();
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(skin->Id(), "M_Skin0");
        ASSERT_NE(armature->Root(), nullptr);
        EXPECT_EQ(armature->Root()->Id(), "hip");
        EXPECT_NE(armature->Root()->FindJointById("knee"), nullptr);
        // The skin's target must be the mesh itself, compared by address, and not another
        // definition with the same id.
        EXPECT_EQ(skin->Target(), (*model->Children())[0]);

        TGLTFJointRef* hip = RefOf(skin, "hip");
        TGLTFJointRef* knee = RefOf(skin, "knee");
        ASSERT_NE(hip, nullptr);
        ASSERT_NE(knee, nullptr);
        // Vertices 0 and 1 name the joint "hip", vertices 2 and 3 "knee". The zero components that
        // fill up each set of four add nothing, even though their joint value 0 names a real
        // joint.
        EXPECT_EQ(hip->Indices, (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(hip->Weights, (std::vector<float>{1, 1}));
        EXPECT_EQ(knee->Indices, (std::vector<std::int32_t>{2, 3}));
        EXPECT_EQ(knee->Weights, (std::vector<float>{0.5f, 1}));
        // The inverse bind matrix undoes the joint's global placement.
        EXPECT_TRUE(knee->IsInvBindMatrixAvailable());
        // The knee stands at (0, 1, 0) below a hip without a transformation, so its global
        // placement is y = 1 and the inverse moves by -1. The skin gives no matrices, which means
        // that the reader had to work this out.
        EXPECT_NEAR(knee->InvBindMatrix().m42, -1.0f, 1e-6);
    }
}

// A skin that no mesh node uses binds its controller to the model itself; the
// model written in the native format reads back with the same binding.
TEST(GLTFSkins, SkinWithoutMeshKeepsTheModelAsTargetThroughTheNativeFormat) {
    TQuad quad;
    std::string text = quad.Document(
        "{\"uri\":\"data:application/octet-stream;base64," + quad.Bin.Base64() + "\"}",
        R"(,"skins":[{"joints":[1],"skeleton":1}])");
    // This has to match the text made by TQuad::Document character for character. If the two drift
    // apart, find returns npos and replace throws, so the test stops instead of loading an
    // unchanged document.
    const std::string nodes = R"("nodes":[{"name":"quad","mesh":0,"translation":[1,2,3]}],"scenes":[{"nodes":[0]}])";
    text.replace(text.find(nodes), nodes.size(), R"("nodes":[{"name":"quad","mesh":0},{"name":"j"}],"scenes":[{"nodes":[0,1]}])");
    auto model = Load(text, "x.gltf");
    ASSERT_NE(model->Controllers(), nullptr);
    ASSERT_EQ(model->Controllers()->Count(), 1);
    // Node 0 has a mesh but no "skin", so there is no mesh to bind to and the model itself takes
    // that place.
    EXPECT_EQ((*model->Controllers())[0]->Target(), model.get());

    Fw::TBytesStream out;
    Fw::TObjectPtr<TTavolinTVXExporter> exporter(Fw::Create<TTavolinTVXExporter>());
    exporter->SaveToStream(model.get(), out);
    // Writing leaves the position at the end of the stream; without going back to the start the
    // loader would find nothing to read.
    out.SetPosition(0);
    std::unique_ptr<TModelDef> again(TVX::NativeLoader()->LoadModelDefFromStream(out, TTavolinLoadOptions("x.tvx")));
    ASSERT_NE(again, nullptr);
    TControllerDef* controller = again->FindControllerById("M_Armature0_Controller0", true);
    EXPECT_EQ(controller->Target(), again.get());
    // Compares addresses: after the read the skin's reference has to lead to the joint in the new
    // model's own tree, not to a copy with the same id.
    EXPECT_EQ(controller->Skin()->GetJointRef("j")->Joint(), again->FindJointById("j"));
    EXPECT_EQ(again->FindChildById("quad", false)->Id(), "quad");
}

// The document has three channels, two on node 2 and one on the mesh node 0. One stage for the
// joint remains, since channels on the same joint are collected and the one on the mesh has no
// joint to drive.
TEST(GLTFAnimations, ChannelsOnJointsBecomeStagesAndTracks) {
    auto model = Load(SkinnedDocument("[1,2]", false), "x.gltf");
    ASSERT_NE(model->Animations(), nullptr);
    ASSERT_EQ(model->Animations()->Count(), 1);
    TAnimationDef* animation = (*model->Animations())[0];
    EXPECT_EQ(animation->Id(), "M_anim1");
    // The channel on the mesh node is skipped; the two on the knee share a stage.
    ASSERT_EQ(animation->Stages()->Count(), 1);
    TAnimationStageDef* stage = (*animation->Stages())[0];
    EXPECT_EQ(stage->Id(), "M_anim1_Stage2");
    EXPECT_EQ(stage->Reference()->Id(), "knee");
}

// Follows the key times through the reader: the samplers give 0, 0.5 and 2 seconds, the track
// stores the 2 as its duration and the keys as fractions of it.
TEST(GLTFAnimations, KeysAreNormalisedToTheDurationAndMergedPerJoint) {
    auto model = Load(SkinnedDocument("[1,2]", false), "x.gltf");
    TAnimationStageDef* stage = (*(*model->Animations())[0]->Stages())[0];
    // The position and rotation tracks as read are merged into one
    // transformation track of the stage.
    ASSERT_EQ(stage->Interpolators().Count(), 1);
    auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0]);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->Duration(), 2.0f);
    ASSERT_EQ(merged->KeyCount(), 3);
    EXPECT_EQ(merged->Keys()[0]->Key(), 0.0f);
    EXPECT_EQ(merged->Keys()[1]->Key(), 0.25f);
    EXPECT_EQ(merged->Keys()[2]->Key(), 1.0f);
    // Values are not scaled with the times: the last key keeps the translation 2 and the middle
    // one 1, read from m41. The rotation channel holds identity quaternions, so it does not
    // disturb them.
    EXPECT_EQ(merged->Keys()[2]->Value().m41, 2.0f);
    EXPECT_EQ(merged->Keys()[1]->Value().m41, 1.0f);
}

namespace {

// The quad document in parts, each replaceable by a case of the table.
struct TParts {
    // Each part but Extra is the JSON value alone, and Text adds the member name. Extra is one or
    // more whole members with their names, without a comma in front.
    std::string Buffers, Views, Accessors, Meshes, Nodes, Scenes, Extra;
    explicit TParts(const TQuad& AQuad) {
        Buffers = R"([{"uri":"data:application/octet-stream;base64,)" + AQuad.Bin.Base64() + "\"}]";
        Views = AQuad.Views;
        Accessors = AQuad.Accessors;
        // Texture coordinates and material are left out on purpose, so the documents made from
        // these parts also pass through the reader's defaults for both.
        Meshes = R"([{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":3}]}])";
        Nodes = R"([{"mesh":0}])";
        Scenes = R"([{"nodes":[0]}])";
    }
    // A cleared part disappears with its name, which is how the cases about missing members are
    // made. Extra gets a comma without a check, so at least one other part has to be filled in.
    std::string Text() const {
        std::string t = "{";
        const auto add = [&](const char* AName, const std::string& AValue) {
            if (AValue.empty()) return;
            // The text starts as a single brace, so a length above 1 means that a member stands
            // there already and a comma is due.
            if (t.size() > 1) t += ",";
            t += Fw::Format("\"%s\":%s", AName, AValue);
        };
        add("buffers", Buffers);
        add("bufferViews", Views);
        add("accessors", Accessors);
        add("meshes", Meshes);
        add("nodes", Nodes);
        add("scenes", Scenes);
        if (!Extra.empty()) t += "," + Extra;
        return t + "}";
    }
};

// The quad's parts skinned by skin 0: nodes 1 .. AJointNodes are joints (all
// in the scene), the skin lists the first ASkinJoints of them, and joint set
// 0 (bytes, four per vertex) and weight set 0 join the buffer as accessors 4
// and 5, the joint accessor with AJointEntries entries.
void Skin(TParts& AParts, const TQuad& AQuad, const std::vector<std::uint8_t>& AJoints,
          const std::vector<float>& AWeights, int AJointNodes, int ASkinJoints, int AJointEntries = 4) {
    // Works on a copy, so the quad's pieces keep their offsets and its views stay correct for the
    // longer buffer.
    TBin bin = AQuad.Bin;
    const std::size_t j = bin.Add(AJoints), w = bin.Add(AWeights);
    AParts.Buffers = R"([{"uri":"data:application/octet-stream;base64,)" + bin.Base64() + "\"}]";
    AParts.Views.insert(AParts.Views.size() - 1,
                        Fw::Format(R"(,{"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d})",
                                   j, AJoints.size(), w, AWeights.size() * 4));
    // The number of joint entries is given apart from the bytes. With 3 the accessor declares
    // fewer entries than there are vertices, though the view holds enough for four.
    AParts.Accessors.insert(AParts.Accessors.size() - 1,
                            Fw::Format(R"(,{"bufferView":4,"componentType":5121,"count":%d,"type":"VEC4"},)"
                                       R"({"bufferView":5,"componentType":5126,"count":4,"type":"VEC4"})",
                                       AJointEntries));
    AParts.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":4,"WEIGHTS_0":5},"indices":3}]}])";
    AParts.Nodes = R"([{"mesh":0,"skin":0})";
    AParts.Scenes = R"([{"nodes":[0)";
    std::string joints;
    // Node 0 is the mesh, so joint n is node n and is called "jn". With 16 joint nodes and 8 in
    // the skin, nodes 9 to 16 are in the scene but not in the "joints" list.
    for (int n = 1; n <= AJointNodes; ++n) {
        AParts.Nodes += Fw::Format(R"(,{"name":"j%d"})", n);
        AParts.Scenes += Fw::Format(",%d", n);
        if (n <= ASkinJoints) joints += Fw::Format("%s%d", joints.empty() ? "" : ",", n);
    }
    AParts.Nodes += "]";
    AParts.Scenes += "]}]";
    AParts.Extra = R"("skins":[{"joints":[)" + joints + "]}]";
}

// A case starts from valid parts and spoils one thing through Change. The functions may capture
// the test's locals by reference, so the table must not outlive the test that builds it.
struct TBadCase {
    const char* Name;
    std::function<void(TParts&)> Change;
    const char* Message;  // the whole message; empty for the range error
};

// A chain in which node i has the single child i + 1, with a mesh node at the end. Deep(600) makes
// 601 nodes, one below the other, which is beyond the 512 levels the message names.
std::string Deep(int ALevels) {
    std::string nodes = "[";
    for (int i = 0; i < ALevels; ++i) nodes += Fw::Format(R"(%s{"children":[%d]})", i ? "," : "", i + 1);
    return nodes + R"(,{"mesh":0}])";
}

}  // namespace

// Each case must end in an exception, and where a text is given the whole message has to match.
// The texts name accessor, node or joint by number, so they also check that the reader blames the
// right one.
TEST(GLTFDocument, BrokenAndHostileDocumentsFailWithClearMessages) {
    TQuad quad;
    const std::string b64 = quad.Bin.Base64();
    // The offset in the first case can be counted: the text begins with {"buffers":[{ which is 13
    // characters, so offset 13 is the comma that stands where a member name is due.
    const std::vector<TBadCase> cases = {
        {"no json", [](TParts& p) { p.Buffers = "[{"; }, "failed to read gltf json file \"x.gltf\" at offset 13: Missing a name for object member."},
        {"no buffers", [](TParts& p) { p.Buffers.clear(); }, "buffers node not found"},
        {"no views", [](TParts& p) { p.Views.clear(); }, "bufferViews node not found"},
        {"no accessors", [](TParts& p) { p.Accessors.clear(); }, "accessor node not found"},
        {"no nodes", [](TParts& p) { p.Nodes.clear(); }, "nodes node not found"},
        {"no scenes", [](TParts& p) { p.Scenes.clear(); }, "scenes node not found"},
        {"no meshes", [](TParts& p) { p.Meshes.clear(); }, "meshes node not found"},
        {"data uri parts", [](TParts& p) { p.Buffers = R"([{"uri":"data:application/octet-stream"}])"; },
         "invalid embedded data container - missing information"},
        {"data uri type", [&](TParts& p) { p.Buffers = R"([{"uri":"data:image/png;base64,)" + b64 + "\"}]"; },
         "invalid embedded data format - \"application/gltf-buffer\"|\"application/octet-stream\" expected"},
        {"data uri encoding",
         [&](TParts& p) { p.Buffers = R"([{"uri":"data:application/octet-stream;base32,)" + b64 + "\"}]"; },
         "invalid embedded data container format - currently only \"base64\" supported"},
        {"buffer file", [](TParts& p) { p.Buffers = R"([{"uri":"gone.bin"}])"; }, "buffer file \"gone.bin\" not found"},
        {"view without buffer", [](TParts& p) { p.Views = R"([{"byteLength":4}])"; },
         "\"buffer\" property not found or of invalid type"},
        {"view buffer index", [](TParts& p) { p.Views = R"([{"buffer":7,"byteLength":4}])"; }, ""},
        {"accessor view", [](TParts& p) { p.Accessors = R"([{"count":1}])"; },
         "\"bufferView\" property not found or of invalid type"},
        {"accessor view index", [](TParts& p) { p.Accessors = R"([{"bufferView":-1,"count":1}])"; }, ""},
        {"accessor count", [](TParts& p) { p.Accessors = R"([{"bufferView":0,"type":"VEC3"}])"; },
         "accessor \"count\" property not found"},
        {"sparse",
         [](TParts& p) { p.Accessors = R"([{"bufferView":0,"count":1,"sparse":{"count":1}}])"; },
         "sparse accessor not supported"},
        {"huge count",
         [](TParts& p) {
             // The replaced text is nine characters and its first match belongs to accessor 0. At
             // 12 bytes an element the new count asks for far more than the 48 bytes of the view,
             // and it is also beyond the range of a 32-bit integer.
             p.Accessors.replace(p.Accessors.find("\"count\":4"), 9, "\"count\":4000000000000");
         },
         "accessor #0 exceeds its buffer view"},
        {"view beyond its buffer",
         [](TParts& p) { p.Views.replace(p.Views.find("\"byteLength\":48"), 15, "\"byteLength\":4800"); },
         "accessor #0 exceeds its buffer view"},
        {"element larger than the reader's",
         [](TParts& p) { p.Accessors.replace(p.Accessors.find("\"VEC3\""), 6, "\"MAT4\""); },
         "accessor #0 exceeds its buffer view"},
        {"positions shorter than an attribute",
         [](TParts& p) {
             // The search text reaches into the next accessor so that it can match accessor 0
             // alone, while the length of nine replaces nothing but the count. Positions then
             // number 3 and the normals still 4.
             p.Accessors.replace(p.Accessors.find("\"count\":4,\"type\":\"VEC3\"},{\"bufferView\":1"), 9, "\"count\":3");
         },
         "accessor #1 (NORMAL) holds 4 entries for 3 positions"},
        {"joint set shorter than the positions",
         [&](TParts& p) { Skin(p, quad, std::vector<std::uint8_t>(16, 0), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 2, 2, 3); },
         "accessor #4 (JOINTS_0) holds 3 entries for 4 positions"},
        {"index beyond the positions",
         [](TParts& p) { p.Accessors.replace(p.Accessors.find("\"count\":4"), 9, "\"count\":2"); p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":3}]}])"; },
         "invalid index for vertex position coordinate: 2 < 2"},
        {"scene index", [](TParts& p) { p.Extra = R"("scene":3)"; }, ""},
        {"scene nodes", [](TParts& p) { p.Scenes = R"([{}])"; }, "scene nodes not found"},
        {"node index", [](TParts& p) { p.Scenes = R"([{"nodes":[5]}])"; }, ""},
        {"child index", [](TParts& p) { p.Nodes = R"([{"children":[9]}])"; }, ""},
        {"cycle", [](TParts& p) { p.Nodes = R"([{"mesh":0,"children":[1]},{"children":[0]}])"; },
         "node #0 used twice in the scene"},
        {"shared node",
         [](TParts& p) {
             // Nodes 0 and 1 both list node 2. There is no cycle here, but a node may have one
             // parent at the most, so the second visit is the error.
             p.Nodes = R"([{"children":[2]},{"children":[2]},{"mesh":0}])";
             p.Scenes = R"([{"nodes":[0,1]}])";
         },
         "node #2 used twice in the scene"},
        {"deep tree", [](TParts& p) { p.Nodes = Deep(600); }, "node tree deeper than 512 levels"},
        {"mesh index", [](TParts& p) { p.Nodes = R"([{"mesh":4}])"; }, ""},
        {"mesh used twice",
         [](TParts& p) {
             // The first node takes mesh 0 and the second asks for it again, so the message names
             // "b" and not "a".
             p.Nodes = R"([{"name":"a","mesh":0},{"name":"b","mesh":0}])";
             p.Scenes = R"([{"nodes":[0,1]}])";
         },
         "mesh index #0 already used for \"b\""},
        {"primitives", [](TParts& p) { p.Meshes = R"([{}])"; }, "primitives not found or not valid array"},
        {"attributes", [](TParts& p) { p.Meshes = R"([{"primitives":[{"indices":3}]}])"; },
         "missing \"attributes\" property in primitive"},
        {"indices", [](TParts& p) { p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0}}]}])"; },
         "missing \"indices\" property in primitive"},
        {"index type", [](TParts& p) { p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":0}]}])"; },
         "unexpected index array component type"},
        {"position type",
         [](TParts& p) { p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":3},"indices":3}]}])"; },
         "position attribute component type not supported"},
        {"material index",
         [](TParts& p) {
             p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":3,"material":2}]}])";
         },
         "failed to request material at index #2"},
        {"matrix beyond float",
         [](TParts& p) { p.Nodes = R"([{"mesh":0,"matrix":[1e39,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}])"; },
         "invalid number in matrix"},
        {"skin joint index", [](TParts& p) { p.Extra = R"("skins":[{"joints":[8]}])"; },
         "skin #0: joint 0 names node #8, but the document has 1 nodes"},
        {"skin joint beyond twenty nodes",
         [&](TParts& p) {
             // Nineteen joints and the mesh node make 20 nodes. The skin is then replaced by one
             // whose third entry is out of range; the message counts from 0 and calls it joint 2.
             Skin(p, quad, std::vector<std::uint8_t>(16, 0), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 19, 19);
             p.Extra = R"("skins":[{"joints":[1,2,99,3]}])";
         },
         "skin #0: joint 2 names node #99, but the document has 20 nodes"},
        {"weighted joint beyond the skin",
         [&](TParts& p) {
             // Vertex 2 names joint 250 in its second component with a weight of 0.5. The first
             // component is valid, as is joint 15 of vertex 3, the last of the sixteen.
             Skin(p, quad, {0, 0, 0, 0, 1, 0, 0, 0, 2, 250, 0, 0, 15, 0, 0, 0},
                  {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, 16, 16);
         },
         "JOINTS_0 accessor #4: vertex 2 names joint 250 of skin #0, which has 16 joints"},
        {"skin listing fewer joints than the weights use",
         [&](TParts& p) {
             // Vertex 1 names joints 5 and 7, which still fit into a skin of 8. Vertex 2 with
             // joint 12 is the first that does not, so it is reported and not vertex 3 with joint
             // 15.
             Skin(p, quad, {0, 0, 0, 0, 5, 7, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0},
                  {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 16, 8);
         },
         "JOINTS_0 accessor #4: vertex 2 names joint 12 of skin #0, which has 8 joints"},
        {"skin joint is a mesh", [](TParts& p) { p.Extra = R"("skins":[{"joints":[0]}])"; },
         "failed to link joints to skin - node is not a joint-node"},
        {"weights path",
         [](TParts& p) {
             // Node 1 becomes a joint because the skin lists it, so the channel is not passed
             // over. The sampler list is empty, yet the expected message is about the path, which
             // means that the path is judged before the sampler is looked up.
             p.Nodes = R"([{"mesh":0},{"name":"j"}])";
             p.Scenes = R"([{"nodes":[0,1]}])";
             p.Extra = R"("skins":[{"joints":[1],"skeleton":1}],"animations":[{"channels":[{"sampler":0,"target":{"node":1,"path":"weights"}}],"samplers":[]}])";
         },
         "interpolation target path \"weights\" not supported in Tavolin3D"},
        {"input without keys",
         [](TParts& p) {
             p.Nodes = R"([{"mesh":0},{"name":"j"}])";
             p.Scenes = R"([{"nodes":[0,1]}])";
             // The new accessor goes in before the closing bracket and gets number 4. It has a
             // count of 0, so there is no last key from which a duration could be taken.
             p.Accessors.insert(p.Accessors.size() - 1, R"(,{"bufferView":0,"componentType":5126,"count":0,"type":"SCALAR"})");
             p.Extra = R"("skins":[{"joints":[1],"skeleton":1}],"animations":[{"channels":[{"sampler":0,"target":{"node":1,"path":"translation"}}],"samplers":[{"input":4,"output":0}]}])";
         },
         "\"input\" accessor 4 has no keys"},
        {"cubic spline output too short",
         [](TParts& p) {
             p.Nodes = R"([{"mesh":0},{"name":"j"}])";
             p.Scenes = R"([{"nodes":[0,1]}])";
             // Eight scalar floats fill the 32 bytes of view 2 and serve as the key times. A cubic
             // spline stores three values for each key, so 24 are needed, and accessor 0 as the
             // output has 4.
             p.Accessors.insert(p.Accessors.size() - 1, R"(,{"bufferView":2,"componentType":5126,"count":8,"type":"SCALAR"})");
             p.Extra = R"("skins":[{"joints":[1],"skeleton":1}],"animations":[{"channels":[{"sampler":0,"target":{"node":1,"path":"translation"}}],"samplers":[{"input":4,"output":0,"interpolation":"CUBICSPLINE"}]}])";
         },
         "invalid \"output\" accessor type - CUBICSPLINE output shorter than 3 x keys"},
        {"channel node index",
         [](TParts& p) {
             // The document has one node, so node 7 is out of range. The case gives no message and
             // thus expects the range error.
             p.Extra = R"("animations":[{"channels":[{"sampler":0,"target":{"node":7,"path":"translation"}}],"samplers":[]}])";
         },
         ""},
    };
    // Parts are built anew for each case, so a change made by one does not reach the next.
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TParts parts(quad);
        c.Change(parts);
        try {
            Load(parts.Text(), "x.gltf");
            ADD_FAILURE() << "no error";
        } catch (const Fw::ERangeError& e) {
            // An empty message in the table accepts the range error whatever its text says. Such a
            // case cannot pass through the other handler by chance, since there the text would
            // have to be the bare suffix with the document's name.
            if (*c.Message != 0) {
                EXPECT_EQ(e.Message(), In(c.Message));
            }
        } catch (const Fw::Exception& e) {
            // A document that is no JSON names itself and the offset.
            EXPECT_EQ(e.Message(), c.Name == std::string("no json") ? std::string(c.Message) : In(c.Message));
        }
    }
}

// A component of no weight moves nothing and may name any joint value; each
// joint takes the vertices that name it with a weight.
TEST(GLTFSkins, UnweightedComponentsMayNameJointsBeyondTheSkin) {
    // The skin has two joints while the bytes also name 250 and 200, both with a weight of 0.
    // Vertex 3 is shared between the joints with 0.25 and 0.75, so it appears in both lists.
    TQuad quad;
    TParts parts(quad);
    Skin(parts, quad, {0, 250, 0, 0, 1, 0, 0, 0, 1, 200, 0, 0, 0, 1, 0, 0},
         {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 0, 0.25f, 0.75f, 0, 0}, 2, 2);
    auto model = Load(parts.Text(), "x.gltf");
    ASSERT_NE(model->Controllers(), nullptr);
    TSkinDef* skin = (*model->Controllers())[0]->Skin();
    TGLTFJointRef* first = RefOf(skin, "j1");
    TGLTFJointRef* second = RefOf(skin, "j2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Vertex 0 with weight 1 and vertex 3 with 0.25 name joint 0; vertices 1, 2 and 3 name joint
    // 1. Indices and weights run side by side, so entry k of one belongs to entry k of the other.
    EXPECT_EQ(first->Indices, (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(first->Weights, (std::vector<float>{1, 0.25f}));
    EXPECT_EQ(second->Indices, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(second->Weights, (std::vector<float>{1, 0.5f, 0.75f}));
}

TEST(GLTFDocument, FloatsThatAreNoNumbersAreRefusedAndOtherModesSkipped) {
    TQuad quad;
    TBin bin = quad.Bin;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Offset 4 is the y of the first position, so the value lies in accessor 0, which the message
    // names. The copy of the buffer is changed and the quad stays usable for the second half of
    // the test.
    std::memcpy(bin.Bytes.data() + 4, &nan, 4);
    TParts parts(quad);
    parts.Buffers = R"([{"uri":"data:application/octet-stream;base64,)" + bin.Base64() + "\"}]";
    try {
        Load(parts.Text(), "x.gltf");
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), In("invalid number in accessor #0"));
    }
    // A line primitive beside a triangle primitive is skipped.
    TParts lines(quad);
    // Mode 1 is a list of lines and a primitive without "mode" is a list of triangles. The mesh
    // has two primitives in the document, so the remaining one becomes a child; its id ends in 0,
    // which shows that skipped primitives are not counted.
    lines.Meshes =
        R"([{"primitives":[{"attributes":{"POSITION":0},"indices":3,"mode":1},{"attributes":{"POSITION":0},"indices":3}]}])";
    lines.Nodes = R"([{"name":"two","mesh":0}])";
    auto model = Load(lines.Text(), "x.gltf");
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_EQ(mesh->ChildCount(), 1);
    EXPECT_EQ((*mesh->Children())[0]->Id(), "two_0");
}

TEST(GLTFDocument, StripsAndFansBecomeTrianglesAndWhatCannotBeHeldIsRefused) {
    // The quad as a strip, a fan and the list both stand for.
    TQuad quad;
    // The strip 1, 2, 0, 3 gives the triangle (1, 2, 0) and then, with the turn of every second
    // triangle undone, (2, 3, 0). The fan 0, 1, 2, 3 gives (1, 2, 0) and (2, 3, 0) when corner 0
    // is put last, as glTF does. Both equal the plain list.
    TBin bin = quad.Bin;
    const std::size_t strip = bin.Add(std::vector<std::uint16_t>{1, 2, 0, 3});
    const std::size_t fan = bin.Add(std::vector<std::uint16_t>{0, 1, 2, 3});
    const std::size_t list = bin.Add(std::vector<std::uint16_t>{1, 2, 0, 2, 3, 0});
    TParts parts(quad);
    parts.Buffers = R"([{"uri":"data:application/octet-stream;base64,)" + bin.Base64() + "\"}]";
    parts.Views.insert(parts.Views.size() - 1,
                       Fw::Format(R"(,{"buffer":0,"byteOffset":%d,"byteLength":8},{"buffer":0,"byteOffset":%d,"byteLength":8},)"
                                  R"({"buffer":0,"byteOffset":%d,"byteLength":12})",
                                  strip, fan, list));
    // These become accessors 4, 5 and 6: the strip, the fan and the list. The calls of corners
    // below pass these numbers.
    parts.Accessors.insert(parts.Accessors.size() - 1,
                           R"(,{"bufferView":4,"componentType":5123,"count":4,"type":"SCALAR"},)"
                           R"({"bufferView":5,"componentType":5123,"count":4,"type":"SCALAR"},)"
                           R"({"bufferView":6,"componentType":5123,"count":6,"type":"SCALAR"})");
    // Loads the quad with one mode and one index list and returns the coordinates of the corners
    // in index order. Comparing coordinates leaves the numbering of the vertices out of it, while
    // the order of triangles and corners still counts.
    const auto corners = [&](int AMode, int AIndices) {
        TParts p = parts;
        p.Meshes = Fw::Format(R"([{"primitives":[{"attributes":{"POSITION":0},"indices":%d,"mode":%d}]}])", AIndices,
                              AMode);
        auto model = Load(p.Text(), "x.gltf");
        TGLTFMesh* mesh = MeshOf(model.get(), 0);
        std::vector<float> r;
        // Returns an empty list when a part is missing. The check for 18 numbers, six corners of
        // three, then fails, so empty results cannot pass as equal to one another.
        if (mesh == nullptr || mesh->IndexSource() == nullptr || mesh->VertexSource() == nullptr) return r;
        for (int i = 0; i < mesh->IndexSource()->Length(); ++i) {
            const TPoint3D v = mesh->VertexSource()->Vertices(mesh->IndexSource()->Indices(i));
            r.insert(r.end(), {v.X, v.Y, v.Z});
        }
        return r;
    };
    // Modes in glTF are 4 for triangles, 5 for a strip and 6 for a fan. The list is loaded first
    // and serves as the measure for the other two.
    const std::vector<float> triangles = corners(4, 6);
    ASSERT_EQ(triangles.size(), 18u);
    EXPECT_EQ(corners(5, 4), triangles);
    EXPECT_EQ(corners(6, 5), triangles);

    // Content the model cannot hold is refused by name.
    const std::vector<TBadCase> cases = {
        {"morph target",
         [](TParts& p) {
             p.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":3,"targets":[{"POSITION":0}]}]}])";
         },
         "morph targets not supported (mesh \"M_Node0\", mesh index #0)"},
        {"required extension",
         [](TParts& p) { p.Extra = R"("extensionsRequired":["KHR_materials_unlit","KHR_draco_mesh_compression"])"; },
         "required extension \"KHR_draco_mesh_compression\" not supported"},
        {"version 1.0", [](TParts& p) { p.Extra = R"("asset":{"version":"1.0"})"; },
         "glTF version \"1.0\" not supported - only glTF 2.0 is read"},
        {"buffers by name", [](TParts& p) { p.Buffers = R"({"b":{"uri":"b.bin"}})"; },
         "glTF 1.0 document not supported - only glTF 2.0 is read"},
        {"data URI image",
         [](TParts& p) { p.Extra = R"("images":[{"uri":"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB"}])"; },
         "image #0: images embedded as data URIs not supported"},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TParts p(quad);
        c.Change(p);
        EXPECT_EQ(TavolinTest::MessageOf([&] { Load(p.Text(), "x.gltf"); }), In(c.Message));
    }
    // A binary container (".glb": "glTF", version and length, then the JSON
    // and binary chunks) is refused as such, not as broken JSON.
    {
        std::string json = TParts(quad).Text();
        // Chunks in a binary container have a length that is a multiple of four, and a JSON chunk
        // is filled up with spaces. A text of 5 characters grows to 8, one of 8 stays as it is.
        json.resize((json.size() + 3) / 4 * 4, ' ');
        // Writes a 32-bit number with its lowest byte first, the byte order of the container,
        // whatever the machine's own order is.
        const auto word = [](std::uint32_t AValue) {
            return std::string{static_cast<char>(AValue & 0xFF), static_cast<char>((AValue >> 8) & 0xFF),
                               static_cast<char>((AValue >> 16) & 0xFF), static_cast<char>(AValue >> 24)};
        };
        // The total is the header of 12 bytes, the chunk header of 8 and the JSON. The container
        // is well formed and has no binary chunk, so the refusal comes from the format and not
        // from a damaged header.
        const std::string glb = "glTF" + word(2) + word(static_cast<std::uint32_t>(12 + 8 + json.size())) +
                                word(static_cast<std::uint32_t>(json.size())) + "JSON" + json;
        EXPECT_EQ(TavolinTest::MessageOf([&] { Load(glb, "x.glb"); }),
                  In("binary glTF (.glb) not supported - only glTF JSON documents (.gltf) are read", "x.glb"));
    }
    // A required extension the reader reads is no reason to refuse.
    TParts known(quad);
    known.Extra = R"("extensionsRequired":["KHR_materials_unlit"],"asset":{"version":"2.0"})";
    EXPECT_NO_THROW(Load(known.Text(), "x.gltf"));
}

// A material named "" is named as one without a name is, and belongs to
// the model like every other (it was left to no one before, and the mesh
// using it named no material).
TEST(GLTFMaterials, AnEmptyNameIsReplacedAndTheMaterialBelongsToTheModel) {
    TQuad quad;
    TParts parts(quad);
    // The primitive uses material 1, the second of two that both have an empty name. If their ids
    // were not made distinct, a lookup by id could not tell which of them the mesh means.
    parts.Meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":3,"material":1}]}])";
    parts.Extra = R"("materials":[{"name":""},{"name":"","doubleSided":true}])";
    auto model = Load(parts.Text(), "x.gltf");
    const std::vector<TMaterialDef*>& m = model->OrderedMaterials();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FALSE(m[0]->Id().empty());
    EXPECT_FALSE(m[1]->Id().empty());
    EXPECT_NE(m[0]->Id(), m[1]->Id());
    EXPECT_EQ(model->FindMaterialById(m[0]->Id()), m[0]);
    EXPECT_EQ(model->FindMaterialById(m[1]->Id()), m[1]);
    TGLTFMesh* mesh = MeshOf(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Id(), m[1]->Id());
    // The second material alone is double-sided in the document, so this confirms that the order
    // of the list is the order of the document.
    EXPECT_TRUE(m[1]->DoubleSided);
}

// Four materials cover values out of range, alpha modes, extensions, a name used twice and an
// empty object. The mesh uses none of them, which is why the default material has to exist as
// well.
TEST(GLTFMaterials, FactorsExtensionsAndAlphaModes) {
    TQuad quad;
    TParts parts(quad);
    parts.Extra =
        R"("materials":[{"name":"a","emissiveFactor":[0.5,0.25,0,9,9],"alphaMode":"mask",)"
        R"("pbrMetallicRoughness":{"metallicFactor":0,"roughnessFactor":2,"metallicRoughnessTexture":{}},)"
        R"("extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":5},"KHR_materials_unlit":{}}},)"
        R"({"name":"a","alphaMode":"BLEND","doubleSided":true,)"
        R"("extensions":{"KHR_materials_specular":{"specularFactor":3,"specularColorFactor":[0.1,0.2,0.3]}}},)"
        R"({"extensions":{"KHR_materials_pbrSpecularGlossiness":{"diffuseFactor":[0,1,0,0.5],"glossinessFactor":0.5}}},)"
        R"({}])";
    auto model = Load(parts.Text(), "x.gltf");
    const std::vector<TMaterialDef*>& m = model->OrderedMaterials();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0]->Id(), "a");
    EXPECT_EQ(m[1]->Id(), "a_1");  // a name taken already
    EXPECT_EQ(m[0]->Kind, TMaterialDefKind::mkPBR);
    // The factor has five numbers where three are expected. The two extra nines leave no trace:
    // alpha comes out as 0.5.
    EXPECT_EQ(m[0]->Emissive.R, 0.5f);
    EXPECT_EQ(m[0]->Emissive.A, 0.5f);
    EXPECT_FALSE(m[0]->UseLighting);
    EXPECT_EQ(m[0]->Metallic, 0.0f);  // no texture index: no floor
    // The document gives a roughness of 2, which is brought down to 1, the upper end of the range.
    EXPECT_EQ(m[0]->Roughness, 1.0f);
    // "mask" is written in small letters here and still recognised. No "alphaCutoff" is given, so
    // the value is 0.5, the default in glTF.
    EXPECT_TRUE(m[0]->UseAlphaCutoff);
    EXPECT_EQ(m[0]->AlphaCutoff, 0.5f);
    EXPECT_TRUE(m[0]->UseClipping);
    EXPECT_EQ(m[0]->Clipping.A, 0.05f);
    // This material has neither of the two PBR blocks, unlike its neighbours m[0] and m[2], and so
    // gets the plain colour kind.
    EXPECT_EQ(m[1]->Kind, TMaterialDefKind::mkColor);
    EXPECT_TRUE(m[1]->UseOpacity);
    EXPECT_EQ(m[1]->Opacity, 0.75f);
    EXPECT_TRUE(m[1]->DoubleSided);
    // A specularFactor of 3 is limited to 0.99999, just below 1, while the specular colour is
    // taken over unchanged.
    EXPECT_EQ(m[1]->SpecPow, 0.99999f);
    EXPECT_EQ(m[1]->Specular.B, 0.3f);
    EXPECT_EQ(m[2]->Kind, TMaterialDefKind::mkPBR);
    EXPECT_EQ(m[2]->Diffuse.G, 1.0f);
    EXPECT_EQ(m[2]->Diffuse.A, 0.5f);
    EXPECT_EQ(m[2]->SpecPow, 0.5f);
    EXPECT_NE(m[2]->Id(), m[3]->Id());  // generated ids differ
    EXPECT_NE(model->GetMaterial("gltf_default_material"), nullptr);
}

namespace {

// Shared by the tests that need an image file on disk; they write these bytes into their temporary
// folder under different names.
const std::vector<std::uint8_t> Png2x2 = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x41, 0x08, 0x0c, 0x01, 0x45, 0xcc, 0x07,
    0xf9, 0xca, 0x27, 0x19, 0xcf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Two models are compared through this text, so a difference in a value or in the order of members
// shows up alike.
std::string Doc(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

// The document of a model read back from its own document (a read
// normalises a few members, e.g. the metadata's tags).
std::string ReadBackDocument(const TModelDef& AModel) {
    TModelDef copy(nullptr, nullptr);
    copy.FromJSON(*AModel.ToJSON());
    return Doc(copy);
}

}  // namespace

TEST(GLTFLoader, TexturesWithoutPackageBelongToTheModelOnce) {
    TempDir dir;
    TQuad quad;
    dir.Write("assets/quad.bin", quad.Bin.Bytes);
    // The document asks for "deep/er/wood.png", but the file lies one folder deeper, under "x".
    // The direct path does not exist, so the load depends on the search below the document's
    // folder.
    dir.Write("assets/x/deep/er/wood.png", Png2x2);
    std::string doc = quad.Document(R"({"uri":"quad.bin"})", R"(,"images":[{"uri":"deep/er/wood.png"}],"textures":[{"source":0,"sampler":0}],"samplers":[{"magFilter":9728}])");
    // Both materials use texture 0.
    doc.replace(doc.find(R"("materials":[{"name":"red","pbrMetallicRoughness":{"baseColorFactor":[1,0,0]}}])"),
                std::string(R"("materials":[{"name":"red","pbrMetallicRoughness":{"baseColorFactor":[1,0,0]}}])").size(),
                R"("materials":[{"name":"red","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},)"
                R"({"name":"blue","normalTexture":{"index":0},"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])");
    dir.Write("assets/quad.gltf", doc);
    // With no package to own it, the model is the caller's and goes into a unique_ptr. The package
    // test takes the same function's result as a plain pointer because there the package keeps it.
    std::unique_ptr<TModelDef> model(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, dir.File("assets/quad.gltf")));
    ASSERT_NE(model, nullptr);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the id
    // begins with this text.
    EXPECT_EQ(model->Id().rfind("GLTFModel", 0), 0u);
    auto* gltf = dynamic_cast<TGLTFModel*>(model.get());
    ASSERT_NE(gltf, nullptr);
    ASSERT_EQ(gltf->Images().size(), 1u);
    EXPECT_EQ(gltf->Images()[0]->FURI, (dir.Path() / "assets/x/deep/er/wood.png").generic_string());
    // The sampler's magFilter 9728 is the code for nearest in glTF.
    EXPECT_EQ(gltf->Samplers()[0]->MagFilter, Fw::TTextureFilter::Nearest);
    // The texture is used three times, once by "red" and twice by "blue", yet there is one asset.
    // The checks below compare addresses to show that both materials refer to that same object.
    ASSERT_EQ(model->TextureAssets().size(), 1u);
    TMaterialDef* red = model->GetMaterial("red");
    TMaterialDef* blue = model->GetMaterial("blue");
    ASSERT_NE(red->Textures(), nullptr);
    ASSERT_NE(blue->Textures(), nullptr);
    ASSERT_EQ(blue->Textures()->Count(), 2);
    EXPECT_EQ((*red->Textures())[0]->AssetRef(), model->TextureAssets()[0]);
    EXPECT_EQ((*blue->Textures())[1]->AssetRef(), model->TextureAssets()[0]);
    EXPECT_EQ((*blue->Textures())[1]->Channel, TColorChannelDef::Normal);
    EXPECT_TRUE((*red->Textures())[0]->Flipping.Empty());
}

// Follows a model through its whole life in a package: read, found again by name, saved, and
// loaded by a second manager once the source files are gone. The first manager is destroyed at the
// end of the inner block, so nothing of it can help the second.
TEST(GLTFLoader, ThroughAPackageReadOnceSavedAndLoadedByANewManager) {
    TempDir dir;
    TQuad quad;
    dir.Write("quad.bin", quad.Bin.Bytes);
    dir.Write("wood.png", Png2x2);
    std::string doc = quad.Document(R"({"uri":"quad.bin"})", R"(,"images":[{"uri":"wood.png"}],"textures":[{"source":0}])");
    doc.replace(doc.find(R"("baseColorFactor":[1,0,0])"), std::string(R"("baseColorFactor":[1,0,0])").size(),
                R"("baseColorTexture":{"index":0})");
    dir.Write("quad.gltf", doc);
    std::string saved;
    {
        Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("p");
        TModelDef* first = TTavolinLoader::LoadUndefinedModelDefFromFile(package, dir.File("quad.gltf"));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Package(), package);
        // Found by its file name: the stream is not read again.
        Fw::TMemoryStream nothing;
        EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromStream(nothing, package, dir.File("quad.gltf"), ""), first);
        // A read that fails leaves no model asset behind.
        const int models = package->GetGroup(0)->AssetCount();
        Fw::TMemoryStream broken;
        // A lone brace is cut off in the middle of an object, so the read has to fail after the
        // loader has started. The count of assets must then be the same as before.
        broken.WriteBuffer("{", 1);
        EXPECT_THROW(TTavolinLoader::LoadUndefinedModelDefFromStream(broken, package, dir.File("broken.gltf"), ""),
                     Fw::Exception);
        EXPECT_EQ(package->GetGroup(0)->AssetCount(), models);
        // The document is taken in its read-back form because the second manager's model has also
        // been through one read. The first model's own document could differ in the members a read
        // normalises.
        saved = ReadBackDocument(*first);
        package->SaveToFile(dir.File("p.zip"));
    }
    // With the document, buffer and image deleted, whatever the second load returns must come out
    // of the saved package.
    fs::remove(dir.File("quad.gltf"));
    fs::remove(dir.File("quad.bin"));
    fs::remove(dir.File("wood.png"));
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(dir.File("p.zip"));
    ASSERT_NE(package, nullptr);
    Fw::TMemoryStream nothing;
    // The path serves as a name here; no such file exists any more. It has to equal the one used
    // for the first load, since the model is found by it.
    TModelDef* again = TTavolinLoader::LoadUndefinedModelDefFromStream(nothing, package, dir.File("quad.gltf"), "");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Doc(*again), saved);
}

namespace {

// Shortens the reading of expected values. The pointer is used without a check, so each member the
// test asks for has to be present in the expected file.
const Fw::TJSONObject& Obj(const Fw::TJSONValue* AValue) { return AValue->As<Fw::TJSONObject>(); }
const Fw::TJSONArray& Arr(const Fw::TJSONValue* AValue) { return AValue->As<Fw::TJSONArray>(); }
double Num(const Fw::TJSONValue& AValue) { return AValue.As<Fw::TJSONNumber>().AsDouble(); }

// The loop over the nodes relies on a null result for names that belong to no mesh and then tries
// the joints.
TGLTFMesh* FindMesh(TMeshDef* AParent, const std::string& AId) {
    return dynamic_cast<TGLTFMesh*>(AParent->FindMeshById(AId, false));
}

}  // namespace

// The documents and their expected values come from fixtures.py, which reads
// what it wrote back with Python's own json and struct.
TEST(GLTFFixtures, DefinitionsMatchTheValuesReadBackByAnotherReader) {
    TempDir dir;
    const fs::path script = fs::path(TAVOLIN_TEST_DATA) / "fixtures.py";
    // Needs python3 on the machine. A result other than 0 ends the test here, before missing files
    // could turn up as confusing failures further down. The quotes keep paths with spaces in one
    // piece.
    ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + dir.Path().string() + "'").c_str()), 0);
    std::ifstream in(dir.File("expected.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<Fw::TJSONObject> expected = Fw::TJSONObject::ParseJSONObject(text);
    ASSERT_NE(expected, nullptr);

    // Each member of the expected object has a document's file name as its name and the values for
    // that document below it.
    for (const auto& file : *expected) {
        SCOPED_TRACE(file.Name());
        std::ifstream doc(dir.File(file.Name()), std::ios::binary);
        const std::string docText((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
        // Declared outside the condition so that the stream lives until the load below. For the
        // other documents it stays null and no "BIN" stream is offered.
        std::unique_ptr<Fw::TBytesStream> bin;
        if (file.Name() == "nouri.gltf") {
            std::ifstream b(dir.File("nouri.bin"), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
            bin = std::make_unique<Fw::TBytesStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        auto model = Load(docText, dir.File(file.Name()), bin.get());
        const Fw::TJSONObject& e = Obj(file.JsonValue());

        for (const auto& m : Obj(e.GetValue("meshes"))) {
            TGLTFMesh* mesh = FindMesh(model.get(), m.Name());
            ASSERT_NE(mesh, nullptr) << m.Name();
            const Fw::TJSONObject& want = Obj(m.JsonValue());
            EXPECT_EQ(mesh->IndexSource()->Length(), 3 * Num(*want.GetValue("triangles")));
            EXPECT_EQ(mesh->VertexSource()->Length(), Num(*want.GetValue("vertices")));
            const std::vector<TPoint3D> positions = mesh->GetVertexPositions();
            for (int a = 0; a < 3; ++a) {
                // The start values are the extremes of a float the wrong way round, so the first
                // position replaces both. A mesh without positions would keep them and fail the
                // comparison.
                float lo = std::numeric_limits<float>::max(), hi = -lo;
                for (const TPoint3D& p : positions) {
                    lo = std::min(lo, p[static_cast<std::size_t>(a)]);
                    hi = std::max(hi, p[static_cast<std::size_t>(a)]);
                }
                EXPECT_NEAR(lo, Num(Arr(want.GetValue("min"))[a]), 1e-6);
                EXPECT_NEAR(hi, Num(Arr(want.GetValue("max"))[a]), 1e-6);
            }
        }
        for (const auto& n : Obj(e.GetValue("nodes"))) {
            const Fw::TJSONArray& m = Arr(n.JsonValue());
            TGLTFNode* node = nullptr;
            for (TGLTFNode* candidate : model->Nodes())
                if (candidate != nullptr && candidate->FName == n.Name()) node = candidate;
            // The node tree is gone after the load: the matrices live on in
            // the meshes and joints.
            (void)node;
            // The matrix comes from the mesh with the node's name, or else from the joint of that
            // name in the first armature. A name found in neither is compared as the identity.
            TMatrix3D global = TMatrix3D::Identity();
            if (TGLTFMesh* mesh = FindMesh(model.get(), n.Name()))
                global = mesh->FGlobalTransform;
            else if (model->Armatures() != nullptr && model->Armatures()->Count() > 0)
                if (auto* joint = dynamic_cast<TGLTFJoint*>((*model->Armatures())[0]->FindJointById(n.Name())))
                    global = joint->FGlobalTransform;
            // Runs through the matrix row by row: k = 13 is row 3, column 1. The expected list has
            // to be in the same order.
            for (int k = 0; k < 16; ++k) EXPECT_NEAR(global.m[k / 4][k % 4], Num(m[k]), 1e-5) << n.Name() << " " << k;
        }
        for (const auto& mat : Obj(e.GetValue("materials"))) {
            TMaterialDef* m = model->GetMaterial(mat.Name());
            ASSERT_NE(m, nullptr);
            const Fw::TJSONObject& want = Obj(mat.JsonValue());
            const Fw::TJSONArray& d = Arr(want.GetValue("diffuse"));
            EXPECT_NEAR(m->Diffuse.R, Num(d[0]), 1e-6);
            EXPECT_NEAR(m->Diffuse.G, Num(d[1]), 1e-6);
            EXPECT_NEAR(m->Diffuse.B, Num(d[2]), 1e-6);
            EXPECT_NEAR(m->Diffuse.A, Num(d[3]), 1e-6);
            const Fw::TJSONArray& em = Arr(want.GetValue("emissive"));
            EXPECT_NEAR(m->Emissive.G, Num(em[1]), 1e-6);
            EXPECT_NEAR(m->Metallic, Num(*want.GetValue("metallic")), 1e-6);
            EXPECT_NEAR(m->Roughness, Num(*want.GetValue("roughness")), 1e-6);
            EXPECT_EQ(m->UseOpacity, want.GetValue("opacity")->As<Fw::TJSONBool>().AsBoolean());
            EXPECT_EQ(m->DoubleSided, want.GetValue("doubleSided")->As<Fw::TJSONBool>().AsBoolean());
        }
        for (const auto& j : Obj(e.GetValue("joints"))) {
            // The weights are checked in the skin of the first controller; the expected joints of
            // a document must belong to that one.
            TSkinDef* skin = (*model->Controllers())[0]->Skin();
            auto* ref = dynamic_cast<TGLTFJointRef*>(skin->GetJointRef(j.Name()));
            ASSERT_NE(ref, nullptr) << j.Name();
            const Fw::TJSONArray& verts = Arr(Obj(j.JsonValue()).GetValue("vertices"));
            const Fw::TJSONArray& ws = Arr(Obj(j.JsonValue()).GetValue("weights"));
            // Equal lengths are asserted before the loop, because the loop takes its end from the
            // expected list and would otherwise read past a shorter one.
            ASSERT_EQ(static_cast<int>(ref->Indices.size()), verts.Count());
            for (int k = 0; k < verts.Count(); ++k) {
                EXPECT_EQ(ref->Indices[static_cast<std::size_t>(k)], Num(verts[k]));
                EXPECT_NEAR(ref->Weights[static_cast<std::size_t>(k)], Num(ws[k]), 1e-6);
            }
        }
        const Fw::TJSONArray& tracks = Arr(e.GetValue("tracks"));
        // Documents without animations may have no list of them, so it is touched only when tracks
        // are expected.
        if (tracks.Count() > 0) {
            TAnimationDef* animation = (*model->Animations())[0];
            // One stage is expected for each track, in the same order, and the first interpolator
            // of the stage holds the merged transformation.
            ASSERT_EQ(animation->Stages()->Count(), tracks.Count());
            for (int k = 0; k < tracks.Count(); ++k) {
                const Fw::TJSONObject& want = Obj(&tracks[k]);
                TAnimationStageDef* stage = (*animation->Stages())[k];
                EXPECT_EQ(stage->Reference()->Id(), want.GetValue("node")->Value());
                auto* track = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators()[0]);
                ASSERT_NE(track, nullptr);
                EXPECT_NEAR(track->Duration(), Num(*want.GetValue("duration")), 1e-6);
                const Fw::TJSONArray& times = Arr(want.GetValue("times"));
                ASSERT_EQ(track->KeyCount(), times.Count());
                // Keys are fractions of the duration, as the test on key times shows, so "times"
                // has to be given as fractions too and not in seconds.
                for (int t = 0; t < times.Count(); ++t) EXPECT_NEAR(track->Keys()[t]->Key(), Num(times[t]), 1e-6);
            }
        }
    }
}

// The search looks for a file by the tail of its path anywhere below a folder. The link makes the
// tree endless for a search that follows links without keeping track, so it would not come back
// from the missing file.
TEST(GLTFMaterials, ImageSearchFindsADeepFileAndEndsOnALinkLoop) {
    TempDir dir;
    dir.Write("a/b/c/d/stone.png", Png2x2);
    fs::create_directories(dir.Path() / "loop");
    // The link "loop/again" leads back to the folder it lies in, so walking through it would meet
    // the same files again under ever longer paths.
    fs::create_directory_symlink(dir.Path(), dir.Path() / "loop" / "again");
    const std::string base = dir.Path().string() + "/";
    EXPECT_EQ(TGLTFModel::FindImageFile(base, "stone.png"), (dir.Path() / "a/b/c/d/stone.png").generic_string());
    // "c/d/stone.png" does not exist directly below the base; it matches the end of a deeper path.
    // The result is the full path with forward slashes.
    EXPECT_EQ(TGLTFModel::FindImageFile(base, "c/d/stone.png"), (dir.Path() / "a/b/c/d/stone.png").generic_string());
    EXPECT_EQ(TGLTFModel::FindImageFile(base, "missing.png"), "");
    // Through a document: the name keeps its form in the message.
    TQuad quad;
    TParts parts(quad);
    parts.Extra = R"("images":[{"uri":"sub/none.png"}])";
    try {
        Load(parts.Text(), dir.File("x.gltf"));
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        // The document writes "sub/none.png" and the message shows the name with a backslash. The
        // doubled one in the source is a single character in the text.
        EXPECT_EQ(e.Message(), In("image file \"sub\\none.png\" not found", dir.File("x.gltf")));
    }
}

