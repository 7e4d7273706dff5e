/*
 * Checks the text given for a library result code and the exception that carries this text when
 * the code means failure.
 */
#include <gtest/gtest.h>

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

using namespace Tavolin::Audio::FMOD::Lib;

TEST(FMODErrors, TextsByCode) {
    struct Case {
        int code;
        const char* text;
    };
    // 81 is the last code with its own text; 82 and -1 lie outside and share the fallback.
    const Case cases[] = {
        {0, "No errors."},
        {18, "File not found."},
        {30, "An invalid object handle was used."},
        {81, "The length provided exceeds the allowable limit."},
        {82, "Unknown error."},
        {-1, "Unknown error."},
    };
    for (const auto& c : cases) EXPECT_EQ(FMODResultText(c.code), c.text) << c.code;
}

TEST(FMODErrors, AcuteAccentIsUtf8) {
    EXPECT_EQ(FMODResultText(9), "DSP connection error.  Couldn\xC2\xB4t find the DSP unit specified.");
    EXPECT_EQ(FMODResultText(53), "An unspecified error has been result := ed from a plugin.");
}

TEST(FMODErrors, CheckRaisesWithTheTextAlone) {
    EXPECT_NO_THROW(CheckFMODResult(0));
    try {
        CheckFMODResult(18);
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        // The message has neither the code nor the name of a call.
        EXPECT_EQ(e.Message(), "File not found.");
    }
}
