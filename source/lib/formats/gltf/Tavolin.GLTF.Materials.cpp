// Images, samplers, textures and materials of a glTF document.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/rtl/Guid.h"
#include "framework/rtl/IOUtils.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/formats/gltf/Tavolin.GLTF.Internal.h"
#include "lib/formats/gltf/Tavolin.GLTF.Model.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

using namespace GLTFDetail;

// Declared outside the unnamed namespace, because inside it the name would get internal linkage
// and not match the external definition. ReadImages uses it for its second file lookup.
std::string GLTFPercentDecode(std::string_view AText);

namespace {

// Works byte by byte and so keeps the length, which FindImageFile relies on when it applies an
// offset taken from the original path to the lowered one. The cast avoids undefined behaviour of
// std::tolower for negative char values.
std::string Lower(std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

bool EndsWithNoCase(const std::string& AText, const std::string& AEnd) {
    // Without this test the subtraction below would wrap around for a text shorter than the
    // ending, and substr would throw.
    if (AEnd.size() > AText.size()) return false;
    return Lower(AText.substr(AText.size() - AEnd.size())) == Lower(AEnd);
}

// Gives the extension with its dot, or an empty text for an unlisted type, in which case
// ReadImages appends nothing to the file name.
std::string ExtensionOfMimeType(const std::string& AType) {
    const std::string t = Lower(AType);
    if (t == "image/jpg") return ".jpg";
    if (t == "image/jpeg") return ".jpeg";
    if (t == "image/png") return ".png";
    if (t == "image/bmp") return ".bmp";
    if (t == "image/tga") return ".tga";
    if (t == "image/dds") return ".dds";
    return {};
}

// Expects AExt in lower case and with its dot.
bool IsKnownImageExtension(const std::string& AExt) {
    static const char* const known[] = {".jpg", ".jpeg", ".png", ".bmp", ".tga", ".dds"};
    for (const char* k : known)
        if (AExt == k) return true;
    return false;
}

std::string TextOf(const TJSONValue* AValue) { return std::string(AValue->As<Fw::TJSONString>().Text()); }

// The document texture index an "...Texture" object names (-1 when none).
std::int64_t TextureIndex(const TJSONValue* AInfo) {
    // Anything but an object with a numeric index counts as no texture. The range is not tested
    // here; ReadMaterial does that when it looks the texture up.
    if (!IsObject(AInfo)) return -1;
    const TJSONValue* index = Member(AInfo->As<TJSONObject>(), "index");
    return IsNumber(index) ? WholeNumber(*index) : -1;
}

float Limit(double AValue, float AMax) { return LimitFloat(static_cast<float>(AValue), 0.0f, AMax); }

}  // namespace

// Searches in three steps, from cheap to costly: the base folder, its "textures" folder, then a
// walk through the folders below. ABaseDir is joined by plain concatenation, so unless it is empty
// it must end with a separator. An empty result means nothing was found.
std::string TGLTFModel::FindImageFile(const std::string& ABaseDir, const std::string& AName) {
    namespace fs = std::filesystem;
    const std::string native = Fw::TPath::ToNativePath(AName);
    if (Fw::FileExists(ABaseDir + native)) return ABaseDir + native;
    if (Fw::FileExists(ABaseDir + "textures/" + native)) return ABaseDir + "textures/" + native;
    // Every file below the base folder whose path ends with the name; no
    // folder links are followed and at most 10,000 folders are visited.
    const std::string last = Fw::ExtractFileName(native);
    // A name that ends in a separator has no file part, and an empty text would pass the file name
    // filter below for every file.
    if (last.empty()) return {};
    const std::string lastLower = Lower(last);
    const std::string nameLower = Lower(native);
    // An empty base folder stands for the current one; the iterator needs "." for that, as an
    // empty path cannot be opened.
    std::vector<fs::path> pending{ABaseDir.empty() ? fs::path(".") : fs::path(ABaseDir)};
    int visited = 0;
    std::error_code ec;
    while (!pending.empty() && visited < 10000) {
        // Taking folders from the front while new ones join at the back walks level by level, so a
        // match nearer the base folder wins over a deeper one. Within a folder the order is
        // whatever the file system delivers.
        const fs::path dir = pending.front();
        pending.erase(pending.begin());
        ++visited;
        std::vector<fs::directory_entry> entries;
        // The error code overloads make an unreadable folder yield no entries instead of throwing,
        // so the search goes on with the remaining folders.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        ec.clear();
        for (const auto& entry : entries) {
            if (entry.is_symlink(ec)) {
                // Files behind links count; folders behind them are not entered.
                if (!entry.is_regular_file(ec)) continue;
            }
            if (entry.is_directory(ec)) {
                pending.push_back(entry.path());
                continue;
            }
            const std::string file = entry.path().filename().string();
            // A cheap test on the file name alone, before the whole path is built and compared.
            if (Lower(file).find(lastLower) == std::string::npos) continue;
            const std::string full = entry.path().generic_string();
            // The size test keeps the offset from wrapping around. For the name "tex/a.png", the
            // path "/m/old/tex/A.PNG" matches, since both sides are in lower case.
            if (Lower(full).size() >= nameLower.size() &&
                Lower(full).compare(full.size() - nameLower.size(), nameLower.size(), nameLower) == 0)
                return full;
        }
    }
    return {};
}

// Adds exactly one element per document entry or raises, so that a position in FImages equals the
// image index the textures use. Images in a buffer view are copied into their own stream; for the
// others only the path of the file is resolved here, and the content is read later by
// TextureAssetOfImage.
void TGLTFModel::ReadImages() {
    FImages.clear();
    const TJSONValue* section = Member(*FJSON, "images");
    if (section == nullptr) return;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        const TJSONValue* mime = Member(obj, "mimeType");
        const std::string mimeExt = mime != nullptr ? ExtensionOfMimeType(TextOf(mime)) : std::string();
        if (const TJSONValue* viewIndex = Member(obj, "bufferView"); IsNumber(viewIndex)) {
            const std::int64_t vi = WholeNumber(*viewIndex);
            TGLTFBufferView& view = GetView(vi);
            const std::int64_t size = static_cast<std::int64_t>(view.Buffer->Data.size());
            // The offset is tested against the size first, so the subtraction cannot go negative,
            // and no sum of offset and length can overflow. With 100 bytes, offset 90 and length
            // 20, the test 20 > 10 raises.
            if (view.ByteOffset < 0 || view.ByteLength < 0 || view.ByteOffset > size ||
                view.ByteLength > size - view.ByteOffset)
                throw Fw::Exception(Fw::Format("image buffer view #%d exceeds its buffer", vi));
            auto image = std::make_unique<TGLTFImageDef>();
            // The number is that of the buffer view, not of the image: view 3 with type image/png
            // gives "img-3.png". TextureAssetOfImage passes this id along with the stream as its
            // name.
            image->SetId(Fw::Format("img-%d%s", vi, mimeExt));
            image->FURI = image->Id();
            image->Binary = std::make_unique<Fw::TMemoryStream>();
            if (view.ByteLength > 0) image->Binary->WriteBuffer(view.Buffer->Data.data() + view.ByteOffset, view.ByteLength);
            // Writing leaves the position at the end; readers have to start at the first byte.
            image->Binary->SetPosition(0);
            FImages.push_back(std::move(image));
            continue;
        }
        // The uri takes precedence, and the name serves as a file name only when there is no uri.
        std::string name;
        if (const TJSONValue* uri = Member(obj, "uri"))
            name = TextOf(uri);
        else if (const TJSONValue* n = Member(obj, "name"))
            name = TextOf(n);
        else
            throw Fw::Exception("missing \"uri\" or \"name\" property in \"image\" object");
        // Each earlier entry added one element, so the size of FImages is the index of the entry
        // being read.
        if (name.rfind("data:", 0) == 0)
            throw Fw::Exception(Fw::Format("image #%d: images embedded as data URIs not supported", FImages.size()));
        // The separators are unified here and turned into those of the platform by ToNativePath,
        // which FindImageFile applies before it touches the disk.
        std::replace(name.begin(), name.end(), '/', '\\');
        std::string ext = mimeExt;
        if (mime == nullptr) {
            const std::string own = Lower(Fw::ExtractFileExt(Fw::TPath::ToNativePath(name)));
            if (IsKnownImageExtension(own)) ext = own;
        }
        // Both spellings of the JPEG extension are accepted for either type, so "photo.jpeg" stays
        // as it is under image/jpg. "wood" with image/png becomes "wood.png".
        if (!ext.empty()) {
            const bool jpeg = ext == ".jpg" || ext == ".jpeg";
            const bool has = jpeg ? (EndsWithNoCase(name, ".jpg") || EndsWithNoCase(name, ".jpeg"))
                                  : EndsWithNoCase(name, ext);
            if (!has) name += ext;
        }
        // The name is tried as written first, so a file that really has a percent sign in its name
        // is found. Only then is "my%20wood.png" looked up as "my wood.png", and the second walk
        // is saved when decoding changes nothing.
        std::string found = FindImageFile(BaseDir(), name);
        if (found.empty()) {
            const std::string decoded = GLTFPercentDecode(name);
            if (decoded != name) found = FindImageFile(BaseDir(), decoded);
        }
        if (found.empty()) throw Fw::Exception(Fw::Format("image file \"%s\" not found", name));
        auto image = std::make_unique<TImageDef>();
        image->FURI = found;
        FImages.push_back(std::move(image));
    }
}

// Keeps the document order, because textures name samplers by index. A filter that is missing or
// not a number leaves the default of TSamplerDef; the value 9728 selects Nearest and every other
// number Linear.
void TGLTFModel::ReadSamplers() {
    FSamplers.clear();
    const TJSONValue* section = Member(*FJSON, "samplers");
    if (section == nullptr) return;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        auto sampler = std::make_unique<TSamplerDef>();
        if (const TJSONValue* v = Member(obj, "magFilter"); IsNumber(v))
            sampler->MagFilter = WholeNumber(*v) == 9728 ? Fw::TTextureFilter::Nearest : Fw::TTextureFilter::Linear;
        if (const TJSONValue* v = Member(obj, "minFilter"); IsNumber(v))
            sampler->MinFilter = WholeNumber(*v) == 9728 ? Fw::TTextureFilter::Nearest : Fw::TTextureFilter::Linear;
        FSamplers.push_back(std::move(sampler));
    }
}

// Gets the texture asset for an image, from the package when the model has one and otherwise from
// the model's own list. With a package the result is null if the asset is not a texture asset.
TTavolinTextureAsset* TGLTFModel::TextureAssetOfImage(TImageDef* AImage) {
    // Non-null for an image copied from a buffer view, which is imported from its stream; any
    // other image is imported from its file.
    auto* stored = dynamic_cast<TGLTFImageDef*>(AImage);
    if (TTavolinAssetsPackage* package = Package()) {
        TTavolinAsset* asset = stored != nullptr
                                   ? package->GetOwnerAssetFromStream(Asset(), AssetGroupTextures, stored->Id(),
                                                                      stored->Binary.get())
                                   : package->GetOwnerAssetFromFile(Asset(), AssetGroupTextures, AImage->FURI);
        return dynamic_cast<TTavolinTextureAsset*>(asset);
    }
    // Without a package the model keeps every asset it makes, once.
    std::unique_ptr<TTavolinTextureAsset, Fw::TObjectDeleter> fresh(Fw::Create<TTavolinTextureAsset>(nullptr));
    if (stored != nullptr) {
        // Several textures may use the same image, and an earlier import may have moved the
        // position.
        stored->Binary->SetPosition(0);
        fresh->ImportFromStream(stored->Id(), stored->Binary.get(), TAssetImportFlags{TAssetImportFlag::Cached});
    } else {
        fresh->ImportFromFile(AImage->FURI, TAssetImportFlags{});
    }
    // The lookup is made with the imported asset. When the model already has an equal one, that
    // one is returned and the new one is discarded.
    if (TTavolinTextureAsset* same = TryGetTextureAsset(fresh.get())) return same;
    fresh->SetIsStandalone(true);
    RegisterTextureAsset(fresh.get());
    // Ownership is given up only after the registration, from which point the model keeps the
    // asset.
    return fresh.release();
}

// Must run after ReadImages and ReadSamplers, whose lists it indexes, and before ReadMaterials,
// which looks textures up by their position in FTextures.
void TGLTFModel::ReadTextures() {
    FTextures.clear();
    const TJSONValue* section = Member(*FJSON, "textures");
    if (section == nullptr) return;
    for (const auto& entry : section->As<TJSONArray>()) {
        const TJSONObject& obj = entry->As<TJSONObject>();
        const TJSONValue* source = Member(obj, "source");
        if (source == nullptr) throw Fw::Exception("image source in texture not found");
        // An index outside the list raises the range error before the element is touched.
        TImageDef* image = FImages[CheckIndex(WholeNumber(*source), FImages.size())].get();
        if (image == nullptr) throw Fw::Exception("image source object not found");
        if (const TJSONValue* sampler = Member(obj, "sampler"); IsNumber(sampler)) {
            if (FSamplers[CheckIndex(WholeNumber(*sampler), FSamplers.size())] == nullptr)
                throw Fw::Exception("texture sampler given, but not found");
        }
        TTavolinTextureAsset* asset = TextureAssetOfImage(image);
        // Diffuse is only a placeholder at this point: ReadMaterial takes nothing but the asset
        // from this entry and adds it under the channel the material uses it for.
        FTextures.push_back(std::make_unique<TTextureDef>(nullptr, TColorChannelDef::Diffuse, asset, false));
    }
}

// Rebuilds the materials from scratch and needs FTextures to be complete. A document without
// materials still gets the default one.
void TGLTFModel::ReadMaterials() {
    // The dictionary starts empty, with the default material.
    std::vector<std::string> ids;
    // The keys are copied first, because removing entries while iterating over the dictionary
    // would disturb the iteration.
    for (const auto& pair : Materials()) ids.push_back(pair.Key);
    for (const std::string& id : ids) Materials().Remove(id);
    FOrderedMaterials.clear();
    // Created after the clearing, which would otherwise remove it, and before the document's
    // materials, so that one of the same name is renamed and cannot replace it. It is not part of
    // FOrderedMaterials.
    FEmptyMaterial = new TMaterialDef(this, "gltf_default_material");
    const TJSONValue* section = Member(*FJSON, "materials");
    if (section == nullptr) return;
    int index = 0;
    for (const auto& entry : section->As<TJSONArray>()) ReadMaterial(index++, entry->As<TJSONObject>());
}

// Fills the material in layers: defaults, the metallic-roughness object, then the extensions. A
// later layer overwrites what an earlier one set, so the order of the blocks decides which value
// wins. Textures are only noted as indices on the way and attached at the end, once the kind of
// material is known.
void TGLTFModel::ReadMaterial(int AIndex, const TJSONObject& AObject) {
    std::string id;
    if (const TJSONValue* name = Member(AObject, "name")) id = TextOf(name);
    // A material without a name, or named "", gets one of its own (the model
    // keeps its materials by name).
    if (id.empty()) id = Fw::GUIDToString(Fw::TGUID::NewGuid());
    // A name taken already gets "_" and the document index appended.
    if (Materials().ContainsKey(id)) id += Fw::Format("_%d", AIndex);
    auto* m = new TMaterialDef(this, id);
    // Added in document order, so the position equals the material index; the name could not serve
    // for that, since it may have been changed above.
    FOrderedMaterials.push_back(m);

    // From here on -1 stands for a channel without a texture.
    std::int64_t occlusion = TextureIndex(Member(AObject, "occlusionTexture"));
    std::int64_t normal = TextureIndex(Member(AObject, "normalTexture"));
    std::int64_t emissive = TextureIndex(Member(AObject, "emissiveTexture"));
    std::int64_t baseColor = -1, specGloss = -1, metalRough = -1;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const auto readColour = [&](const TJSONValue* AArray, const char* AWhat) -> TAlphaColorF {
        // Entries that are not numbers are read as 0, and entries beyond the fourth are ignored.
        ReadNumbers(AArray->As<TJSONArray>(), colour, 4, AWhat, true);
        return TAlphaColorF{colour[0], colour[1], colour[2], colour[3]};
    };
    const auto factor = [&](const TJSONValue* AValue, const char* AWhat) { return Number(*AValue, AWhat); };

    m->Specular = TAlphaColorF{0.5f, 0.5f, 0.5f, 1.0f};
    m->SpecPow = 0.99999f;
    if (const TJSONValue* e = Member(AObject, "emissiveFactor")) {
        const TAlphaColorF c = readColour(e, "emissiveFactor");
        // Alpha holds the emissive strength, which the KHR_materials_emissive_strength block may
        // change later.
        m->Emissive = TAlphaColorF{c.R, c.G, c.B, 1.0f};
    }
    bool pbr = false;
    if (const TJSONValue* p = Member(AObject, "pbrMetallicRoughness"); IsObject(p)) {
        const TJSONObject& pm = p->As<TJSONObject>();
        pbr = true;
        if (const TJSONValue* t = Member(pm, "baseColorTexture")) baseColor = TextureIndex(t);
        if (const TJSONValue* t = Member(pm, "metallicRoughnessTexture")) {
            // Full factors let the texture values through unscaled. They have to be set before the
            // factors are read below, which replace them when present.
            m->Metallic = m->Roughness = m->AO = 1.0f;
            metalRough = TextureIndex(t);
        }
        if (const TJSONValue* c = Member(pm, "baseColorFactor")) m->Diffuse = readColour(c, "baseColorFactor");
        if (const TJSONValue* v = Member(pm, "metallicFactor")) {
            m->Metallic = Limit(factor(v, "metallicFactor"), 1.0f);
            // With a texture the factor never drops to zero: a metallicFactor of 0 becomes
            // 0.00001. Without a texture 0 stays 0. Roughness follows the same rule.
            if (m->Metallic < 0.00001f && metalRough != -1) m->Metallic = 0.00001f;
        }
        if (const TJSONValue* v = Member(pm, "roughnessFactor")) {
            m->Roughness = Limit(factor(v, "roughnessFactor"), 1.0f);
            if (m->Roughness < 0.00001f && metalRough != -1) m->Roughness = 0.00001f;
        }
    }
    if (const TJSONValue* ext = Member(AObject, "extensions"); IsObject(ext)) {
        const TJSONObject& x = ext->As<TJSONObject>();
        if (const TJSONValue* sg = Member(x, "KHR_materials_pbrSpecularGlossiness"); IsObject(sg)) {
            const TJSONObject& s = sg->As<TJSONObject>();
            // These starting values apply only when there was no metallic-roughness object;
            // otherwise they would wipe out the factors just read from it.
            if (!pbr) {
                m->Specular = TAlphaColorF{1.0f, 1.0f, 1.0f, 1.0f};
                m->SpecPow = 0.99999f;
                m->Metallic = m->Roughness = m->AO = 1.0f;
                pbr = true;
            }
            // Read after baseColorFactor and baseColorTexture, so the diffuse values of this
            // extension win when a material has both.
            if (const TJSONValue* c = Member(s, "diffuseFactor")) m->Diffuse = readColour(c, "diffuseFactor");
            if (const TJSONValue* t = Member(s, "diffuseTexture")) baseColor = TextureIndex(t);
            // The upper limit stays just below 1, so a glossiness of 1.0 is stored as 0.99999.
            if (const TJSONValue* v = Member(s, "glossinessFactor"))
                m->SpecPow = Limit(factor(v, "glossinessFactor"), 0.99999f);
            if (const TJSONValue* c = Member(s, "specularFactor"); IsArray(c))
                m->Specular = readColour(c, "specularFactor");
            if (const TJSONValue* t = Member(s, "specularGlossinessTexture")) specGloss = TextureIndex(t);
        }
        if (const TJSONValue* es = Member(x, "KHR_materials_emissive_strength"); IsObject(es)) {
            const TJSONValue* v = Member(es->As<TJSONObject>(), "emissiveStrength");
            // Strengths from 0 to 10 are mapped to 0 to 1: 5 gives 0.5, and 25 is limited to 1. An
            // extension object without a numeric strength gives 1.
            m->Emissive.A = IsNumber(v) ? Limit(factor(v, "emissiveStrength") / 10.0, 1.0f) : 1.0f;
        }
        // Comes after the specular-glossiness block and therefore overrides its SpecPow and
        // Specular when both extensions are present.
        if (const TJSONValue* sp = Member(x, "KHR_materials_specular"); IsObject(sp)) {
            const TJSONObject& s = sp->As<TJSONObject>();
            if (const TJSONValue* v = Member(s, "specularFactor"); IsNumber(v))
                m->SpecPow = Limit(factor(v, "specularFactor"), 0.99999f);
            if (const TJSONValue* c = Member(s, "specularColorFactor"))
                m->Specular = readColour(c, "specularColorFactor");
        }
        if (Member(x, "KHR_materials_unlit") != nullptr) m->UseLighting = false;
    }
    // Only PBR materials receive textures. For a plain colour material the noted indices are not
    // looked up, not even to test their range.
    if (pbr) {
        m->Kind = TMaterialDefKind::mkPBR;
        // The metallic-roughness index is listed twice because glTF packs both values into
        // different colour channels of one image.
        const std::pair<std::int64_t, TColorChannelDef> channels[] = {
            {baseColor, TColorChannelDef::Diffuse}, {specGloss, TColorChannelDef::Specular},
            {normal, TColorChannelDef::Normal},     {occlusion, TColorChannelDef::AO},
            {metalRough, TColorChannelDef::Roughness}, {metalRough, TColorChannelDef::Metalness},
            {emissive, TColorChannelDef::Emissive}};
        for (const auto& [index, channel] : channels) {
            // Only -1 means no texture; any other index outside the list raises in CheckIndex.
            if (index == -1) continue;
            TTextureDef* source = FTextures[CheckIndex(index, FTextures.size())].get();
            // The model's list (or the package) keeps the asset.
            TTextureDef* tex = m->AddTexture(channel, source->AssetRef(), false);
            tex->Flipping = TTextureFlippings{};
        }
    } else {
        m->Kind = TMaterialDefKind::mkColor;
    }
    // A value that is not a boolean counts as false; a missing member leaves the default
    // untouched.
    if (const TJSONValue* ds = Member(AObject, "doubleSided"))
        m->DoubleSided = ds->Is<Fw::TJSONBool>() && ds->As<Fw::TJSONBool>().AsBoolean();
    // Compared without regard to case. A missing member changes nothing, while "OPAQUE" and
    // unknown modes both switch opacity off.
    if (const TJSONValue* mode = Member(AObject, "alphaMode")) {
        std::string text = TextOf(mode);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (text == "MASK") {
            m->UseOpacity = true;
            m->UseAlphaCutoff = true;
            // A given cutoff is used as it is, without being limited to 0..1. Without one the glTF
            // default of 0.5 applies, and clipping is switched on in addition.
            if (const TJSONValue* cut = Member(AObject, "alphaCutoff"); IsNumber(cut)) {
                m->AlphaCutoff = static_cast<float>(factor(cut, "alphaCutoff"));
            } else {
                m->AlphaCutoff = 0.5f;
                m->UseClipping = true;
                m->Clipping = TAlphaColorF{0.0f, 0.0f, 0.0f, 0.05f};
            }
        } else if (text == "BLEND") {
            m->UseOpacity = true;
            // A fixed value; the alpha of the base colour stays in Diffuse.
            m->Opacity = 0.75f;
        } else {
            m->UseOpacity = false;
        }
    }
}

}  // namespace Tavolin
