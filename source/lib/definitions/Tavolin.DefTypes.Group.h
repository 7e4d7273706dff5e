#pragma once
// The group node: the definition of the scene graph's group object, with its
// descriptive texts and a time stamp.

#include "lib/definitions/Tavolin.DefTypes.Transform.h"

namespace Tavolin {

class TGroupDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TGroupDef)
public:
    explicit TGroupDef(TCustomDef* AOwner) : TTransformDef(AOwner) {}

    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TGroupDef(AOwner); }

    std::string Author;
    // Days since 1899-12-30; 0 means none.
    double Timestamp = 0.0;
    std::string Version;
    std::string License;
    std::string Link;
    std::string Descr;

    // Each text only when not empty, the time stamp ("yyyy-mm-dd hh:nn:ss")
    // only when above 0.
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // A time stamp text that is no date reads as 0.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

}  // namespace Tavolin
