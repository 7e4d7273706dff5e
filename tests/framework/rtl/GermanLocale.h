#pragma once
// Puts a German locale (decimal comma, "." grouping) in place for a scope, for
// the C library and for the C++ global locale, and restores both after. The
// machine set-up (scripts/deps.sh) installs de_DE.UTF-8; without it the
// locale tests fail instead of passing without having checked anything.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

class TGermanLocale {
public:
    TGermanLocale() : FSavedC(std::setlocale(LC_ALL, nullptr)), FSavedCpp(std::locale()) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            try {
                std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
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

    // True when the locale is in place and the C library really writes a
    // decimal comma under it.
    ::testing::AssertionResult Active() const {
        if (!FActive) return ::testing::AssertionFailure() << "no de_DE locale installed (run scripts/deps.sh)";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        if (std::string(buf) != "1,5")
            return ::testing::AssertionFailure() << "de_DE locale active but printf wrote " << buf;
        return ::testing::AssertionSuccess();
    }

private:
    std::string FSavedC;
    std::locale FSavedCpp;
    bool FActive = false;
};
