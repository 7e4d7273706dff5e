/*
 * Checks mesh definitions from filling their buffers, through writing and reading them as JSON, to
 * the GPU copy kept for static meshes. The JSON tests build a mesh in code or from a hand-made
 * document, write it, read that into a second mesh and compare values or texts. Others hand the
 * reader broken documents and compare the error. The StaticCopy tests swap the buffer operations
 * for fakes that count, and let loading threads queue work that runs when the main thread calls
 * CheckSynchronize. Their counters are global, so the fixture resets them before each test and
 * drains the queue after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "framework/rtl/Threads.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "support/ExceptionMessage.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshDataTestFile {

using namespace Tavolin;

namespace {

// A failed parse is reported but null is still returned, and the callers dereference it, so they
// have to pass JSON that parses.
std::unique_ptr<TJSONObject> Parse(std::string_view AText) {
    auto r = TJSONObject::ParseJSONObject(AText);
    EXPECT_TRUE(r) << AText;
    return r;
}

using TavolinTest::MessageOf;

// Keeps the order of the document, so a comparison with its result also fixes the order in which
// keys are written.
std::vector<std::string> MemberNames(const TJSONObject& AObject) {
    std::vector<std::string> r;
    for (const auto& p : AObject) r.push_back(p.Name());
    return r;
}

// The number of coordinate sets and colours decides which format AddVertices picks: two sets and
// one colour give TexCoord0, TexCoord1 and ColorF0. Each set repeats the position's X and Y.
TVertexData Vertex(TPoint3D P, int ATexCoords = 1, int AColors = 0) {
    TVertexData v;
    v.Position = P;
    v.Normal = {0, 0, 1};
    for (int i = 0; i < ATexCoords; ++i) v.TexCoords.push_back({P.X, P.Y});
    for (int i = 0; i < AColors; ++i) v.Colors.push_back({1, 0, 0, 1});
    return v;
}

// A mesh with one triangle of the default format.
void FillTriangle(TCustomMeshDef& AMesh) {
    std::vector<TVertexData> v{Vertex({0, 0, 0}), Vertex({1, 0, 0}), Vertex({0, 1, 0})};
    AMesh.AddVertices(v, 0, 3);
    // The last argument is a base subtracted from each index. With 0 the indices stay 0, 1 and 2.
    AMesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
}

}  // namespace

TEST(MeshData, NewDefinitionJSON) {
    TMeshDef mesh(nullptr);
    auto json = mesh.ToJSON();
    EXPECT_EQ(MemberNames(*json),
              (std::vector<std::string>{"Type", "Id", "Owner", "Properties", "Transform", "IsStatic", "VertexFormat",
                                        "VertexCount", "VerticesDataType", "Vertices", "IndexFormat", "IndexCount",
                                        "IndicesDataType", "Indices", "VertexIndexMap", "FaceOrientation", "Material",
                                        "Instances"}));
    // Without vertices a default format is written, and it includes ColorF0. A mesh filled with
    // colourless vertices has a format without it (see ValuesRoundTrip).
    EXPECT_EQ(json->GetValue("VertexFormat")->Value(), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    EXPECT_EQ(json->GetValue("VertexCount")->Value(), "0");
    // Empty containers keep their JSON kind, an object for vertices and the map, an array for
    // indices and instances, since the reader rejects the wrong kind.
    EXPECT_EQ(json->GetValue("Vertices")->ToJSON(), "{}");
    EXPECT_EQ(json->GetValue("IndexFormat")->Value(), "1");
    EXPECT_EQ(json->GetValue("Indices")->ToJSON(), "[]");
    EXPECT_EQ(json->GetValue("VertexIndexMap")->ToJSON(), "{}");
    EXPECT_TRUE(json->GetValue("Material")->IsNull());
    EXPECT_EQ(json->GetValue("Instances")->ToJSON(), "[]");
}

// Pairs taken as the map are listed when first asked for, the same as the
// map built pair by pair; taking them replaces what the map held.
TEST(MeshData, VertexIndexPairsBecomeTheMapWhenAskedFor) {
    struct TCase {
        // The caller's statement that no key repeats, handed on to TakeVertexIndexPairs. It has to
        // be true for the pairs given.
        bool EachKeyOnce;
        std::vector<std::uint32_t> Keys, Values;
        std::string Json;
    };
    // In the second row the pairs are 5-0, 2-1, 5-3, 5-0 and 2-4. The repeated 5-0 is dropped,
    // which leaves 5 with 0 and 3, and 2 with 1 and 4. Keys stay in the order of their first
    // appearance.
    const TCase cases[] = {
        {true, {5, 2, 9}, {0, 1, 2}, R"({"5":[0],"2":[1],"9":[2]})"},
        {false, {5, 2, 5, 5, 2}, {0, 1, 3, 0, 4}, R"({"5":[0,3],"2":[1,4]})"},
        {true, {}, {}, "{}"},
    };
    for (const TCase& c : cases) {
        TMeshDef mesh(nullptr);
        TVertexIndexMap old;
        // Key 77 must be gone from the text below, which shows that taking pairs replaces the old
        // map and does not add to it.
        old.AddIndex(77, 1);
        mesh.AddVertexIndexMap(old, 0);
        // Copies, because the call moves its vectors away and the case is needed again below.
        std::vector<std::uint32_t> keys = c.Keys, values = c.Values;
        mesh.TakeVertexIndexPairs(std::move(keys), std::move(values), c.EachKeyOnce);
        EXPECT_EQ(mesh.ToJSON()->GetValue("VertexIndexMap")->ToJSON(), c.Json);
        TMeshDef other(nullptr);
        keys = c.Keys;
        values = c.Values;
        // On this second mesh the map is asked for directly and not through the writer, so each of
        // the two ways is tested as the first request.
        other.TakeVertexIndexPairs(std::move(keys), std::move(values), c.EachKeyOnce);
        const TVertexIndexMap* map = other.VertexIndexMap();
        ASSERT_NE(map, nullptr);
        TVertexIndexMap expected;
        for (std::size_t k = 0; k < c.Keys.size(); ++k) expected.AddIndex(c.Keys[k], c.Values[k]);
        // An assertion, because the loop below advances a second iterator that would run past the
        // end if the counts differed.
        ASSERT_EQ(map->Count(), expected.Count());
        auto e = expected.begin();
        for (const auto& pair : *map) {
            EXPECT_EQ(pair.Key, e->Key);
            EXPECT_EQ(pair.Value, e->Value);
            ++e;
        }
    }
    TMeshDef mesh(nullptr);
    // Each key needs a value: two keys with one value are refused.
    EXPECT_THROW(mesh.TakeVertexIndexPairs({1, 2}, {0}, true), Fw::EArgumentException);
}

TEST(MeshData, ValuesRoundTrip) {
    TMeshDef mesh(nullptr);
    mesh.SetId("m");
    FillTriangle(mesh);
    // BiNormal and Tangent belong to the format although Vertex() fills in neither. ColorF0 is
    // absent because these vertices carry no colour.
    EXPECT_EQ(mesh.VertexFormat(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                                   TVertexFormat::BiNormal, TVertexFormat::Tangent}));
    TVertexIndexMap map;
    map.AddIndex(12, 3);
    map.AddIndex(12, 7);
    mesh.AddVertexIndexMap(map, 0);
    mesh.SetFaceOrientation(TFaceOrientation::TwoFace);
    auto* inst = new TMeshInstanceDef(&mesh);
    inst->Position = {1, 2, 3};
    mesh.Instances().Add(inst);
    auto json = mesh.ToJSON();
    const TJSONObject& vertices = json->GetValue("Vertices")->As<TJSONObject>();
    // The writer gives every attribute its key whatever the format holds. Those the format lacks,
    // such as TexCoord1, become empty arrays.
    EXPECT_EQ(MemberNames(vertices),
              (std::vector<std::string>{"Positions", "Normals", "Binormals", "Tangents", "TexCoord0", "TexCoord1",
                                        "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3"}));
    EXPECT_EQ(vertices.GetValue("Positions")->ToJSON(), "[0,0,0,1,0,0,0,1,0]");
    EXPECT_EQ(vertices.GetValue("TexCoord1")->ToJSON(), "[]");
    EXPECT_EQ(json->GetValue("VertexIndexMap")->ToJSON(), R"({"12":[3,7]})");
    EXPECT_EQ(MemberNames(json->GetValue("Instances")->As<TJSONArray>()[0].As<TJSONObject>()),
              (std::vector<std::string>{"Type", "Id", "MeshRef", "Position", "Scale", "RotationAngle", "RotationCenter"}));

    TMeshDef back(nullptr);
    back.FromJSON(nullptr, *json);
    EXPECT_EQ(back.ToJSON()->ToJSON(), json->ToJSON());
    EXPECT_EQ(back.VertexIndexMap()->Items(12), (std::vector<std::uint32_t>{3, 7}));
    // The reference must point to the mesh that was read, not to the one that was written.
    EXPECT_EQ(back.Instances()[0]->MeshRef(), &back);
    EXPECT_EQ(back.Instances()[0]->Position, (TPoint3D{1, 2, 3}));
}

TEST(MeshData, BytesModeAndColours) {
    TMeshDef mesh(nullptr);
    mesh.CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Color0});
    // The buffer is sized first, since the setters address vertices that must already exist.
    mesh.VertexSource()->SetLength(2);
    mesh.VertexSource()->SetVertices(1, {1, 2, 3});
    // 4278190335 is 0xFF0000FF. It is above the largest signed 32-bit number, so the writer must
    // treat it as unsigned or it would come out negative.
    mesh.VertexSource()->SetColor(0, 0, 4278190335u);
    mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 1}, 0, 3, 0);
    auto json = mesh.ToJSON();
    // The second vertex was given no colour and is written as 0.
    EXPECT_EQ(json->GetValue("Vertices")->As<TJSONObject>().GetValue("Color0")->ToJSON(), "[4278190335,0]");

    // The same data as raw bytes, and colours written with a fraction.
    const TVertexBuffer& vb = *mesh.VertexSource();
    const TIndexBuffer& ib = *mesh.IndexSource();
    TJSONObject doc;
    doc.AddPair("VertexFormat", "Vertex,Color0");
    doc.AddPair("VertexCount", 2);
    doc.AddPair("VerticesDataType", "values");  // any other letter case means bytes
    doc.AddPair("Vertices", BytesToString(vb.Buffer(), static_cast<std::int64_t>(vb.Size())));
    doc.AddPair("IndexFormat", 1);
    doc.AddPair("IndexCount", 3);
    // "IndicesDataType" is left out of this document, and that means bytes as well.
    doc.AddPair("Indices", BytesToString(ib.Buffer(), static_cast<std::int64_t>(ib.Size())));
    TMeshDef bytes(nullptr);
    bytes.FromJSON(nullptr, doc);
    EXPECT_EQ(bytes.VertexSource()->Vertices(1), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(bytes.VertexSource()->Color(0, 0), 4278190335u);
    EXPECT_EQ(bytes.IndexSource()->Indices(2), 1u);

    TMeshDef fraction(nullptr);
    // "4278190335.0" is not an integer text, yet it must give the same colour bits as the integer
    // form.
    fraction.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Color0","VertexCount":1,"VerticesDataType":"Values",
        "Vertices":{"Color0":[4278190335.0]}})"));
    EXPECT_EQ(fraction.VertexSource()->Color(0, 0), 4278190335u);
}

TEST(MeshData, VerticesWithoutAttributesWriteAndReadBack) {
    // Vertices of a format without attributes hold no data: the writer gives
    // them empty arrays, and what it writes reads back.
    struct TCase {
        const char* Json;
        std::int32_t Count;
    };
    // The three cases are no format with bytes mode by default, no format with values, and an
    // empty format with an empty byte text. Each keeps its vertex count while the buffer size is
    // 0.
    for (const TCase& c : {TCase{R"({"VertexCount":1,"Vertices":{}})", 1},
                           TCase{R"({"VertexCount":3,"VerticesDataType":"Values","Vertices":{}})", 3},
                           TCase{R"({"VertexFormat":"","VertexCount":2,"Vertices":""})", 2}}) {
        TMeshDef read(nullptr);
        read.FromJSON(nullptr, *Parse(c.Json));
        ASSERT_NE(read.VertexSource(), nullptr) << c.Json;
        EXPECT_EQ(read.VertexSource()->Length(), c.Count) << c.Json;
        EXPECT_EQ(read.VertexSource()->Size(), 0u) << c.Json;
        const std::string written = read.ToJSON()->ToJSON();
        TMeshDef back(nullptr);
        ASSERT_NO_THROW(back.FromJSON(nullptr, *Parse(written))) << written;
        EXPECT_EQ(back.VertexSource()->Length(), c.Count) << written;
        // Writing again must give the same text, so a second save changes nothing.
        EXPECT_EQ(back.ToJSON()->ToJSON(), written);
    }
}

TEST(MeshData, NonFiniteValuesReadBackAsWritten) {
    // JSON has no number for an infinity or a NaN: each is written as the
    // text "INF", "-INF", "NAN" or "-NAN" and reads back as the same
    // infinity, or as a NaN of the same sign. A document that holds null in
    // their place (as written before) reads NaN there.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    TMeshDef read(nullptr);
    // The mesh is read with finite numbers to get buffers of the right format and length. The
    // special values are then put straight into the buffer, so only the writer and the second read
    // handle them as text.
    read.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex,TexCoord0","VertexCount":2,"VerticesDataType":"Values",
        "Vertices":{"Positions":[1,2,3,4,5,6],"TexCoord0":[0,0,1,1]}})"));
    read.VertexSource()->SetVertices(0, Fw::TPoint3D{inf, -inf, nan});
    read.VertexSource()->SetVertices(1, Fw::TPoint3D{-nan, 5, 6});
    read.VertexSource()->SetTexCoord0(1, Fw::TPointF{-inf, nan});
    const std::string written = read.ToJSON()->ToJSON();
    // Four of the six values become texts and 5 and 6 stay numbers: the array may mix both, and
    // each value keeps its place.
    EXPECT_NE(written.find(R"("Positions":["INF","-INF","NAN","-NAN",5,6])"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("TexCoord0":[0,0,"-INF","NAN"])"), std::string::npos) << written;
    TMeshDef back(nullptr);
    ASSERT_NO_THROW(back.FromJSON(nullptr, *Parse(written))) << written;
    const Fw::TPoint3D p0 = back.VertexSource()->Vertices(0), p1 = back.VertexSource()->Vertices(1);
    EXPECT_EQ(p0.X, inf);
    EXPECT_EQ(p0.Y, -inf);
    // A NaN fails every equality test, so isnan finds it and signbit checks the sign that told
    // "NAN" from "-NAN".
    EXPECT_TRUE(std::isnan(p0.Z) && !std::signbit(p0.Z));
    EXPECT_TRUE(std::isnan(p1.X) && std::signbit(p1.X));
    EXPECT_EQ(p1.Y, 5.0f);
    EXPECT_EQ(back.VertexSource()->TexCoord0(1).X, -inf);
    EXPECT_EQ(back.ToJSON()->ToJSON(), written);

    TMeshDef older(nullptr);
    // For vertex data null reads as NaN, because each array slot has to give a value.
    ASSERT_NO_THROW(older.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,
        "VerticesDataType":"Values","Vertices":{"Positions":[null,2,3]}})")));
    EXPECT_TRUE(std::isnan(older.VertexSource()->Vertices(0).X));
    // Other texts are no numbers.
    TMeshDef other(nullptr);
    // Only the four special texts are accepted. A number in quotes is an error here, not a value
    // to be converted or skipped.
    EXPECT_ANY_THROW(other.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,
        "VerticesDataType":"Values","Vertices":{"Positions":["1.5",2,3]}})")));
}

TEST(MeshData, ThirtyTwoBitIndicesWriteAndReadBack) {
    // 32-bit indices are written as unsigned numbers; the largest of them read
    // back as the same bits ("-2" and 4294967294 are one index).
    TMeshDef read(nullptr);
    // -2 as an unsigned 32-bit number is 4294967296 - 2 = 4294967294, or 0xFFFFFFFE. 2147483648 is
    // one more than a signed 32-bit number can hold.
    read.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
        "Vertices":{"Positions":[0,0,0]},"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values",
        "Indices":[0,-2,2147483648]})"));
    ASSERT_NE(read.IndexSource(), nullptr);
    EXPECT_EQ(read.IndexSource()->Indices(1), 0xFFFFFFFEu);
    EXPECT_EQ(read.IndexSource()->Indices(2), 0x80000000u);
    // The text now holds 4294967294 where the source had -2, so the second read takes the unsigned
    // form of the same index.
    const std::string written = read.ToJSON()->ToJSON();
    TMeshDef back(nullptr);
    ASSERT_NO_THROW(back.FromJSON(nullptr, *Parse(written))) << written;
    EXPECT_EQ(back.IndexSource()->Indices(1), 0xFFFFFFFEu);
    EXPECT_EQ(back.IndexSource()->Indices(2), 0x80000000u);
    EXPECT_EQ(back.ToJSON()->ToJSON(), written);
}

TEST(MeshData, NumberTextsOfEveryFormReadAsTheNumberReaderReadsThem) {
    // Vertex and index values go straight into the buffers; each number text
    // must still give what the number's own readers give, whatever its form
    // (trees made in code may hold texts no JSON parser lets through).
    const char* const floats[] = {"17.6029052734375", "-91.23828887939453", "0", "-0", "7", "-12", "1e3", "2.5E-3",
                                  "123456789012345678901", "0.30000000000000004", "+4.5", "1e-400", "-0.0",
                                  "000123", "999999999999999"};
    constexpr int count = static_cast<int>(std::size(floats));
    // Three texts make one position, so 15 texts fill 5 vertices. Their texture coordinates need
    // two numbers each, which is the first 10 texts. A new text must keep the count divisible by
    // three.
    static_assert(count % 3 == 0);
    // Positions of the texts above (one replaced by ABad when given),
    // texture coordinates of the first two thirds of them, and the indices.
    auto document = [&](int AIndexFormat, const std::vector<const char*>& AIndices,
                        std::unique_ptr<Fw::TJSONValue> ABad = nullptr) {
        auto doc = std::make_unique<TJSONObject>();
        doc->AddPair("VertexFormat", "Vertex,TexCoord0");
        doc->AddPair("VertexCount", count / 3);
        doc->AddPair("VerticesDataType", "Values");
        TJSONObject& vertices = doc->AddObject("Vertices");
        TJSONArray& positions = vertices.AddArray("Positions");
        TJSONArray& coords = vertices.AddArray("TexCoord0");
        // ABad replaces the fifth number, the Y of the second vertex. The test for k comes first,
        // so the moved pointer is used once and the other places get their number from the table.
        // FromText takes the text unparsed, which lets forms like "+4.5" in.
        for (int k = 0; k < count; ++k)
            positions.Add(k == 4 && ABad ? std::move(ABad) : std::unique_ptr<Fw::TJSONValue>(Fw::TJSONNumber::FromText(floats[k])));
        for (int k = 0; k < count / 3 * 2; ++k) coords.Add(Fw::TJSONNumber::FromText(floats[k]));
        doc->AddPair("IndexFormat", AIndexFormat);
        doc->AddPair("IndexCount", static_cast<int>(AIndices.size()));
        doc->AddPair("IndicesDataType", "Values");
        TJSONArray& indices = doc->AddArray("Indices");
        for (const char* t : AIndices) indices.Add(Fw::TJSONNumber::FromText(t));
        return doc;
    };
    // Compares the bits, so "-0" must keep its sign, which == would not notice, and a difference
    // in the last bit fails.
    auto same = [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; };

    struct TIndexCase {
        const char* Text;
        std::uint32_t Index;
    };
    // Covers both sides of nine digits and of the signed limit. Fractions are rounded with halves
    // going to the even neighbour, so "1.5" and "2.5" both give 2, and "-2" wraps to 0xFFFFFFFE.
    const TIndexCase indices[] = {{"0", 0},           {"7", 7},
                                  {"0012", 12},       {"999999999", 999999999},
                                  {"1000000000", 1000000000}, {"2147483647", 2147483647u},
                                  {"2147483648", 0x80000000u}, {"4294967295", 0xFFFFFFFFu},
                                  {"-2", 0xFFFFFFFEu}, {"1.5", 2},
                                  {"2.5", 2},         {"1e2", 100}};
    std::vector<const char*> indexTexts;
    for (const auto& c : indices) indexTexts.push_back(c.Text);
    TMeshDef mesh(nullptr);
    mesh.FromJSON(nullptr, *document(1, indexTexts));
    const TVertexBuffer& vb = *mesh.VertexSource();
    for (int k = 0; k < count; ++k) {
        // The expected value is read as a double and then narrowed to float. Reading the text
        // straight into a float can round differently in rare cases, and the bit comparison would
        // show it.
        const float expected = static_cast<float>(Fw::TJSONNumber::FromText(floats[k])->AsDouble());
        // Text k is component k % 3 of vertex k / 3: k = 7 is the Y of vertex 2. As a texture
        // coordinate the same text is component k % 2 of vertex k / 2, the Y of vertex 3.
        const TPoint3D p = vb.Vertices(k / 3);
        const float got = k % 3 == 0 ? p.X : k % 3 == 1 ? p.Y : p.Z;
        EXPECT_TRUE(same(got, expected)) << floats[k] << " " << got;
        if (k < count / 3 * 2) {
            const TPointF t = vb.TexCoord(0, k / 2);
            EXPECT_TRUE(same(k % 2 == 0 ? t.X : t.Y, expected)) << floats[k];
        }
    }
    for (std::size_t k = 0; k < std::size(indices); ++k)
        EXPECT_EQ(mesh.IndexSource()->Indices(static_cast<int>(k)), indices[k].Index) << indices[k].Text;

    // 16-bit indices take what fits and refuse the rest.
    TMeshDef narrow(nullptr);
    // Index format 0 is the 16-bit one. 65535 is its largest index, and 65536 must raise an error,
    // because cut to 16 bits it would become 0.
    narrow.FromJSON(nullptr, *document(0, {"65535", "0", "12"}));
    EXPECT_EQ(narrow.IndexSource()->Indices(0), 65535u);
    EXPECT_EQ(narrow.IndexSource()->Indices(2), 12u);
    EXPECT_THROW(narrow.FromJSON(nullptr, *document(0, {"1", "65536"})), Fw::EArgumentOutOfRangeException);

    // Texts that are no numbers fail as the readers fail.
    TMeshDef failing(nullptr);
    // "0x10" and "$10" are hexadecimal forms and must not be taken as 16 or as a leading 0. The
    // message quotes the whole text.
    EXPECT_EQ(MessageOf([&] { failing.FromJSON(nullptr, *document(1, {"0"}, Fw::TJSONNumber::FromText("0x10"))); }),
              "'0x10' is not a valid floating point value");
    EXPECT_EQ(MessageOf([&] { failing.FromJSON(nullptr, *document(1, {"0"}, Fw::TJSONNumber::FromText("$10"))); }),
              "'$10' is not a valid floating point value");
    // A string node fails by its JSON kind, with a cast error, even though its text is a number.
    EXPECT_THROW(failing.FromJSON(nullptr, *document(1, {"0"}, std::make_unique<Fw::TJSONString>("1"))), Fw::EInvalidCast);
    EXPECT_EQ(MessageOf([&] { failing.FromJSON(nullptr, *document(1, {"1", "x"})); }),
              "'x' is not a valid integer value");
    // The helper builds number nodes only, so the string is put into the finished document by
    // hand.
    auto stringIndex = document(1, {"1"});
    auto& indexList = stringIndex->GetValue("Indices")->As<TJSONArray>();
    indexList.Remove(0);
    indexList.Add(std::make_unique<Fw::TJSONString>("1"));
    EXPECT_THROW(failing.FromJSON(nullptr, *stringIndex), Fw::EInvalidCast);
}

TEST(MeshData, ReadingRules) {
    // No vertices: no indices and no map, but the rest is read.
    TModelDef model(nullptr, nullptr);
    TMeshDef mesh(&model);
    // With a vertex count of 0 the index count of 3 and the map are skipped without an error. In
    // "Instances" the element 5 is not an object and is passed over, which leaves one instance.
    mesh.FromJSON(&model, *Parse(R"({"VertexCount":0,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],
        "VertexIndexMap":{"1":[2]},"FaceOrientation":1,"Material":"mat","Instances":[{"Id":"i"},5]})"));
    EXPECT_EQ(mesh.IndexSource(), nullptr);
    EXPECT_EQ(mesh.VertexIndexMap()->Count(), 0);
    EXPECT_EQ(mesh.FaceOrientation(), TFaceOrientation::BackFace);
    ASSERT_NE(mesh.Material(), nullptr);
    EXPECT_EQ(mesh.Material()->Id(), "mat");
    // The mesh remembers the id of a material that the model does not hold yet. The pointer stays
    // null until LateResolve.
    EXPECT_EQ(mesh.Material()->Reference(), nullptr);
    EXPECT_EQ(mesh.Instances().Count(), 1);
    // The material arrives later and is resolved at the end of the read.
    auto* material = new TMaterialDef(&model, "mat");
    model.LateResolve();
    EXPECT_EQ(mesh.Material()->Reference(), material);
    EXPECT_EQ(mesh.ToJSON()->GetValue("Material")->Value(), "mat");

    struct TCase {
        const char* Json;
        const char* Message;
    };
    // In byte texts each number is one byte, so "1 2 3" is 3 bytes where one position needs 12.
    // The size for 2000000000 vertices is 24000000000 bytes, beyond 32 bits, so the check must not
    // wrap. Two 16-bit indices need 4 bytes, and the 6 given are refused too: the byte count has
    // to match exactly.
    const TCase errors[] = {
        {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":[]})",
         R"(invalid json data type for "Vertices")"},
        {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
            "IndexCount":1,"IndicesDataType":"Values","Indices":"0"})",
         R"(invalid json data type for "Indices")"},
        {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
            "VertexIndexMap":{"x":[1]}})",
         R"(unexpected value in VertexIndexMap - ordinal values expected, but "x" found)"},
        // Counts are bounded by the data that is there, before anything is allocated.
        {R"({"VertexFormat":"Vertex","VertexCount":2000000000,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]}})",
         R"(invalid vertex count 2000000000 - "Vertices" holds data of 1 vertices)"},
        {R"({"VertexFormat":"Vertex","VertexCount":2000000000,"Vertices":"1 2 3"})",
         "invalid vertex data - 3 bytes given for 2000000000 vertices of 12 bytes"},
        {R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 128 63 0 0 0 0 0 0 0 0 7"})",
         "invalid vertex data - 13 bytes given for 1 vertices of 12 bytes"},
        {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
            "IndexFormat":0,"IndexCount":2,"Indices":"1 0 2 0 3 0"})",
         "invalid index data - 6 bytes given for 2 indices of 4 bytes"},
        {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
            "IndexCount":1000000000,"IndicesDataType":"Values","Indices":[0]})",
         R"(invalid index count 1000000000 - "Indices" holds 1 values)"},
    };
    for (const auto& c : errors) {
        // A new mesh for each document, so no error depends on what an earlier failed read left
        // behind.
        TMeshDef m(nullptr);
        EXPECT_EQ(MessageOf([&] { m.FromJSON(nullptr, *Parse(c.Json)); }), c.Message) << c.Json;
    }
    TMeshDef m(nullptr);
    // Six numbers are two whole positions for one vertex, which is an error. The four numbers in
    // the last read below are one position and an incomplete rest, and the rest is ignored.
    EXPECT_THROW(m.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
        "Vertices":{"Positions":[1,2,3,4,5,6]}})")),
                 Fw::EArgumentOutOfRangeException);
    EXPECT_THROW(m.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
        "Vertices":{"Positions":{}}})")),
                 Fw::EInvalidCast);
    EXPECT_THROW(m.FromJSON(nullptr, *Parse(R"({"Meshes":{}})")), Fw::EInvalidCast);
    // An incomplete last tuple is not read past.
    m.FromJSON(nullptr, *Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
        "Vertices":{"Positions":[1,2,3,4]}})"));
    // The same mesh failed several reads above and still takes a valid document.
    EXPECT_EQ(m.VertexSource()->Vertices(0), (TPoint3D{1, 2, 3}));
}

TEST(MeshData, VerticesIndicesAndMaps) {
    TMeshDef mesh(nullptr);
    std::vector<TVertexData> v{Vertex({1, 2, 3}, 2, 1), Vertex({4, 5, 6}, 2, 1)};
    mesh.AddVertices(v, 0, 2);
    EXPECT_EQ(mesh.VertexFormat(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                                   TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                                                   TVertexFormat::BiNormal, TVertexFormat::Tangent}));
    EXPECT_EQ(mesh.VertexSource()->ColorF(0, 1).R, 1.0f);
    // The arguments after the vector are the first vertex and the count, so only {4, 5, 6} is
    // appended.
    mesh.AppendVertices(v, 1, 1);
    EXPECT_EQ(mesh.VertexSource()->Length(), 3);
    EXPECT_EQ(mesh.VertexSource()->Vertices(2), (TPoint3D{4, 5, 6}));
    // One triangle gives three indices, and the base 5 turns 5, 6, 7 into 0, 1, 2.
    mesh.AddIndices(std::vector<TTriangleIndex>{{{5, 6, 7}}}, 0, 1, 5);
    // The base 8 turns 9 and 8 into 1 and 0, so the last of the five indices is 0.
    mesh.AppendIndices(std::vector<std::uint32_t>{9, 8}, 0, 2, 8);
    EXPECT_EQ(mesh.IndexSource()->Length(), 5);
    EXPECT_EQ(mesh.IndexSource()->Indices(2), 2u);
    EXPECT_EQ(mesh.IndexSource()->Indices(4), 0u);
    // The list holds one index and two are asked for, so the count is checked against the source.
    EXPECT_THROW(mesh.AddIndices(std::vector<std::uint32_t>{1}, 0, 2, 0), Fw::EArgumentOutOfRangeException);
    mesh.AddVertices({}, 0, 0);
    // Adding no vertices drops the buffer altogether, so callers get null and not a buffer of
    // length 0.
    EXPECT_EQ(mesh.VertexSource(), nullptr);

    TVertexIndexMap map;
    map.AddIndex(5, 9);
    // A value that the key already has is not stored again.
    map.AddIndex(5, 9);
    EXPECT_EQ(map.Items(5), (std::vector<std::uint32_t>{9}));
    map.AddIndex(5, 12);
    EXPECT_EQ(map.Items(5), (std::vector<std::uint32_t>{9, 12}));
    mesh.AddVertexIndexMap(map, 100);
    // The second argument is added to every value but not to the keys: 9 and 12 become 109 and
    // 112.
    EXPECT_EQ(mesh.VertexIndexMap()->Items(5), (std::vector<std::uint32_t>{109, 112}));
    // Appending refuses a key that the mesh already has instead of joining the two value lists.
    EXPECT_THROW(mesh.AppendVertexIndexMap(map, 1), Fw::EListError);
    // The offsets must go into the mesh's own copy and leave the map that was passed in unchanged.
    EXPECT_EQ(map.Items(5), (std::vector<std::uint32_t>{9, 12}));
}

TEST(MeshData, BoundingBox) {
    TMeshDef mesh(nullptr);
    mesh.CreateVertexSource({TVertexFormat::Vertex});
    mesh.VertexSource()->SetLength(1);
    mesh.VertexSource()->SetVertices(0, {1, 2, 3});
    // Writing into the buffer directly does not tell the mesh anything, so the box has to be
    // invalidated by hand.
    mesh.BoundingBoxChanged();
    EXPECT_EQ(mesh.GetBoundingBox(), (TBoundingBox{1, 2, 3, 1, 2, 3}));
    mesh.SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    EXPECT_EQ(mesh.GetBoundingBox(), (TBoundingBox{1, 2, 3, 1, 2, 3}));  // cached until told
    mesh.BoundingBoxChanged();
    // The box includes the mesh's transform: the move by 10 along X turns 1 into 11. With a single
    // vertex both corners are that point.
    EXPECT_EQ(mesh.GetBoundingBox(), (TBoundingBox{11, 2, 3, 11, 2, 3}));
}

TEST(MeshData, VertexGroups) {
    TMeshDef mesh(nullptr);
    mesh.CreateIndexSource(TIndexFormat::UInt16);
    FillTriangle(mesh);
    auto* group = new TVertexGroupDef(&mesh);
    // A new group starts with the index format of the mesh it is built for.
    EXPECT_EQ(group->IndexSource()->Format(), TIndexFormat::UInt16);
    mesh.AddMesh(group);
    EXPECT_TRUE(mesh.RenderByVertexGroups());
    // A group has indices of its own but uses the vertices of its mesh, so both return the same
    // buffer.
    EXPECT_EQ(group->GetVertexSource(), mesh.VertexSource());
    group->FromJSON(nullptr, *Parse(R"({"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[2,1,0]})"));
    // Reading replaces the inherited 16-bit format with the one the document states.
    EXPECT_EQ(group->IndexSource()->Format(), TIndexFormat::UInt32);
    EXPECT_EQ(group->IndexSource()->Indices(0), 2u);
    auto json = group->ToJSON();
    // The shared vertices are not written with the group, otherwise every group would repeat them.
    EXPECT_EQ(json->GetValue("VertexCount")->Value(), "0");
    EXPECT_EQ(json->GetValue("Indices")->ToJSON(), "[2,1,0]");
    EXPECT_THROW(group->FromJSON(nullptr, *Parse(R"({"IndexCount":1,"IndicesDataType":"Values","Indices":{}})")),
                 Fw::Exception);

    Fw::TMeshData data;
    group->ApplyToMeshData(&data);
    EXPECT_EQ(data.IndexBuffer().Length(), 3);
    EXPECT_EQ(data.VertexBuffer().Length(), 0);  // the group brings no vertices

    // The group leaves the mesh here, and from then on the test owns it and deletes it at the end.
    mesh.RemoveMesh(group);
    EXPECT_FALSE(mesh.RenderByVertexGroups());
    TVertexGroupDef lone(nullptr);
    EXPECT_EQ(lone.GetVertexSource(), nullptr);
    TTransformDef node(nullptr);
    TVertexGroupDef odd(&node);
    // A group's parent must be a mesh. No parent gives null, but a parent of another class is an
    // error.
    EXPECT_THROW(odd.GetVertexSource(), Fw::EInvalidCast);
    delete group;
}

// ---------------------------------------------------------------------------
// The static GPU copy through fake buffer operations.

namespace {

// What the fake operations remember about a buffer object. A length of -1 means that no source was
// given, which differs from an empty source with 0.
struct TFakeBuffer {
    std::uint8_t Kind;
    std::int32_t Vertices;
    std::int32_t Indices;
    // Set on a copy made for a linked mesh and cleared again by the operation after it in the
    // table.
    bool Assigned = false;
};
// Atomic because the meshes are used from several threads, and an operation called on the wrong
// one must still count without a data race.
std::atomic<int> GLive{0};
std::atomic<int> GBuilds{0};
std::atomic<int> GPushes{0};
std::atomic<bool> GOffMainThread{false};

// Only sets a flag, because the call may come from any thread. TearDown turns the flag into a test
// failure on the main thread.
void CheckThread() {
    if (!Fw::IsMainThread()) GOffMainThread = true;
}

// The engine's pointer type is only a label here. It is cast back before use, so no
// TMeshBufferObject is ever accessed.
TMeshBufferObject* ToObj(TFakeBuffer* B) { return reinterpret_cast<TMeshBufferObject*>(B); }
TFakeBuffer* ToFake(const TMeshBufferObject* B) {
    return reinterpret_cast<TFakeBuffer*>(const_cast<TMeshBufferObject*>(B));
}

// The entries are matched by position: create, update, kind, copy for a link, end of that link,
// free. Their order must follow the struct. GLive goes up in both operations that allocate and
// down in the one that frees.
const TMeshBufferObjectOps FakeOps{
    [](std::uint8_t AKind, const TVertexBuffer* AV, const TIndexBuffer* AI) {
        CheckThread();
        ++GLive;
        ++GBuilds;
        return ToObj(new TFakeBuffer{AKind, AV ? AV->Length() : -1, AI ? AI->Length() : -1});
    },
    [](TMeshBufferObject* AObj, const TVertexBuffer* AV, const TIndexBuffer*) {
        CheckThread();
        ++GPushes;
        ToFake(AObj)->Vertices = AV->Length();
    },
    [](const TMeshBufferObject* AObj) { return ToFake(AObj)->Kind; },
    [](TMeshBufferObject* ASource) {
        CheckThread();
        ++GLive;
        // The copy is a record of its own, so source and linked mesh each free one object. It
        // raises GLive but not GBuilds, because no buffer was built from data.
        auto* b = new TFakeBuffer(*ToFake(ASource));
        b->Assigned = true;
        return ToObj(b);
    },
    [](TMeshBufferObject* AObj) { ToFake(AObj)->Assigned = false; },
    [](TMeshBufferObject* AObj) {
        CheckThread();
        --GLive;
        delete ToFake(AObj);
    },
};

// Runs each test with the fake operations installed and checks at the end that every object was
// freed and that the checked operations stayed on the main thread.
class StaticCopy : public testing::Test {
protected:
    void SetUp() override {
        FOld = SetMeshBufferObjectOps(&FakeOps);
        GLive = 0;
        GBuilds = 0;
        GPushes = 0;
        GOffMainThread = false;
    }
    void TearDown() override {
        // Runs whatever the loading threads left in the queue. The meshes of the test body are
        // already destroyed here, so after this no buffer object may be left.
        while (Fw::CheckSynchronize(0)) {
        }
        EXPECT_EQ(GLive, 0) << "every buffer object is freed";
        EXPECT_FALSE(GOffMainThread) << "GPU objects live on the main thread only";
        // Put back last, since the queued work above still has to reach the fakes.
        SetMeshBufferObjectOps(FOld);
    }
    const TMeshBufferObjectOps* FOld = nullptr;
};

}  // namespace

TEST_F(StaticCopy, OnTheMainThread) {
    TMeshDef mesh(nullptr);
    mesh.SetIsStatic(true);  // no data: nothing happens
    EXPECT_FALSE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    FillTriangle(mesh);
    mesh.SetIsStatic(true);
    EXPECT_TRUE(mesh.IsStatic());
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(ToFake(mesh.BufferObject())->Vertices, 3);
    EXPECT_EQ(ToFake(mesh.BufferObject())->Kind, MeshBufferKindTriangles);
    mesh.SetIsStatic(true);
    // Switching on a mesh that is already static must not build a second copy.
    EXPECT_EQ(GBuilds, 1);
    // Changing the vertices leaves the GPU copy to be renewed by the calls below. Together they
    // add one build to the first, and GLive at 1 shows that the replaced object was freed.
    mesh.AppendVertices({Vertex({5, 5, 5})}, 0, 1);
    mesh.RefreshMeshBuffer(false);
    EXPECT_EQ(ToFake(mesh.BufferObject())->Vertices, 4);
    mesh.UpdateMeshBuffer();
    EXPECT_EQ(GBuilds, 2);
    EXPECT_EQ(GLive, 1);
    mesh.SetIsStatic(false);
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_EQ(GLive, 0);
}

TEST_F(StaticCopy, LinkAndUnlink) {
    TMeshDef source(nullptr);
    FillTriangle(source);
    source.SetIsStatic(true);
    {
        TMeshDef linked(nullptr);
        // The mesh gets data of its own first, so linking has something to replace with the
        // borrowed sources.
        FillTriangle(linked);
        linked.LinkMeshBuffer(source.BufferObject(), source.VertexSource(), source.IndexSource());
        EXPECT_TRUE(linked.IsStatic());
        EXPECT_TRUE(ToFake(linked.BufferObject())->Assigned);
        // The same pointer, not equal data: linked meshes share the source's buffers.
        EXPECT_EQ(linked.VertexSource(), source.VertexSource());
        linked.UnlinkMeshBuffer();
        // Unlinking gives up the borrowed sources and does not bring back the mesh's earlier data,
        // so nothing is left.
        EXPECT_EQ(linked.VertexSource(), nullptr);
        // A second call on an unlinked mesh has to do nothing. If it freed the object again, GLive
        // would drop below zero.
        linked.UnlinkMeshBuffer();
        linked.LinkMeshBuffer(source.BufferObject(), source.VertexSource(), source.IndexSource());
    }  // freed while linked: the borrowed sources stay with their owner
    EXPECT_EQ(source.VertexSource()->Length(), 3);
}

TEST_F(StaticCopy, FromALoadingThreadAndFreedBeforeTheWorkRuns) {
    std::atomic<bool> done{false};
    std::thread loader([&] {
        // Built and dropped on a loading thread before the main thread ran
        // anything: the queued build must not touch the freed definition.
        auto* mesh = new TMeshDef(nullptr);
        FillTriangle(*mesh);
        mesh->SetIsStatic(true);
        // Off the main thread the build is only queued, so there is no copy yet.
        EXPECT_EQ(mesh->BufferObject(), nullptr);
        delete mesh;
        done = true;
    });
    // The join comes before the queue runs, which makes certain that the definition is already
    // deleted when the main thread gets to its build.
    loader.join();
    while (Fw::CheckSynchronize(0)) {
    }
    EXPECT_EQ(GBuilds, 0);

    // Built on a loading thread, then freed there after the main thread made
    // the copy: the copy goes back to the main thread to be freed.
    TMeshDef* mesh = nullptr;
    std::thread loader2([&] {
        // Written by the loader and read by the main thread. The join between the two makes that
        // valid without a lock.
        mesh = new TMeshDef(nullptr);
        FillTriangle(*mesh);
        mesh->SetIsStatic(true);
    });
    loader2.join();
    while (Fw::CheckSynchronize(0)) {
    }
    EXPECT_EQ(GBuilds, 1);
    ASSERT_NE(mesh->BufferObject(), nullptr);
    std::thread loader3([&] {
        // The thread cannot free the GPU copy itself, so it must hand the copy over in a form that
        // outlives the definition deleted on the next line.
        mesh->SetIsStatic(false);
        delete mesh;
    });
    loader3.join();
    EXPECT_EQ(GLive, 1);  // waiting for the main thread
    while (Fw::CheckSynchronize(0)) {
    }
    EXPECT_EQ(GLive, 0);
}

}  // namespace MeshDataTestFile
