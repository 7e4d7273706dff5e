/*
 * Checks the conversions between model values and their stored texts, in both directions. One
 * shared table of cases runs under the locale in force and again under a German one, where a
 * decimal comma would break the expected texts at once. Number writers use a fixed count of
 * decimals; readers take unreadable numbers as zero and drop unknown names. Further tests cover
 * identifiers, byte sizes and the scaling of float arrays.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "support/GermanLocale.h"

using namespace Tavolin;

namespace {

// Runs the value-text tables; the caller may have switched the locale.
void CheckValueTextTables() {
    // Points and quaternions carry seven decimals, vectors and colours four. Stored texts depend
    // on these widths, so they are compared letter by letter.
    EXPECT_EQ(Point3DToString({1.0f, -2.5f, 0.1f}), "1.0000000 -2.5000000 0.1000000");
    EXPECT_EQ(Vector3DToString(TAlphaColorF{0.75f, 0.75f, 0.75f, 1.0f}), "0.7500 0.7500 0.7500 1.0000");
    EXPECT_EQ(Vector3DToString(TVector3D{1, 2, 3, 4}, false), "1.0000 2.0000 3.0000");
    EXPECT_EQ(PointFToString({0.5f, -1.0f}), "0.5000000 -1.0000000");
    EXPECT_EQ(Quaternion3DToString(TQuaternion3D::Create(0, 0, 0.5f, 1)), "0.0000000 0.0000000 0.5000000 1.0000000");
    EXPECT_EQ(IntegerArrayToString({1, -2, 300}), "1 -2 300");
    EXPECT_EQ(IntegerArrayToString({}), "");
    EXPECT_EQ(SingleArrayToString({0.25f, 2.0f}), "0.2500000 2.0000000");
    EXPECT_EQ(Point3DArrayToString({{1, 2, 3}, {4, 5, 6}}),
              "1.0000000 2.0000000 3.0000000 4.0000000 5.0000000 6.0000000");
    const std::uint8_t bytes[] = {1, 255};
    // Unlike the integer writer, this one leaves a blank after the last number too. A null pointer
    // gives an empty text whatever the count says.
    EXPECT_EQ(BytesToString(bytes, 2), "1 255 ");
    EXPECT_EQ(BytesToString(nullptr, 5), "");
    EXPECT_EQ(BytesToString(bytes, 0), "");
    EXPECT_EQ(TextureFlippingsToString({TTextureFlipping::Vertical, TTextureFlipping::Horizontal}),
              "Vertical,Horizontal");
    EXPECT_EQ(TextureFlippingsToString({}), "");
    EXPECT_EQ(VertexFormatsToString({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                     TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent}),
              "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");

    struct TPointCase {
        const char* Text;
        TPoint3D Expected;
    };
    // Comma and blank both separate here, so "1,5" is the two numbers 1 and 5. An unreadable part
    // counts as 0 but keeps its place, missing ones are 0, and a fourth is ignored.
    const TPointCase points[] = {
        {"1.5, 2, 3", {1.5f, 2, 3}}, {"1.5 2 3", {1.5f, 2, 3}}, {"1 2", {1, 2, 0}}, {"1  2", {1, 2, 0}},
        {"", {0, 0, 0}},             {"a 5", {0, 5, 0}},         {"1 2 3 4", {1, 2, 3}}, {"null", {0, 0, 0}},
        {"1,5", {1, 5, 0}},
    };
    for (const auto& c : points) EXPECT_EQ(StringToPoint3D(c.Text), c.Expected) << c.Text;
    EXPECT_EQ(StringToVector3D("0.75 0.5 0.25 1"), (TVector4{0.75f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(StringToPointF("0.5 2"), (TPointF{0.5f, 2.0f}));
    auto q = StringToQuaternion3D("1 2 3 4");
    EXPECT_EQ(q.ImagPart.X, 1.0f);
    EXPECT_EQ(q.ImagPart.Z, 3.0f);
    EXPECT_EQ(q.RealPart, 4.0f);

    // In arrays only blanks separate: "1,5" is one unreadable element and becomes 0, not 1.5 and
    // not two numbers.
    auto singles = SingleArrayFromString("1,5 2");
    ASSERT_EQ(singles.size(), 2u);
    EXPECT_EQ(singles[0], 0.0f);
    EXPECT_EQ(singles[1], 2.0f);
    EXPECT_EQ(StringToIntegerArray(" 7  -3 x "), (std::vector<std::int32_t>{7, -3, 0}));
    EXPECT_EQ(StringToByteArray("1 255 256"), (std::vector<std::uint8_t>{1, 255, 0}));
    // Seven numbers make two whole points; the one left over is dropped.
    EXPECT_EQ(StringToPoint3DArray("1 2 3 4 5 6 7").size(), 2u);

    EXPECT_EQ(StringToMatrix(""), TMatrix3D::Identity());
    EXPECT_EQ(StringToMatrix("   "), TMatrix3D::Identity());
    TMatrix3D m = TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({1.25f, -7, 3});
    const std::string mt = MatrixToString(m);
    // The text keeps seven decimals, so the matrix comes back close but not bit for bit.
    EXPECT_TRUE(StringToMatrix(mt).EqualsTo(m, 1e-6f)) << mt;
    std::string builder = "M=";
    // With a builder given, the matrix is appended to it and the whole text so far is returned,
    // "M=" included.
    EXPECT_EQ(MatrixToString(TMatrix3D::Identity(), &builder), builder);
    EXPECT_EQ(builder.substr(0, 12), "M=1.0000000 ");

    EXPECT_EQ(StringToVertexFormats("vertex,NORMAL"), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}));
    // Case does not matter but blanks do: " Normal" with its leading blank matches no name and is
    // left out.
    EXPECT_EQ(StringToVertexFormats("Vertex, Normal"), (TVertexFormats{TVertexFormat::Vertex}));
    EXPECT_EQ(StringToTextureFlippings("horizontal,,x"), (TTextureFlippings{TTextureFlipping::Horizontal}));
}

}  // namespace

TEST(ValueText, TablesInTheFixedFormat) { CheckValueTextTables(); }

TEST(ValueText, TablesUnderACommaLocale) {
    // The user's locale must not leak into stored texts.
    TGermanLocale german;
    // Without a German locale on the system, the table would merely repeat the test above.
    SKIP_WITHOUT_GERMAN_LOCALE(german);
    CheckValueTextTables();
}

TEST(ValueText, SanitizeIdentifier) {
    struct TCase {
        const char* In;
        const char* Out;
    };
    const TCase cases[] = {
        {"mesh 1-a", "mesh_1_a"}, {"1abc", "_1abc"},   {"", ""},
        {"\xC3\xA4x", "_x"},      {"\xF0\x9F\x98\x80", "__"},  // one BMP unit, one surrogate pair
        {"mesh.1", "mesh_1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeIdentifier(c.In), c.Out) << c.In;
    EXPECT_EQ(GetUniqueComponentName(nullptr, "9 lives"), "_9_lives");
    // Counted as UTF-16: three characters of two bytes each make 6, though the UTF-8 text has four
    // bytes.
    EXPECT_EQ(StringByteSize("ab\xC3\xA4"), 6);
}

TEST(ValueText, NormalizeSingleArray) {
    auto r = NormalizeSingleArray({1.0f, 2.0f, 4.0f});
    // All values are divided by 4, so the top one becomes 1. The quotients are exact in binary,
    // which lets the test compare for equality.
    EXPECT_EQ(r, (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(SingleArrayLast({1.0f, 3.0f}), 3.0f);
    EXPECT_TRUE(NormalizeSingleArray({}).empty());
}
