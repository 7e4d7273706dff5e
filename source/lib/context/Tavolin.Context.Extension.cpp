/*
 * Keeps a list of extension names sorted without regard to case and looks names up in it by binary
 * search. Creation goes through a replaceable factory, which starts as the base class whose fill
 * raises. Sorting and lookup share one comparison, and they must keep doing so for the search to
 * work.
 */
#include "lib/context/Tavolin.Context.Extension.h"

#include <algorithm>

#include "lib/context/Tavolin.Context.Memory.h"

namespace Tavolin {

namespace {

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Where one name is the beginning of the other, the shorter sorts first.
int CompareNoCase(std::string_view A, std::string_view B) {
    const std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char a = Lower(A[i]), b = Lower(B[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// The base class itself: creating it reaches the abstract fill.
class TBaseExtensions : public TExtensions {
    friend std::unique_ptr<TExtensions> Detail::CreateExtensions<TBaseExtensions>();
};

TExtensionsFactory GFactory = &Detail::CreateExtensions<TBaseExtensions>;

}  // namespace

std::unique_ptr<TExtensions> TExtensions::Create() { return GFactory(); }

void SetExtensionsClass(TExtensionsFactory AFactory) {
    // Null brings back the base class, so GFactory is never null when Create calls it.
    GFactory = AFactory ? AFactory : &Detail::CreateExtensions<TBaseExtensions>;
}

void TExtensions::Fill() { throw EAbstractError(); }

void TExtensions::SetFromText(std::string_view AText) {
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find(' ', start);
        if (end == std::string_view::npos) end = AText.size();
        // Runs of blanks add nothing: "a  b" gives "a", then an empty piece at 2, then "b".
        if (end > start) FExtensions.emplace_back(AText.substr(start, end - start));
        start = end + 1;
    }
    std::stable_sort(FExtensions.begin(), FExtensions.end(),
                     [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
}

bool TExtensions::GetExtension(std::string_view AName) const {
    auto it = std::lower_bound(FExtensions.begin(), FExtensions.end(), AName,
                               [](const std::string& A, std::string_view B) { return CompareNoCase(A, B) < 0; });
    return it != FExtensions.end() && CompareNoCase(*it, AName) == 0;
}

}  // namespace Tavolin
