#pragma once
// An image a model document names: its location (a file path, or the id of
// a picture the document stores itself).

#include <string>

#include "lib/definitions/Tavolin.DefTypes.h"

namespace Tavolin {

class TImageDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TImageDef)
public:
    TImageDef() = default;
    std::string FURI;
};

}  // namespace Tavolin
