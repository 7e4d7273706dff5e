/*
 * Checks parsing, formatting and generation of GUIDs. Text is parsed in two ways, one that raises
 * EConvertError and one that returns false, and both must refuse the same malformed inputs.
 * Generated values are checked for their version bits, their uniqueness and an unchanged round
 * trip through text.
 */
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Guid.h"

using namespace Fw;

TEST(Guid, TextFormsAndParsing) {
    // The fourth group and the last one together fill D4: cdef gives the bytes CD and EF, and
    // 0011223344FF the remaining six. Parsing accepts mixed case, while ToString writes capitals
    // and ToHexString small letters.
    const TGUID g = StringToGUID("{0123abcd-4567-89AB-cdef-0011223344FF}");
    EXPECT_EQ(g.D1, 0x0123ABCDu);
    EXPECT_EQ(g.D2, 0x4567);
    EXPECT_EQ(g.D3, 0x89AB);
    EXPECT_EQ(g.D4[0], 0xCD);
    EXPECT_EQ(g.D4[7], 0xFF);
    EXPECT_EQ(g.ToString(), "{0123ABCD-4567-89AB-CDEF-0011223344FF}");
    EXPECT_EQ(GUIDToString(g), g.ToString());
    EXPECT_EQ(g.ToHexString(), "0123abcd456789abcdef0011223344ff");
    EXPECT_EQ(TGUID::Create(g.ToString()), g);
    EXPECT_TRUE(TGUID::Empty().IsEmpty());
    EXPECT_EQ(TGUID::Empty().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, WrongShapesRaiseConversionError) {
    const char* bad[] = {
        "",
        "{}",
        "0123ABCD-4567-89AB-CDEF-0011223344FF",          // no braces
        "0123abcd456789abcdef0011223344ff",              // the compact form is not parsed
        "{0123ABCD-4567-89AB-CDEF-0011223344F}",         // one digit short
        "{0123ABCD-4567-89AB-CDEF-0011223344FFF}",       // one digit long
        "{0123ABCD_4567-89AB-CDEF-0011223344FF}",        // wrong separator
        "{0123ABCD-4567-89AB-CDEF0-011223344FF}",        // dash moved
        "{0123ABCG-4567-89AB-CDEF-0011223344FF}",        // not hex
        "{0123ABCD-4567-89AB-CDEF-0011223344FF",         // no closing brace
        " {0123ABCD-4567-89AB-CDEF-0011223344FF}",       // blank in front
    };
    for (const char* b : bad) {
        // Starts from a random value so that a partial write by the failed parse would show.
        TGUID g = TGUID::NewGuid();
        const TGUID before = g;
        EXPECT_FALSE(TryStringToGUID(b, g)) << b;
        EXPECT_EQ(g, before);
        EXPECT_THROW(StringToGUID(b), EConvertError) << b;
    }
    try {
        StringToGUID("nope");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'nope' is not a valid GUID value");
    }
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
    std::unordered_set<TGUID> seen;
    std::set<TGUID> ordered;
    for (int i = 0; i < 2000; ++i) {
        const TGUID g = TGUID::NewGuid();
        // The top four bits of D3 hold the version: 0x4A31 >> 12 is 4. The variant is the top two
        // bits of D4[0], which must be 10, so 0xA7 & 0xC0 gives 0x80.
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(g).second);
        ordered.insert(g);
        EXPECT_EQ(StringToGUID(g.ToString()), g);
    }
    // Equal sizes show that the ordering tells apart the same values as equality and the hash do.
    EXPECT_EQ(ordered.size(), seen.size());
}
