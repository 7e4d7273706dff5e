/*
 * Reads and writes one material texture and its sampler as JSON, binds the texture to a picture
 * asset and hands out that picture as a bitmap. Asset work goes through one process-wide service
 * pointer, which must be installed before a texture with an asset is written or loaded, or its
 * bitmap requested. TTextureDef::FromJSON fills the plain fields, then the sampler, then lets
 * ReadAsset find or create the asset. The material supplies model and package, so loading an asset
 * needs a material that already belongs to a model. GetAssetBitmapInstance later applies the wrap
 * modes and flips held in these fields.
 */
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

namespace Tavolin {

// ------------------------------------------------------------ asset services

namespace {

// Null until a service is installed. Nothing here deletes the object, so whoever installs it keeps
// it alive for as long as it is set.
std::atomic<ITextureAssetServices*> GAssetServices{nullptr};

}  // namespace

// Swaps the pointer in one atomic step and returns the former one, so a caller can put it back
// later. Passing null uninstalls the service.
ITextureAssetServices* SetTextureAssetServices(ITextureAssetServices* AServices) {
    return GAssetServices.exchange(AServices);
}

// Turns a missing service into an exception, so callers use the reference without a check of their
// own.
ITextureAssetServices& TextureAssetServices() {
    ITextureAssetServices* s = GAssetServices.load();
    if (s == nullptr) throw Fw::Exception("texture assets are not available - assets module not started");
    return *s;
}

// ------------------------------------------------------------ sampler

namespace {

const char* WrapName(TTavolinTextureWrap AWrap) {
    switch (AWrap) {
        case TTavolinTextureWrap::Clamp: return "Clamp";
        case TTavolinTextureWrap::ClampToEdge: return "ClampToEdge";
        case TTavolinTextureWrap::ClampToBorder: return "ClampToBorder";
        case TTavolinTextureWrap::Repeated: return "Repeated";
        case TTavolinTextureWrap::MirroredRepeat: return "MirroredRepeat";
    }
    // Reached for a value outside the enumeration. ToJSON then leaves the pair out, and a later
    // read keeps whatever wrap mode is set.
    return nullptr;
}

// A missing or empty member leaves AWrap as it is, while an unknown word such as "foo" sets
// ClampToEdge. Case does not matter.
void ReadWrap(const TJSONObject& AValue, std::string_view AName, TTavolinTextureWrap& AWrap) {
    const std::string text = Fw::LowerCase(TCustomDef::ReadString(AValue, AName, ""));
    if (text.empty()) return;
    if (text == "clamp") AWrap = TTavolinTextureWrap::Clamp;
    else if (text == "clamptoborder") AWrap = TTavolinTextureWrap::ClampToBorder;
    else if (text == "repeated") AWrap = TTavolinTextureWrap::Repeated;
    else if (text == "mirroredrepeat") AWrap = TTavolinTextureWrap::MirroredRepeat;
    else AWrap = TTavolinTextureWrap::ClampToEdge;
}

// Missing or empty text keeps the current filter. Any word other than "nearest" selects Linear.
void ReadFilter(const TJSONObject& AValue, std::string_view AName, Fw::TTextureFilter& AFilter) {
    const std::string text = Fw::LowerCase(TCustomDef::ReadString(AValue, AName, ""));
    if (text.empty()) return;
    AFilter = text == "nearest" ? Fw::TTextureFilter::Nearest : Fw::TTextureFilter::Linear;
}

// An ordinal of an enumeration of ACount values; another value gives ADefault.
template <class E>
E OrdinalOr(std::int32_t AValue, int ACount, E ADefault) {
    return AValue >= 0 && AValue < ACount ? static_cast<E>(AValue) : ADefault;
}

// Exclusive upper bound for DataType: ordinals 0 to 11 are accepted, and 12 or -1 falls back to
// the default. It has to grow with the enumeration, or new values are refused on reading.
constexpr int TextureDataTypeCount = 12;

}  // namespace

// Kind, filters and wrap modes are written as words, the two formats and the data type as
// ordinals. Reordering those enumerations would therefore change the meaning of stored files.
std::unique_ptr<TJSONObject> TSamplerDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    switch (TextureKind) {
        case TTavolinTextureKind::Texture3D: r->AddPair("Kind", "Texture3D"); break;
        case TTavolinTextureKind::CubeMap: r->AddPair("Kind", "CubeMap"); break;
        case TTavolinTextureKind::ImageTexture3D: r->AddPair("Kind", "ImageTexture3D"); break;
        case TTavolinTextureKind::Array2D: r->AddPair("Kind", "Array2D"); break;
        default: r->AddPair("Kind", "Texture2D"); break;
    }
    r->AddPair("InternalFormat", static_cast<std::int32_t>(InternalFormat));
    r->AddPair("Format", static_cast<std::int32_t>(Format));
    r->AddPair("DataType", static_cast<std::int32_t>(DataType));
    r->AddPair("BorderColor", Vector3DToString(BorderColor));
    r->AddPair("MinFilter", MinFilter == Fw::TTextureFilter::Nearest ? "Nearest" : "Linear");
    r->AddPair("MagFilter", MagFilter == Fw::TTextureFilter::Nearest ? "Nearest" : "Linear");
    if (const char* n = WrapName(WrapS)) r->AddPair("WrapS", n);
    if (const char* n = WrapName(WrapT)) r->AddPair("WrapT", n);
    if (const char* n = WrapName(WrapR)) r->AddPair("WrapR", n);
    return r;
}

// The members differ in what a missing value does: the kind, formats and data type go back to
// fixed defaults, while filters and wrap modes keep what the object already holds.
void TSamplerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    const std::string kind = Fw::LowerCase(ReadString(AValue, "Kind", "Texture2D"));
    if (kind == "texture3d") TextureKind = TTavolinTextureKind::Texture3D;
    else if (kind == "cubemap") TextureKind = TTavolinTextureKind::CubeMap;
    else if (kind == "imagetexture3d") TextureKind = TTavolinTextureKind::ImageTexture3D;
    else if (kind == "array2d") TextureKind = TTavolinTextureKind::Array2D;
    else TextureKind = TTavolinTextureKind::Texture2D;
    InternalFormat = OrdinalOr(ReadInteger(AValue, "InternalFormat", 59), PixelFormatExCount, TPixelFormatEx::RGBA8);
    Format = OrdinalOr(ReadInteger(AValue, "Format", 4), PixelFormatExCount, TPixelFormatEx::BGRA);
    DataType = OrdinalOr(ReadInteger(AValue, "DataType", 1), TextureDataTypeCount,
                         TTavolinTextureDataType::dtUnsignedByte);
    BorderColor = ReadColor(AValue, "BorderColor", BorderColor);
    ReadFilter(AValue, "MinFilter", MinFilter);
    ReadFilter(AValue, "MagFilter", MagFilter);
    ReadWrap(AValue, "WrapS", WrapS);
    ReadWrap(AValue, "WrapT", WrapT);
    ReadWrap(AValue, "WrapR", WrapR);
}

// ------------------------------------------------------------ texture

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TTavolinTextureAsset* AAsset,
                         bool AIsAssetOwner)
    : Channel(AChannel), FMaterial(AMaterial), FSampler(std::make_unique<TSamplerDef>()), FIsAssetOwner(AIsAssetOwner) {
    // SetAssetRef reads FMaterial and FIsAssetOwner, so it runs in the body, after the
    // initializers have set both.
    SetAssetRef(AAsset);
}

TTextureDef::~TTextureDef() {
    // An owned asset no model holds (a material outside any model) goes
    // with its texture; a model frees the assets registered with it.
    if (FIsAssetOwner && FAssetRef != nullptr && (FMaterial == nullptr || FMaterial->Model() == nullptr))
        TextureAssetServices().FreeAsset(FAssetRef);
    FAssetRef = nullptr;
    FSampler.reset();
    FExtensions.reset();
}

// The former asset is neither freed nor unregistered here. Outside a model only the pointer is
// stored, which is the case in which the destructor frees an owned asset itself.
void TTextureDef::SetAssetRef(TTavolinTextureAsset* AValue) {
    FAssetRef = AValue;
    if (AValue == nullptr || FMaterial == nullptr || FMaterial->Model() == nullptr) return;
    // Reads FIsAssetOwner at this moment, so a caller that changes the ownership must do so before
    // calling.
    if (FIsAssetOwner) TextureAssetServices().SetIsStandalone(AValue, true);
    FMaterial->Model()->RegisterTextureAsset(AValue);
}

// Throws unless the material and its model are both set, so code after a successful call may use
// them unchecked. The returned package itself can be null, and ReadAsset has a separate path for
// that.
TTavolinAssetsPackage* TTextureDef::GetAssetsPackage() const {
    if (FMaterial == nullptr) throw Fw::Exception("failed to get package - material of TTextureDef not assigned");
    if (FMaterial->Model() == nullptr)
        throw Fw::Exception("failed to get package - material of TTextureDef belongs to no model");
    return FMaterial->Model()->Package();
}

namespace {

// Swaps rows from the outside in, through a one-row buffer. With height 5 it swaps rows 0 and 4,
// then 1 and 3, and row 2 stays. A height of 0 or 1 swaps nothing.
void FlipVertical(Fw::TBitmap& ABitmap) {
    Fw::TBitmapData data{};
    if (!ABitmap.Map(Fw::TMapAccess::ReadWrite, data)) return;
    // Counts four bytes per pixel. Only the pixels of a row are moved; rows are located through
    // GetScanline, so padding between them does not matter.
    const std::size_t line = static_cast<std::size_t>(ABitmap.Width()) * 4;
    std::vector<std::uint8_t> swap(line);
    for (std::int32_t y = 0, z = ABitmap.Height() - 1; y < z; ++y, --z) {
        auto* a = static_cast<std::uint8_t*>(data.GetScanline(y));
        auto* b = static_cast<std::uint8_t*>(data.GetScanline(z));
        std::memcpy(swap.data(), a, line);
        std::memcpy(a, b, line);
        std::memcpy(b, swap.data(), line);
    }
    ABitmap.Unmap(data);
}

void FlipHorizontal(Fw::TBitmap& ABitmap) {
    Fw::TBitmapData data{};
    if (!ABitmap.Map(Fw::TMapAccess::ReadWrite, data)) return;
    for (std::int32_t y = 0; y < ABitmap.Height(); ++y) {
        // Reverses whole 32-bit pixels. Reversing single bytes would also turn round the channel
        // order inside each pixel.
        auto* row = static_cast<std::uint32_t*>(data.GetScanline(y));
        std::reverse(row, row + ABitmap.Width());
    }
    ABitmap.Unmap(data);
}

}  // namespace

// Returns null without an asset and throws when the asset has no loaded picture. A copy leaves
// before the wrap modes and flips below are applied, so it shows the picture as it stands at that
// moment.
Fw::TBitmap* TTextureDef::GetAssetBitmapInstance(bool ADoClone) {
    if (FAssetRef == nullptr) return nullptr;
    ITextureAssetServices& services = TextureAssetServices();
    Fw::TBitmap* bitmap = services.Bitmap(FAssetRef);
    if (bitmap == nullptr || bitmap->IsEmpty()) {
        // The message names the picture the asset stands for: no file under
        // its name (nor its last component in the current folder), or a
        // picture without pixels.
        std::string detail;
        const std::string file = services.OriginalFilename(FAssetRef);
        if (!file.empty())
            detail = Fw::Format(bitmap == nullptr ? " (no file %s)" : " (empty picture %s)",
                                Fw::EscapeForMessage(file, 256));
        throw Fw::Exception(
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet" + detail);
    }
    // Overrides the caller's wish: the bitmap of an asset that is both cached and standalone is
    // not handed out directly. The caller then owns the result even though it passed false, so it
    // must test the same conditions to know.
    if (services.Cached(FAssetRef) && services.IsStandalone(FAssetRef)) ADoClone = true;
    if (ADoClone) {
        std::unique_ptr<TTavolinTextureBitmap> copy = TTavolinTextureBitmap::Create();
        copy->Assign(*bitmap);
        // Ownership passes to the caller here, unlike the shared bitmap returned at the end, which
        // stays with the asset.
        return copy.release();
    }
    // Wrap modes exist only on the engine's own bitmap class; another bitmap class skips this step
    // and is still flipped.
    if (auto* engine = dynamic_cast<TTavolinTextureBitmap*>(bitmap)) {
        engine->SetWrapS(FSampler->WrapS);
        engine->SetWrapT(FSampler->WrapT);
        engine->SetWrapR(FSampler->WrapR);
    }
    // Flips work on the shared pixels in place, and FFlipState records which are done. With
    // Flipping {Vertical} the first call flips and records it, and the second finds wanted equal
    // to done and skips. If Flipping is then emptied, the next call flips once more, which
    // restores the rows, and drops the record.
    for (TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}) {
        const bool wanted = Flipping.Contains(flip);
        const bool done = FFlipState.Contains(flip);
        if (wanted == done) continue;
        if (flip == TTextureFlipping::Vertical) FlipVertical(*bitmap);
        else FlipHorizontal(*bitmap);
        if (wanted) FFlipState.Include(flip);
        else FFlipState.Exclude(flip);
    }
    return bitmap;
}

// The list is made on first use. The id is not looked up first, so two extensions may share one.
TExtensionDef* TTextureDef::AddExtension(const std::string& AId) {
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    auto e = std::make_unique<TExtensionDef>();
    e->SetId(AId);
    // The unique_ptr lets go only after Add has returned, so the extension is freed if Add throws.
    // From then on the list holds it and the caller gets a borrowed pointer.
    FExtensions->Add(e.get());
    return e.release();
}

TExtensionDef* TTextureDef::GetExtension(std::string_view AId) const {
    return FExtensions ? FExtensions->FindExtensionById(AId) : nullptr;
}

void TTextureDef::RemoveExtension(std::string_view AId) {
    // GetExtension also answers null when there is no list, so FExtensions needs no check of its
    // own here.
    if (TExtensionDef* e = GetExtension(AId)) FExtensions->Remove(e);
}

void TTextureDef::ClearExtensions() {
    // Empties the list but keeps the list object, so GetSize still counts it and ToJSON still
    // writes an "Extensions" array.
    if (FExtensions) FExtensions->Clear();
}

// Adds the extension list and its entries to the base size. Nothing is added here for the sampler
// or the asset's picture.
std::int64_t TTextureDef::GetSize() const {
    std::int64_t r = TCustomDef::GetSize();
    if (FExtensions) {
        r += static_cast<std::int64_t>(sizeof(TExtensionDefList));
        for (const TExtensionDef* e : *FExtensions) r += e->GetSize();
    }
    return r;
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    r->AddPair("Channel", static_cast<std::int32_t>(Channel));
    r->AddPair("Flipping", TextureFlippingsToString(Flipping));
    r->AddPair("Tiling", PointFToString(Tiling));
    r->AddPair("IsDynamic", IsDynamic);
    r->AddPair("IgnoreInArray", IgnoreInArray);
    r->AddPair("Destination", Destination == Fw::TContextShaderKind::PixelShader ? "PixelShader" : "VertexShader");
    r->AddPair("Sampler", FSampler->ToJSON());
    // The service is asked for only when there is an asset, so a texture without one can be
    // written before any service is installed. Its JSON null is skipped on reading, because
    // FromJSON accepts only an object.
    if (FAssetRef != nullptr) r->AddPair("Asset", TextureAssetServices().ToJSON(FAssetRef));
    else r->AddPair("Asset", std::make_unique<Fw::TJSONNull>());
    if (FExtensions) {
        TJSONArray& a = r->AddArray("Extensions");
        for (const TExtensionDef* e : *FExtensions) a.Add(e->ToJSON());
    }
    return r;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    const std::int32_t channel = ReadInteger(AValue, "Channel", 0);
    // 18 is the number of TColorChannelDef values: 17 gives UserSpecific, while 18 or -1 gives
    // Diffuse. A new channel needs a higher count.
    Channel = OrdinalOr(channel, 18, TColorChannelDef::Diffuse);
    const std::string flipping = ReadString(AValue, "Flipping", "");
    // A missing or empty member clears the set, including the Vertical flip a new texture starts
    // with.
    Flipping = flipping.empty() ? TTextureFlippings{} : StringToTextureFlippings(flipping);
    // The older form of the wrap modes, at texture level.
    if (const std::string s = ReadString(AValue, "WrapS", ""); !s.empty()) FSampler->WrapS = TextureWrapFromString(s);
    if (const std::string t = ReadString(AValue, "WrapT", ""); !t.empty()) FSampler->WrapT = TextureWrapFromString(t);
    if (const std::string tiling = ReadValueText(AValue, "Tiling", ""); !tiling.empty())
        Tiling = StringToPointF(tiling);
    IsDynamic = ReadBoolean(AValue, "IsDynamic", false);
    IgnoreInArray = ReadBoolean(AValue, "IgnoreInArray", false);
    const std::string destination = Fw::LowerCase(ReadString(AValue, "Destination", "PixelShader"));
    Destination = destination == "vertexshader" ? Fw::TContextShaderKind::VertexShader
                                                : Fw::TContextShaderKind::PixelShader;
    // Read after the texture-level wrap modes, so a wrap mode named in the sampler wins, while one
    // it leaves out keeps the older form's value.
    if (const TJSONValue* sampler = AValue.GetValue("Sampler"); sampler != nullptr && sampler->Is<TJSONObject>())
        FSampler->FromJSON(AModel, sampler->As<TJSONObject>());
    if (const TJSONValue* asset = AValue.GetValue("Asset"); asset != nullptr && asset->Is<TJSONObject>())
        ReadAsset(AModel, asset->As<TJSONObject>());
    if (const TJSONValue* list = AValue.GetValue("Extensions")) {
        const TJSONArray& a = list->As<TJSONArray>();
        // Entries are appended to those already in the list, so reading into a used object does
        // not replace them.
        if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
        for (const auto& element : a) {
            const TJSONObject& item = element->As<TJSONObject>();
            auto e = std::make_unique<TExtensionDef>();
            // May throw on bad input; the unique_ptr still owns the extension then and frees it.
            e->FromJSON(AModel, item);
            FExtensions->Add(e.get());
            e.release();
        }
    }
}

// Binds the asset in one of two ways. With a package, the asset is looked up by id, or created
// there and filled from the JSON. Without one, a loose asset is built from the JSON and compared
// with those the model already knows.
void TTextureDef::ReadAsset(TModelDef*, const TJSONObject& AAsset) {
    const TJSONValue* type = AAsset.GetValue("Type");
    if (type == nullptr) throw Fw::Exception("failed to load asset - type not set");
    const std::string typeText = type->Value();
    if (typeText != "Tavolin.AssetsManager.TTavolinTextureAsset" && typeText != "TTavolinTextureAsset")
        throw Fw::Exception(Fw::Format("TextureDef contains a not compatible asset: %s", typeText));
    const std::string id = ReadGUID(AAsset, "Id", "{00000000-0000-0000-0000-000000000000}");
    // Throws when the material or its model is missing, which makes the unchecked uses of
    // FMaterial and model below valid.
    TTavolinAssetsPackage* package = GetAssetsPackage();
    TModelDef* model = FMaterial->Model();
    ITextureAssetServices& services = TextureAssetServices();
    const std::string modelFolder = Fw::ExtractFilePath(model->Filename());

    if (package != nullptr) {
        TTavolinAsset* owner = model->Asset();
        // An asset found under this id is shared as it is: its JSON is not read again and its
        // picture is not imported a second time.
        if (TTavolinTextureAsset* found = services.GetOwnerAssetFromId(package, owner, AssetGroupTextures, id)) {
            SetAssetRef(found);
            return;
        }
        TTavolinTextureAsset* created = services.AddEmptyAsset(package, owner, AssetGroupTextures, id);
        if (created == nullptr) return;
        SetAssetRef(created);
        services.FromJSON(created, AAsset);
        std::string name = services.Filename(created);
        // Falls back to the bare file name in the model's folder. If "/art/wood.png" does not
        // exist and the model lies in "/models/", the name becomes "/models/wood.png". If that is
        // missing too, the import gets the name with a null stream.
        if (!Fw::FileExists(name)) name = modelFolder + Fw::ExtractFileName(name);
        if (Fw::FileExists(name)) services.ImportFromFile(created, name, 0);
        else services.ImportFromStream(created, name, nullptr, 0);
        return;
    }

    TTavolinTextureAsset* fresh = services.CreateTextureAsset();
    try {
        services.FromJSON(fresh, AAsset);
    } catch (...) {
        services.FreeAsset(fresh);
        throw;
    }
    // The fresh asset has to be filled from the JSON before this lookup, since it serves as the
    // search key.
    if (TTavolinTextureAsset* known = model->TryGetTextureAsset(fresh)) {
        FIsAssetOwner = false;
        services.FreeAsset(fresh);
        // Set directly instead of through SetAssetRef, because the model already knows this asset
        // and it must not be marked standalone for this texture.
        FAssetRef = known;
        return;
    }
    // Must come before SetAssetRef, which marks the asset standalone only when this flag is set.
    FIsAssetOwner = true;
    SetAssetRef(fresh);
    std::string name = services.Filename(fresh);
    const std::string folder = Fw::ExtractFilePath(name);
    // Only a name with a relative folder is put under the model's folder: "tex/wood.png" becomes
    // "/models/tex/wood.png". A leading slash or backslash or a drive letter marks an absolute
    // path, and a bare "wood.png" has no folder; both stay unchanged.
    if (!folder.empty() && folder.front() != '/' && folder.front() != '\\' &&
        !(folder.size() > 1 && folder[1] == ':'))
        name = modelFolder + name;
    services.ImportFromStream(fresh, name, nullptr, 0);
}

}  // namespace Tavolin
