#pragma once
// Metadata (named tags of a model), material behaviours, extensions (named
// sets of custom properties) and the bitmap cache a model control stores with
// its form.

#include <memory>
#include <string>

#include "lib/definitions/Tavolin.DefTypes.h"

namespace Tavolin {

// A free table of named tags; a tag holds an integer (kept with all 64 bits),
// a floating-point number, a string or a Boolean.
class TMetaDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TMetaDef)
public:
    TMetaDef() = default;

    Fw::TDictionary<std::string, TValue>& Tags() { return FTags; }
    const Fw::TDictionary<std::string, TValue>& Tags() const { return FTags; }

    void Clear() { FTags.Clear(); }
    // The tag, or the empty value.
    TValue GetTag(const std::string& AIndex) const;
    // Raises "TMetaDef.SetTag(): invalid meta tag type - only string, int,
    // float and bool allowed" for any other kind of value.
    void SetTag(const std::string& AIndex, const TValue& AValue);
    // Converted tags; an absent tag gives empty text, 0, 0.0 or false, an
    // unconvertible one raises EInvalidCast.
    std::string GetTagAsString(const std::string& AIndex) const;
    std::int64_t GetTagAsInt(const std::string& AIndex) const;
    double GetTagAsFloat(const std::string& AIndex) const;
    bool GetTagAsBool(const std::string& AIndex) const;
    void SetTagAsString(const std::string& AIndex, const std::string& AValue) { SetTag(AIndex, TValue::FromString(AValue)); }
    void SetTagAsInt(const std::string& AIndex, std::int64_t AValue) { SetTag(AIndex, TValue::FromInt64(AValue)); }
    void SetTagAsFloat(const std::string& AIndex, double AValue) { SetTag(AIndex, TValue::FromFloat(AValue)); }
    void SetTagAsBool(const std::string& AIndex, bool AValue) { SetTag(AIndex, TValue::FromBoolean(AValue)); }

    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Every member becomes a tag, "Type" and "Id" included.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    Fw::TDictionary<std::string, TValue> FTags;
};

// The metadata of a model, with typed properties over fixed tags.
class TModelMetaDef : public TMetaDef {
    TAVOLIN_DEF_CLASS(TModelMetaDef)
public:
    std::string Title() const { return GetTagAsString("Title"); }
    void SetTitle(const std::string& AValue) { SetTagAsString("Title", AValue); }
    std::string Descr() const { return GetTagAsString("Descr"); }
    void SetDescr(const std::string& AValue) { SetTagAsString("Descr", AValue); }
    std::string Author() const { return GetTagAsString("Author"); }
    void SetAuthor(const std::string& AValue) { SetTagAsString("Author", AValue); }
    std::string License() const { return GetTagAsString("License"); }
    void SetLicense(const std::string& AValue) { SetTagAsString("License", AValue); }
    std::int64_t Polygons() const { return GetTagAsInt("Polygons"); }
    void SetPolygons(std::int64_t AValue) { SetTagAsInt("Polygons", AValue); }
    std::int64_t Vertices() const { return GetTagAsInt("Vertices"); }
    void SetVertices(std::int64_t AValue) { SetTagAsInt("Vertices", AValue); }
    bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
    void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

// A material behaviour the model's materials refer to by id. A new behaviour
// gets a fresh GUID as its id.
class TBehaviourDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TBehaviourDef)
public:
    TBehaviourDef();

    std::string PrefabClass;
    TProperties& Properties() { return *FProperties; }
    const TProperties& Properties() const { return *FProperties; }

    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    // "Type" carries the short class name ("TMaterialBehaviourDef").
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    std::unique_ptr<TProperties> FProperties;
};

class TMaterialBehaviourDef : public TBehaviourDef {
    TAVOLIN_DEF_CLASS(TMaterialBehaviourDef)
};

// A named set of custom properties of a material or texture.
class TExtensionDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TExtensionDef)
public:
    TExtensionDef();

    TProperties& Properties() { return *FProperties; }
    const TProperties& Properties() const { return *FProperties; }

    std::int64_t GetSize() const override { return TCustomDef::GetSize() + FProperties->GetSize(); }
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    std::unique_ptr<TProperties> FProperties;
};

class TExtensionDefList : public Fw::TObjectList<TExtensionDef> {
public:
    TExtensionDefList() : Fw::TObjectList<TExtensionDef>(true) {}
    // The first extension of exactly that id, or null.
    TExtensionDef* FindExtensionById(std::string_view AId) const;
};

// Class registration of the bitmap cache (its module keeps the framework's
// collection classes apart from the definition containers).
namespace DefTypesBitmapCache {
void Initialize();
void Finalize();
}  // namespace DefTypesBitmapCache

}  // namespace Tavolin
