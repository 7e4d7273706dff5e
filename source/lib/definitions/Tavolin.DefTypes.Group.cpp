/*
 * Writes a group node's descriptive texts and time stamp to JSON and reads them back, on top of
 * what the transform node stores. Empty texts and an unset stamp are left out when writing, and
 * reading turns a missing text back into an empty one.
 */
#include "lib/definitions/Tavolin.DefTypes.Group.h"

#include "framework/rtl/Time.h"

namespace Tavolin {

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    if (!Author.empty()) r->AddPair("Author", Author);
    // A fixed, locale-independent text, so that any machine reads it back.
    if (Timestamp > 0.0) r->AddPair("Timestamp", Fw::DateTimeToString(Timestamp));
    if (!Version.empty()) r->AddPair("Version", Version);
    if (!License.empty()) r->AddPair("License", License);
    if (!Link.empty()) r->AddPair("Link", Link);
    if (!Descr.empty()) r->AddPair("Descr", Descr);
    return r;
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    // Each text is overwritten, so one that is absent from the JSON clears the old value rather
    // than keeping it.
    Author = ReadString(AValue, "Author", "");
    Version = ReadString(AValue, "Version", "");
    License = ReadString(AValue, "License", "");
    Link = ReadString(AValue, "Link", "");
    Descr = ReadString(AValue, "Descr", "");
    const std::string stamp = ReadString(AValue, "Timestamp", "0000-00-00 00:00:00");
    double value = 0.0;
    Timestamp = !stamp.empty() && Fw::TryStringToDateTime(stamp, value) ? value : 0.0;
}

}  // namespace Tavolin
