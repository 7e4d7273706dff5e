/*
 * Implements a material that is a list of other materials. The source owns the collection of
 * layers, and each layer item refers to a material source it does not own. The material draws only
 * a base pass, which writes positions and zeros for the colours, and makes itself the context's
 * current layered material so that the layers can be read from it. Each material instance
 * registers its own numbered shaders and unregisters them when it goes. On destruction the links
 * to the definition and the layers are dropped before the collection is freed.
 */
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.Factory.h"

#include <span>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Shaders.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

namespace {

// Both shader texts start with this, since GLSL wants the version directive ahead of all other
// code.
constexpr const char* Header = "#version 430\r\n\r\n\r\n";

Fw::TContextShader* RegisterStage(const std::string& AName, Fw::TContextShaderKind AKind, const std::string& AText,
                                  Fw::TContextShaderVariables AVariables) {
    std::vector<std::uint8_t> code(AText.begin(), AText.end());
    // Keeps the code bytes plain ASCII, replacing byte by byte so the length stays the same: a
    // two-byte UTF-8 character becomes two question marks. AText itself is passed on unchanged.
    for (std::uint8_t& c : code)
        if (c > 0x7F) c = '?';
    return Fw::TShaderManager::RegisterShaderFromData(
        AName, AKind, AText,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, std::move(code), std::move(AVariables))});
}

}  // namespace

// ============================================================================
// TTavolinLayeredMaterialItem

TTavolinLayeredMaterialItem::TTavolinLayeredMaterialItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FMaterial(this, ACollection != nullptr ? dynamic_cast<Fw::TComponent*>(ACollection->GetOwner()) : nullptr) {}

TTavolinLayeredMaterialItem::~TTavolinLayeredMaterialItem() = default;

void TTavolinLayeredMaterialItem::BeforeDestruction() {
    // Lets go of the source while the item is still whole.
    SetMaterial(nullptr);
    Fw::TCollectionItem::BeforeDestruction();
}

void TTavolinLayeredMaterialItem::SetDisplayName(const std::string& AValue) {
    FDisplayName = AValue;
    Fw::TCollectionItem::SetDisplayName(AValue);
}

void TTavolinLayeredMaterialItem::SetMaterial(Fw::TMaterialSource* AValue) { FMaterial = AValue; }

void TTavolinLayeredMaterialItem::Assign(Fw::TPersistent* ASource) {
    if (auto* other = dynamic_cast<TTavolinLayeredMaterialItem*>(ASource)) {
        SetDisplayName(other->FDisplayName);
        // Copies the reference and not the source, so both items then refer to the same material
        // source.
        SetMaterial(other->FMaterial.Get());
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinLayeredMaterialItem::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    // Drops the reference when the source it points to is being removed, which would otherwise
    // leave the layer with a dangling pointer.
    if (AOperation == Fw::TOperation::opRemove && FMaterial.Refers(AComponent)) FMaterial.Reset();
}

void TTavolinLayeredMaterialItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinLayeredMaterialItem>("Tavolin.Material.Layered")
        .Property("DisplayName", &TTavolinLayeredMaterialItem::GetDisplayName,
                  &TTavolinLayeredMaterialItem::SetDisplayName);
}

// ============================================================================
// TTavolinLayeredMaterialCollection

TTavolinLayeredMaterialCollection::TTavolinLayeredMaterialCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinLayeredMaterialItem::ClassInfo()) {}

// Hands the notice on to each layer, as more than one may refer to the same component.
void TTavolinLayeredMaterialCollection::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    for (int i = 0; i < Count(); ++i) Item(i)->Notification(AComponent, AOperation);
}

// ============================================================================
// TTavolinLayeredMaterial

TTavolinLayeredMaterial::TTavolinLayeredMaterial(TTavolinLayeredMaterialSource* ASource)
    : FSource(ASource), FNumber(NextShaderInstanceNumber()) {
    // Must be the name DoInitialize registers and DoApply sets. The GLSL text spells it with a
    // leading underscore.
    SetMaterialProperty(Fw::TMaterialProperty::ModelViewProjection, "MVPMatrix");
}

TTavolinLayeredMaterial::~TTavolinLayeredMaterial() {
    // The program is looked up by its two shaders, so it is removed before the pointers are
    // cleared and the shaders unregistered.
    if (FVertexShader != nullptr || FPixelShader != nullptr) TTavolinContext::RemoveProgram(FVertexShader, FPixelShader);
    FVertexShader = nullptr;
    FPixelShader = nullptr;
    Fw::TShaderManager::UnregisterShader(VertexShaderName());
    Fw::TShaderManager::UnregisterShader(PixelShaderName());
}

// Built from the number taken in the constructor, so the destructor arrives at the same name that
// DoInitialize registered: number 7 gives Layered-7.fvs here and Layered-7.fps for the pixel
// stage.
std::string TTavolinLayeredMaterial::VertexShaderName() const {
    return Fw::Format("Layered-%d.fvs", static_cast<std::int64_t>(FNumber));
}

std::string TTavolinLayeredMaterial::PixelShaderName() const {
    return Fw::Format("Layered-%d.fps", static_cast<std::int64_t>(FNumber));
}

// The matrix arrives as four vectors, and each clip coordinate is the dot product of the position
// with one of them. The untransformed position is passed on as well, because the pixel stage clips
// in model space.
std::string TTavolinLayeredMaterial::VertexShaderText() {
    return std::string(Header) +
           "uniform vec4 _MVPMatrix[4];\r\n"
           "in vec3 a_Position;\r\n"
           "out vec4 v_WorldProjViewVertPos;\r\n"
           "out vec3 v_ModelPosition;\r\n"
           "\r\n"
           "void main(){\r\n"
           "  vec4 l_Position = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);\r\n"
           "  vec4 l_ClipPos = vec4(dot(l_Position, _MVPMatrix[0]), dot(l_Position, _MVPMatrix[1]),\r\n"
           "    dot(l_Position, _MVPMatrix[2]), dot(l_Position, _MVPMatrix[3]));\r\n"
           "  gl_Position = l_ClipPos;\r\n"
           "  v_WorldProjViewVertPos = l_ClipPos;\r\n"
           "  v_ModelPosition = a_Position;\r\n"
           "}\r\n";
}

// Discards what lies on the negative side of the clip plane. With the plane (0, 1, 0, 0) a point
// at y = -0.5 gives -0.5 and is dropped, while one at y = 0 gives 0 and is kept. The position
// output holds the clip-space x, y and z with the fragment's depth in w.
std::string TTavolinLayeredMaterial::PixelShaderText() {
    return std::string(Header) +
           "uniform vec4 _ClipPlane;\r\n"
           "in vec4 v_WorldProjViewVertPos;\r\n"
           "in vec3 v_ModelPosition;\r\n"
           "\r\n"
           "layout (location = 0) out vec4 o_Albedo;\r\n"
           "layout (location = 1) out float o_Alpha;\r\n"
           "layout (location = 2) out vec4 o_Position;\r\n"
           "layout (location = 3) out vec3 o_Normals;\r\n"
           "layout (location = 4) out vec3 o_Emissive;\r\n"
           "\r\n"
           "void main(){\r\n"
           "  if (dot(vec4(v_ModelPosition, 1.0), _ClipPlane) < 0.0) {\r\n"
           "    discard;\r\n"
           "  }\r\n"
           "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
           "  o_Alpha = 0.0;\r\n"
           "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
           "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
           "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
           "}\r\n";
}

// The sizes 4 and 1 match the four-vector matrix and the single plane vector declared in the
// shader texts, and must change with them.
void TTavolinLayeredMaterial::DoInitialize() {
    FVertexShader =
        RegisterStage(VertexShaderName(), Fw::TContextShaderKind::VertexShader, VertexShaderText(),
                      {Fw::TContextShaderVariable::Create("MVPMatrix", Fw::TContextShaderVariableKind::Matrix, 0, 4)});
    FPixelShader =
        RegisterStage(PixelShaderName(), Fw::TContextShaderKind::PixelShader, PixelShaderText(),
                      {Fw::TContextShaderVariable::Create("ClipPlane", Fw::TContextShaderVariableKind::Vector, 0, 1)});
}

void TTavolinLayeredMaterial::DoApply(Fw::TContext3D& AContext) {
    AContext.SetShaders(FVertexShader, FPixelShader);
    // A draw that applies the material directly (not through the engine
    // context's ApplyMaterial) still gets the matrix the property names.
    AContext.SetShaderVariable("MVPMatrix", AContext.CurrentModelViewProjectionMatrix());
    // The base pass is cut at the context's clip plane as the layers are
    // (a mirror or refraction pass sets one), taken into the model's space.
    const Fw::TVector3D plane = AContext.ModelClipPlane();
    AContext.SetShaderVariable("ClipPlane", std::span<const Fw::TVector3D>(&plane, 1));
    auto* context = dynamic_cast<TTavolinContext*>(&AContext);
    // A layered material needs the engine's own context, as only that one can be told which
    // layered material is current. Any other context ends in this exception after the shaders have
    // been set.
    if (context == nullptr) throw Fw::EInvalidCast();
    context->SetCurrentLayeredMaterial(this);
}

// Read through the source on each call, so added layers count at once. It gives 0 without a source
// or after the source has given up its collection.
std::int32_t TTavolinLayeredMaterial::GetMaterialsCount() const {
    return FSource != nullptr && FSource->Materials() != nullptr ? FSource->Materials()->Count() : 0;
}

TTavolinLayeredMaterialItem* TTavolinLayeredMaterial::GetMaterialItem(Fw::TContext3D*, std::int32_t AIndex) const {
    const std::int32_t count = GetMaterialsCount();
    // With two layers the valid indexes are 0 and 1; -1 and 2 give nullptr.
    if (count == 0 || AIndex < 0 || AIndex >= count) return nullptr;
    return FSource->Materials()->Item(AIndex);
}

// ============================================================================
// TTavolinLayeredMaterialSource

TTavolinLayeredMaterialSource::TTavolinLayeredMaterialSource(Fw::TComponent* AOwner)
    : Fw::TMaterialSource(AOwner), FMaterials(new TTavolinLayeredMaterialCollection(this)) {}

void TTavolinLayeredMaterialSource::BeforeDestruction() {
    // Takes the source out of the factory's table first, so a mesh's reference can no longer be
    // resolved to a source that is going away.
    SetTagDefinition(nullptr);
    // The layers let go of their sources before anything this one owns
    // goes: a layer's source may be one of them, which this one is not told
    // of once its own links are dropped.
    if (FMaterials != nullptr)
        for (int i = 0; i < FMaterials->Count(); ++i) FMaterials->Item(i)->SetMaterial(nullptr);
    Fw::TMaterialSource::BeforeDestruction();
}

void TTavolinLayeredMaterialSource::SetTagDefinition(TMaterialDef* AValue) {
    // Needs the old link, so it runs before the field is overwritten.
    TTavolinMaterial::Relink(this, FTagDefinition, AValue);
    FTagDefinition = AValue;
}

TTavolinLayeredMaterialSource::~TTavolinLayeredMaterialSource() {
    // Does nothing when BeforeDestruction has already cleared the link; otherwise the table would
    // keep a pointer to a destroyed source.
    SetTagDefinition(nullptr);
    // The material first: it reads the collection.
    ResetMaterial();
    Fw::TCollection* materials = FMaterials;
    // Cleared before the collection is freed, so code that runs while the items go sees no
    // collection instead of one half torn down.
    FMaterials = nullptr;
    Fw::Free(materials);
}

// Copies the layers into the existing collection and does not take over AValue. Null and the
// source's own collection are ignored.
void TTavolinLayeredMaterialSource::SetMaterials(const TTavolinLayeredMaterialCollection* AValue) {
    if (AValue != nullptr && AValue != FMaterials)
        FMaterials->Assign(const_cast<TTavolinLayeredMaterialCollection*>(AValue));
}

TTavolinLayeredMaterialItem* TTavolinLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     Fw::TMaterialSource* AMaterial) {
    // Creating the item with the collection as its owner is what adds it as a layer. AMaterial
    // stays with its own owner, and a null one gives a layer without a material.
    auto* item = Fw::Create<TTavolinLayeredMaterialItem>(FMaterials);
    item->SetDisplayName(AName);
    item->SetMaterial(AMaterial);
    return item;
}

namespace MaterialLayered {
// Only the layer items' class, which the collection makes its items from.
void Initialize() { TTavolinLayeredMaterialItem::RegisterClass(); }
void Finalize() { Fw::UnregisterClass(TTavolinLayeredMaterialItem::ClassInfo()); }
}  // namespace MaterialLayered

}  // namespace Tavolin
