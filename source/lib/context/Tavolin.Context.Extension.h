#pragma once
// The GL extensions of the shared context and its renderer's name. The
// platform-neutral class fills nothing itself; the platform module installs
// the class that does.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tavolin {

class TExtensions {
public:
    TExtensions(const TExtensions&) = delete;
    TExtensions& operator=(const TExtensions&) = delete;
    virtual ~TExtensions() = default;

    // A new list of the installed class, filled once.
    static std::unique_ptr<TExtensions> Create();

    // Whether the list holds the name, ignoring case.
    bool GetExtension(std::string_view AName) const;
    // The names, sorted ignoring case.
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    // The renderer's name in upper case.
    const std::string& Renderer() const { return FRenderer; }

protected:
    TExtensions() = default;
    // Fills the list; abstract here (raises EAbstractError).
    virtual void Fill();
    // Adds the blank-separated names of the text (no empty names) and sorts.
    void SetFromText(std::string_view AText);

    std::vector<std::string> FExtensions;
    std::string FRenderer;
};

// The class reference: the factory of the installed class (the base class's,
// which raises, until a platform module installs its own).
using TExtensionsFactory = std::unique_ptr<TExtensions> (*)();
void SetExtensionsClass(TExtensionsFactory AFactory);

namespace Detail {
// Two-phase creation of a list class: constructor, then Fill.
template <typename T>
std::unique_ptr<TExtensions> CreateExtensions() {
    std::unique_ptr<T> list(new T());
    list->Fill();
    return list;
}
}  // namespace Detail

}  // namespace Tavolin
