#pragma once
// Puts a German locale (decimal comma, "." grouping) in place for a scope, for
// the C library and for the C++ global locale, and restores both after. The
// machine set-up (scripts/deps.sh) generates de_DE.UTF-8; where it is missing
// the locale tests are skipped with the reason, never run under the C locale
// and counted as passed.
//
//   TGermanLocale german;
//   SKIP_WITHOUT_GERMAN_LOCALE(german);
//   ... checks under the German locale ...

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <string>

class TGermanLocale {
public:
    TGermanLocale() : FSavedC(std::setlocale(LC_ALL, nullptr)), FSavedCpp(std::locale()) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            try {
                std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
                std::setlocale(LC_ALL, FSavedC.c_str());
                continue;
            }
            FActive = true;
            break;
        }
    }
    ~TGermanLocale() {
        std::locale::global(FSavedCpp);
        std::setlocale(LC_ALL, FSavedC.c_str());
    }
    TGermanLocale(const TGermanLocale&) = delete;
    TGermanLocale& operator=(const TGermanLocale&) = delete;

    // Empty when the locale is in place and the C library really writes a
    // decimal comma under it; otherwise why not.
    std::string Missing() const {
        if (!FActive) return "no de_DE.UTF-8 locale installed (scripts/deps.sh generates it as root)";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        if (std::string(buf) != "1,5") return "the de_DE locale is set but printf wrote " + std::string(buf);
        return {};
    }

private:
    std::string FSavedC;
    std::locale FSavedCpp;
    bool FActive = false;
};

// Skips the calling test, naming the reason, when the locale is not in place.
#define SKIP_WITHOUT_GERMAN_LOCALE(ALocale)                                   \
    do {                                                                      \
        if (const std::string why_ = (ALocale).Missing(); !why_.empty())      \
            GTEST_SKIP() << why_;                                             \
    } while (0)
