/*
 * Turns a model definition into a live tree of cameras, lights, nodes, armatures and clips, and
 * takes that tree down again without leaving links to freed definitions. Changing the source,
 * package or assets manager can lead to SetSource, which clears the model and then loads it from
 * stored data, a file or a package. Copies may share a definition, so teardown goes through
 * ReleaseDefinitions, which cuts links before it deletes. The binary data and texture cache
 * outlast a clear, so a model can be stored with its form and rebuilt from there. Initialize gives
 * the loaders the services they use to create and fill this control.
 */
#include "lib/scene/Tavolin.Model.h"

#include <algorithm>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/assets/Tavolin.Utils.Dialogs.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

namespace {

// The bytes run alpha, red, green, blue: FF, FF, FF, 00 is fully opaque yellow.
constexpr Fw::TAlphaColor WireframeYellow = 0xFFFFFF00u;
constexpr std::int64_t CopyBlockSize = 0x100000;
// ApplyDefinitionProperties finds the class under this name and StoreToDefinition compares a
// material's class name with it, so it must match the registered name exactly or "Default" is
// neither restored nor stored.
constexpr const char* DefaultMaterialSourceClass = "Tavolin.Material.Default.TTavolinDefaultMaterialSource";

// Framework exceptions carry their text in Message(), which is taken first; other exceptions give
// what().
std::string ErrorMessageOf(const std::exception& AError) {
    if (const auto* fw = dynamic_cast<const Fw::Exception*>(&AError)) return fw->Message();
    return AError.what();
}

// Whether a control's link to ADef is cut when the model lets go of its
// definitions (ADefs): a link to one of them, or to a definition another one
// owns. A definition of no owner that is not the model's belongs to its
// control (a box placed under the model makes its own), which frees it.
bool LinkGoesWithModel(TCustomDef* ADef, const std::vector<TModelDef*>& ADefs) {
    // The list is searched only for a transform definition without an owner. One of another type,
    // or one with an owner, has its link cut without a look at ADefs.
    auto* transform = dynamic_cast<TTransformDef*>(ADef);
    if (transform == nullptr || transform->GetOwnerRef() != nullptr) return true;
    return std::find(ADefs.begin(), ADefs.end(), ADef) != ADefs.end();
}

// Cuts the definition links of the engine controls from AObject down that
// go with the model's definitions ADefs.
void ClearDefinitionLinks(Fw::TFmxObject* AObject, const std::vector<TModelDef*>& ADefs) {
    if (AObject == nullptr) return;
    if (auto* control = dynamic_cast<TTavolinControl*>(AObject);
        control != nullptr && control->Def() != nullptr && LinkGoesWithModel(control->Def(), ADefs))
        control->SetDef(nullptr);
    // The descent goes on below a control that kept its link, because its children may still point
    // to the model's definitions.
    for (int i = 0; i < AObject->ChildrenCount(); ++i) ClearDefinitionLinks(AObject->Children(i), ADefs);
}

// A model definition the model frees: no asset package holds it, it is not
// marked standalone and no other definition owns it.
bool ModelOwnsDefinition(const TModelDef* ADef) {
    return ADef != nullptr && ADef->Package() == nullptr && !ADef->IsStandalone() && ADef->GetOwnerRef() == nullptr;
}

// Copies ASource from position 0 to its end into ATarget in blocks of 1 MiB.
void CopyWhole(Fw::TStream& ASource, Fw::TStream& ATarget) {
    // Leaves ASource at its end, so callers that need its position must restore it. ATarget is
    // written from wherever it stands.
    ASource.SetPosition(0);
    std::vector<std::uint8_t> block;
    std::int64_t left = ASource.Size();
    // The buffer is no larger than the source. For 2.5 MiB it holds 1 MiB and the loop copies 1, 1
    // and 0.5 MiB; for an empty source it has no bytes and the loop does not run.
    block.resize(static_cast<std::size_t>(std::min(left, CopyBlockSize)));
    while (left > 0) {
        const std::int64_t n = std::min(left, CopyBlockSize);
        ASource.ReadBuffer(block.data(), n);
        ATarget.WriteBuffer(block.data(), n);
        left -= n;
    }
}

// The "Color" property of a material source, when its class publishes one.
const Fw::TPropInfo* ColorProperty(Fw::TObject* AObject) {
    const Fw::TPropInfo* p = AObject->ClassType()->FindProperty("Color");
    // Both accessors are required, since ApplyDefinitionProperties writes the colour through the
    // result and StoreToDefinition reads it.
    return p != nullptr && p->Getter && p->Setter ? p : nullptr;
}

// A colour arrives either as a record of float channels, which is converted, or as an integer that
// already holds the packed value.
Fw::TAlphaColor ColorOfValue(const TValue& AValue) {
    return AValue.Kind() == Fw::TTypeKind::Record ? AValue.AsType<Fw::TAlphaColorF>().ToAlphaColor()
                                                  : static_cast<Fw::TAlphaColor>(AValue.AsInt64());
}

}  // namespace

// ---------------------------------------------------------------------------
// TTavolinModel

TTavolinModel::TTavolinModel(Fw::TComponent* AOwner) : TTavolinMesh(AOwner), FAssetsManager(this) {
    InitInternals();
    SetHitTest(false);
}

// The texture cache is deleted and set to null before ReleaseDefinitions runs, so the
// DetachTextureCache call in there returns at once and copies no bitmaps for a cache that is going
// anyway.
TTavolinModel::~TTavolinModel() {
    FBinaryData.reset();
    delete FTextureCache;
    FTextureCache = nullptr;
    FreeAnimationManager();
    FreeInterpolators();
    FreeWireframeMaterial();
    FAssetsManager.Reset();
    ReleaseDefinitions();
}

// Collects the former definitions and the current one, cuts every link to them, signs off as their
// user and only then deletes those the model may free. Deleting earlier would leave controls
// pointing to freed definitions.
void TTavolinModel::ReleaseDefinitions() {
    // Every control of the tree lets go of the definitions before the model
    // definitions (which own theirs) may go.
    std::vector<TModelDef*> defs = std::move(FFormerDefs);
    // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
    FFormerDefs.clear();
    // This may add a null when the model has no definition; ModelOwnsDefinition turns it down in
    // the loop below.
    defs.push_back(ModelDef());
    // The model's own link goes, whatever it holds.
    SetDef(nullptr);
    ClearDefinitionLinks(this, defs);
    // Undoes the AddUser calls made by UseDefinition while all the definitions still exist.
    for (TModelDef* def : FUsedDefs) def->RemoveUser(this);
    FUsedDefs.clear();
    bool detached = false;
    for (TModelDef* def : defs) {
        // UnshareDefinition is asked only about definitions the model may free. When it returns
        // false the definition stays, because another model still shares it.
        if (!ModelOwnsDefinition(def) || !UnshareDefinition(def)) continue;
        // Cache entries may merely refer to bitmaps held by a definition, so they get their own
        // copies before the first delete. One pass covers the whole cache, hence the flag.
        if (!detached) DetachTextureCache();
        detached = true;
        delete def;
    }
}

void TTavolinModel::UseDefinition(TModelDef* ADef) {
    // Null and already registered definitions are ignored, so one AddUser here is matched by one
    // RemoveUser in ReleaseDefinitions.
    if (ADef == nullptr || std::find(FUsedDefs.begin(), FUsedDefs.end(), ADef) != FUsedDefs.end()) return;
    FUsedDefs.push_back(ADef);
    ADef->AddUser(this);
}

// Handles a definition that is being freed from outside. It is taken out of FUsedDefs, FFormerDefs
// and the model's own link first, so the later ReleaseDefinitions neither signs off from it nor
// deletes it a second time.
void TTavolinModel::ModelDefGoing(TModelDef* ADef) {
    std::erase(FUsedDefs, ADef);
    const bool current = ModelDef() == ADef;
    const bool former = std::find(FFormerDefs.begin(), FFormerDefs.end(), ADef) != FFormerDefs.end();
    // A definition that is neither current nor former built nothing here, so dropping it from the
    // user list is enough.
    if (!current && !former) return;
    std::erase(FFormerDefs, ADef);
    if (current) SetDef(nullptr);
    if (FPackage != nullptr && FPackage == ADef->Package()) FPackage = nullptr;
    // What was built from it points into its tree: it all goes, but for the
    // assets manager whose package is freeing the definition, should the
    // model hold it (and whatever holds it there): that stays.
    if (!IsDestroying()) {
        TTavolinAssetsPackage* package = ADef->Package();
        ClearKeeping(package != nullptr ? package->Manager() : nullptr);
        return;
    }
    // A model under destruction only lets go of things. ClearKeeping would end in InitInternals,
    // which may create a new animation manager and wireframe material in a dying object.
    ReleaseDefinitions();
    if (FAnimationManager != nullptr) FAnimationManager->Clear();
    if (FInterpolators) FInterpolators->clear();
}

// Null both when nothing is linked and when the linked definition is not a TModelDef.
TModelDef* TTavolinModel::ModelDef() const { return dynamic_cast<TModelDef*>(Def()); }

TModelMetaDef* TTavolinModel::MetaData() const {
    TModelDef* def = ModelDef();
    return def != nullptr ? def->MetaData() : nullptr;
}

void TTavolinModel::SetWireframeMaterial(Fw::TMaterialSource* AValue) {
    FWireframeMat = AValue;
}

void TTavolinModel::FreeWireframeMaterial() {
    Fw::TMaterialSource* mat = FWireframeMat;
    // The link is cut before the material is freed; the local pointer remains for the ownership
    // test below.
    SetWireframeMaterial(nullptr);
    // A copy shares the wireframe material its source owns: only the
    // model's own one (or the colour one it made without owner) is freed.
    if (mat != nullptr && (mat->Owner() == this || mat->Owner() == nullptr)) mat->Free();
}

void TTavolinModel::InitWireframeMaterial() {
    if (FWireframeMat != nullptr) return;
    // Made without an owner on purpose: FreeWireframeMaterial takes an ownerless material as the
    // model's to free, and DoDuplicate copies the colour of such a one instead of sharing it.
    auto* mat = Fw::Create<Fw::TColorMaterialSource>(nullptr);
    mat->SetColor(WireframeYellow);
    SetWireframeMaterial(mat);
}

// Serves both the constructor and the end of ClearKeeping, so each step creates what is missing
// and otherwise reuses what is there.
void TTavolinModel::InitInternals() {
    InitInterpolators();
    InitAnimationManager();
    InitWireframeMaterial();
}

void TTavolinModel::FreeAnimationManager() {
    TTavolinAnimationManager* manager = FAnimationManager;
    FAnimationManager = nullptr;
    // Gone already when the owned components were destroyed.
    bool owned = false;
    // Looks for the manager's address among the components without reading the manager, since the
    // pointer may be stale here. It is dereferenced only once it has been found.
    for (int i = 0; i < ComponentCount() && !owned; ++i) owned = Components(i) == manager;
    if (manager != nullptr && owned && !manager->IsDestroying()) manager->Free();
}

// An existing manager is emptied rather than replaced, so pointers to it stay valid across a
// reload.
void TTavolinModel::InitAnimationManager() {
    if (FAnimationManager != nullptr) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = Fw::Create<TTavolinAnimationManager>(this);
    FAnimationManager->SetSubComponent(true);
}

void TTavolinModel::InitInterpolators() {
    // The map holds plain pointers: clearing it forgets the names but frees no interpolator.
    if (FInterpolators) FInterpolators->clear();
    else FInterpolators = std::make_unique<std::map<std::string, TPropertyKeyAnimation*>>();
}

void TTavolinModel::Clear() { ClearKeeping(nullptr); }

// Empties the model and leaves it ready for the next load. Definitions go first, while the
// controls that link to them still exist. AKept may be null; otherwise children whose freeing
// would reach that component are left in place.
void TTavolinModel::ClearKeeping(const Fw::TComponent* AKept) {
    ReleaseDefinitions();
    if (FAnimationManager != nullptr && !FreeingReaches(FAnimationManager, AKept)) FAnimationManager->Clear();
    if (FInterpolators) FInterpolators->clear();
    ClearMeshes();
    FControls.Clear();
    if (AKept == nullptr) {
        DeleteChildren();
    } else {
        // Freeing one child may take others with it, so the index is checked again on each round.
        // With 5 children, if freeing the one at 4 leaves only 2, rounds 3 and 2 are skipped and
        // the loop goes on at 1.
        for (int i = ChildrenCount() - 1; i >= 0; --i) {
            if (i >= ChildrenCount()) continue;
            Fw::TFmxObject* child = Children(i);
            if (!FreeingReaches(child, AKept)) child->Free();
        }
    }
    // The animation manager is passed over because FAnimationManager still points to it and
    // InitInternals will use it again.
    DestroyComponentsButIgnoreClass({TTavolinAnimationManager::ClassInfo(), TTavolinAnimation::ClassInfo()}, AKept);
    // Puts the yellow wireframe material back if the former one went with the components.
    InitInternals();
}

// ---- interpolators and clips

void TTavolinModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator) {
    if (!FInterpolators) InitInterpolators();
    // Names are unique within a model. A second registration throws instead of replacing the
    // first, which others may already have looked up.
    if (FInterpolators->count(AName) != 0)
        throw Fw::Exception(Fw::Format("interpolator %s already exists in %s", AName, QualifiedName()));
    (*FInterpolators)[AName] = AInterpolator;
}

TPropertyKeyAnimation* TTavolinModel::FindInterpolator(const std::string& AName) const {
    if (!FInterpolators) return nullptr;
    auto it = FInterpolators->find(AName);
    return it != FInterpolators->end() ? it->second : nullptr;
}

TPropertyKeyAnimation* TTavolinModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
    if (!FInterpolators) return nullptr;
    // The map is walked in name order, so if two interpolators share a definition the one whose
    // name sorts first is returned.
    for (const auto& [name, inter] : *FInterpolators)
        if (inter != nullptr && inter->Def() == ADef) return inter;
    return nullptr;
}

Fw::TComponent* TTavolinModel::FindControlByDeepSearch(const std::string& AName) {
    // Interpolators are asked before the control tree, so on a clash of names the interpolator
    // wins.
    if (TPropertyKeyAnimation* inter = FindInterpolator(AName)) return inter;
    return TTavolinMesh::FindControlByDeepSearch(AName);
}

Fw::TComponent* TTavolinModel::FindControlByDefDeepSearch(const TCustomDef* ADef) {
    if (TPropertyKeyAnimation* inter = FindInterpolatorByDef(ADef)) return inter;
    return TTavolinMesh::FindControlByDefDeepSearch(ADef);
}

void TTavolinModel::FindControlsByDeepSearch(const std::string& AName, TTavolinControlMatches* AResult) {
    // An empty name returns before the list is checked, so it raises nothing even with a null
    // AResult.
    if (AName.empty()) return;
    if (AResult == nullptr) throw Fw::Exception("result list not assigned");
    // Unlike the single search, a match here does not end the search: the base class still adds
    // the controls of that name.
    if (TPropertyKeyAnimation* inter = FindInterpolator(AName)) AResult->AddOrSetValue(inter, false);
    TTavolinMesh::FindControlsByDeepSearch(AName, AResult);
}

// Returns null without a definition or a manager. The clip belongs to the manager but hangs under
// the model, and is registered under the definition's id before its content is loaded.
TTavolinAnimation* TTavolinModel::CreateAnimationFromDef(TAnimationDef* ADef) {
    if (ADef == nullptr || FAnimationManager == nullptr) return nullptr;
    TTavolinAnimation* clip = TTavolinAnimation::CreateEx(FAnimationManager);
    clip->SetParent(this);
    FAnimationManager->AddAnimation(ADef->Id(), clip);
    clip->LoadFromAnimationDef(ADef);
    return clip;
}

// Reads one more animation into the model's existing definition and builds a clip from it. A model
// without a definition cannot take one and throws. Caching is requested only when ACaching names
// something and the animation is not cached yet.
TTavolinAnimation* TTavolinModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching) {
    TModelDef* def = ModelDef();
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    TAnimationDef* anim = TTavolinLoader::LoadUndefinedAnimationDefFromFile(def, AFilename);
    TTavolinAnimation* clip = CreateAnimationFromDef(anim);
    if (anim != nullptr && !anim->IsCached() && !ACaching.Empty()) {
        // The bake's callbacks may free the model: null then.
        const THold hold(this);
        // The selector carries the id of the new animation, so the bake is asked for that one and
        // not for the whole set.
        def->CacheAnimations({TAnimationSelector(anim->Id())}, ACaching, this);
        // After this point members may be touched only because the model is known to be alive.
        if (hold.Gone()) return nullptr;
    }
    // The manager is checked again since the bake's callbacks may have removed it even though the
    // model survived.
    return FAnimationManager != nullptr ? clip : nullptr;
}

// Works like AddAnimationFromFile, with the data taken from AStream; AFileName goes to the loader
// along with it.
TTavolinAnimation* TTavolinModel::AddAnimationFromStream(Fw::TStream& AStream, const std::string& AFileName,
                                                        TAnimationCachingFlags ACaching) {
    TModelDef* def = ModelDef();
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    TAnimationDef* anim = TTavolinLoader::LoadUndefinedAnimationDefFromStream(def, AStream, AFileName);
    TTavolinAnimation* clip = CreateAnimationFromDef(anim);
    if (anim != nullptr && !anim->IsCached() && !ACaching.Empty()) {
        // The bake's callbacks may free the model: null then.
        const THold hold(this);
        def->CacheAnimations({TAnimationSelector(anim->Id())}, ACaching, this);
        if (hold.Gone()) return nullptr;
    }
    return FAnimationManager != nullptr ? clip : nullptr;
}

// Searches the model's direct components in their order. The result is either null or a
// TTavolinArmature, which is what makes the static casts in ShowJoints and JointsColor valid.
Fw::TComponent* TTavolinModel::GetFirstArmature() const {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TTavolinArmature*>(Components(i))) return armature;
    return nullptr;
}

bool TTavolinModel::ShowJoints() const {
    auto* armature = static_cast<TTavolinArmature*>(GetFirstArmature());
    return armature != nullptr && armature->ShowJoints();
}

// Writes to every armature among the components, while ShowJoints reads the first one only.
// SetJointsColor and JointsColor divide the work the same way.
void TTavolinModel::SetShowJoints(bool AValue) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TTavolinArmature*>(Components(i))) armature->SetShowJoints(AValue);
}

Fw::TAlphaColor TTavolinModel::JointsColor() const {
    auto* armature = static_cast<TTavolinArmature*>(GetFirstArmature());
    // Without an armature the answer is 0, a fully transparent colour, and StoreToDefinition
    // stores that too.
    return armature != nullptr ? armature->JointsRenderColor() : Fw::TAlphaColor(0);
}

void TTavolinModel::SetJointsColor(Fw::TAlphaColor AValue) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TTavolinArmature*>(Components(i))) armature->SetJointsRenderColor(AValue);
}

// Hands everything a placeholder segment owns to AObj and then removes the segment. For the id
// "Arm" it looks for a control named "Arm_Seg"; if there is none, or AObj is null, nothing
// happens.
void TTavolinModel::ResolvingSegment(const std::string& AId, TTavolinTransform* AObj) {
    auto* segment = dynamic_cast<TTavolinSegment*>(FindControlByDeepSearch(Fw::Format("%s_Seg", AId)));
    if (segment == nullptr || AObj == nullptr) return;
    // Runs backwards because each move shortens the list, and checks the index again in case a
    // move took several components along.
    for (int i = segment->ComponentCount() - 1; i >= 0; --i) {
        if (i >= segment->ComponentCount()) continue;
        Fw::TComponent* comp = segment->Components(i);
        if (auto* control = dynamic_cast<TTavolinControl*>(comp)) {
            segment->MoveControlTo(control, AObj);
        } else {
            // A component that is no engine control changes owner by hand, and its visual parent
            // as well if it has one. Left with the segment, it would be freed with it.
            segment->RemoveComponent(comp);
            AObj->InsertComponent(comp);
            if (auto* obj = dynamic_cast<Fw::TFmxObject*>(comp)) obj->SetParent(AObj);
        }
    }
    // The parent's control list must drop the segment before it is freed, or it would keep a
    // dangling entry.
    if (auto* parent = dynamic_cast<TTavolinControl*>(segment->Parent())) parent->RemoveControl(segment);
    segment->Free();
}

// ---- building

void TTavolinModel::LoadFromDefinition(TCustomDef* ADef) {
    // Sends a model definition to the overload below; other kinds of definition take the base
    // class's way.
    if (auto* model = dynamic_cast<TModelDef*>(ADef)) LoadFromDefinition(model);
    else TTavolinMesh::LoadFromDefinition(ADef);
}

// Builds in a fixed order: link and names, cameras and lights, nodes, armatures, new parents,
// clips, and the properties last. Later steps look for what earlier ones made, so moving one can
// leave it with nothing to find.
void TTavolinModel::LoadFromDefinition(TModelDef* ADef) {
    if (ADef == nullptr) return;
    // A build over another definition keeps the former one for the children
    // already built from it.
    if (TModelDef* former = ModelDef(); former != nullptr && former != ADef &&
                                        std::find(FFormerDefs.begin(), FFormerDefs.end(), former) == FFormerDefs.end())
        FFormerDefs.push_back(former);
    // The former definition was saved above because SetDef replaces the only link to it.
    // UseDefinition then signs the model on as a user of the new one.
    SetDef(ADef);
    UseDefinition(ADef);
    // Names already set, for instance by a stored form, are kept; only empty ones are taken from
    // the definition.
    if (QualifiedName().empty()) SetQualifiedName(ADef->Id());
    if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
    ADef->IncCopyCount();

    // The lists are read to the length they have now.
    std::vector<Fw::TControl3D*> placed;
    // Runs parallel to placed: the same index gives a control and the definition it came from, so
    // both lists must be filled together.
    std::vector<TTransformDef*> placedDefs;
    if (Fw::TObjectList<TCameraDef>* cameras = ADef->Cameras()) {
        const int n = cameras->Count();
        for (int i = 0; i < n; ++i) {
            auto* camera = Fw::Create<TTavolinCamera>(this);
            // What is built here comes back from the definition on the next load, so it is marked
            // as not to be stored with the form. Lights and armatures are treated alike.
            camera->SetStored(false);
            camera->SetParent(this);
            camera->LoadFromDefinition(cameras->Items(i));
            placed.push_back(camera);
            placedDefs.push_back(cameras->Items(i));
        }
    }
    if (Fw::TObjectList<TLightDef>* lights = ADef->Lights()) {
        const int n = lights->Count();
        for (int i = 0; i < n; ++i) {
            auto* light = Fw::Create<TTavolinLight>(this);
            light->SetStored(false);
            light->SetParent(this);
            light->LoadFromDefinition(lights->Items(i));
            placed.push_back(light);
            placedDefs.push_back(lights->Items(i));
        }
    }
    // The node controls have to exist before the cameras and lights made above can be hung under
    // them further down.
    LoadChildrenFromDefinition(ADef);
    if (Fw::TObjectList<TArmatureDef>* armatures = ADef->Armatures()) {
        const int n = armatures->Count();
        for (int i = 0; i < n; ++i) {
            auto* armature = Fw::Create<TTavolinArmature>(this);
            armature->SetStored(false);
            armature->SetParent(this);
            armature->LoadFromDefinition(armatures->Items(i));
        }
    }
    // Cameras and lights whose definitions hang under a node follow the
    // control of that name.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        TCustomDef* owner = placedDefs[i]->GetOwnerRef();
        if (owner == nullptr) continue;
        // The lookup goes by the owner's id over global components. If nothing fits, or the
        // control finds itself, it stays directly under the model.
        auto* target = dynamic_cast<Fw::TControl3D*>(Fw::FindGlobalComponent(owner->Id()));
        if (target != nullptr && target != placed[i]) placed[i]->SetParent(target);
    }
    if (Fw::TObjectList<TAnimationDef>* animations = ADef->Animations(); animations != nullptr &&
                                                                         FAnimationManager != nullptr) {
        const int n = animations->Count();
        for (int i = 0; i < n; ++i) {
            TAnimationDef* anim = animations->Items(i);
            // The same steps as in CreateAnimationFromDef. They come late so that the nodes and
            // armatures are already in place.
            TTavolinAnimation* clip = TTavolinAnimation::CreateEx(FAnimationManager);
            clip->SetParent(this);
            FAnimationManager->AddAnimation(anim->Id(), clip);
            clip->LoadFromAnimationDef(anim);
        }
    }
    // Comes after the armatures and clips, because ShowJoints and JointsColor are written to the
    // armatures and CurrentAnimation starts one of the clips.
    ApplyDefinitionProperties(ADef);
    UpdateCollections();
}

// The counterpart of StoreToDefinition: it reads back the properties stored there under the same
// names. A property that is absent leaves its setting alone, except for the wireframe material.
void TTavolinModel::ApplyDefinitionProperties(TTransformDef* ADef) {
    TTavolinMesh::ApplyDefinitionProperties(ADef);
    // The old material goes in any case, so a model whose properties turn the wireframe off, or
    // name no material, ends up without one.
    FreeWireframeMaterial();
    const TProperties& props = ADef->Properties();
    TValue value;
    if (props.TryGetValue("Wireframe", value)) FWireframe = value.AsBoolean();
    TValue kind;
    if (FWireframe && props.TryGetValue("WireframeMaterial", kind)) {
        TValue color;
        const bool hasColor = props.TryGetValue("WireframeColor", color);
        const std::string name = kind.AsString();
        if (name == "Color") {
            // Starts out yellow; a stored WireframeColor then replaces that.
            InitWireframeMaterial();
            if (hasColor)
                if (auto* mat = dynamic_cast<Fw::TColorMaterialSource*>(FWireframeMat.Get()))
                    mat->SetColor(color.AsType<Fw::TAlphaColorF>().ToAlphaColor());
        } else if (name == "Default") {
            // Through the class registry: without the material module there
            // is no such source, and the model keeps none.
            if (Fw::TClass cls = Fw::FindClass(DefaultMaterialSourceClass)) {
                // The model becomes the owner here, which is the other case in which
                // FreeWireframeMaterial frees the material, and the one in which DoDuplicate
                // shares it.
                auto* mat = dynamic_cast<Fw::TMaterialSource*>(cls->CreateInstance(this));
                if (mat != nullptr) {
                    SetWireframeMaterial(mat);
                    if (hasColor)
                        if (const Fw::TPropInfo* p = ColorProperty(mat))
                            p->Setter(mat, TValue::From(color.AsType<Fw::TAlphaColorF>().ToAlphaColor()));
                }
            }
        }
    }
    if (props.TryGetValue("ShowJoints", value)) SetShowJoints(value.AsBoolean());
    if (props.TryGetValue("JointsColor", value)) SetJointsColor(ColorOfValue(value));
    // A manager that was already set wins over the stored name. Otherwise the name is looked up in
    // the model's owner, and if it leads to no manager, a component of exactly that class is taken
    // instead.
    if (props.TryGetValue("AssetsManager", value) && FAssetsManager == nullptr && Owner() != nullptr) {
        const std::string name = value.AsString();
        Fw::TComponent* found = Owner()->FindComponent(name);
        auto* manager = dynamic_cast<TTavolinAssetsManager*>(found);
        if (manager == nullptr)
            manager = dynamic_cast<TTavolinAssetsManager*>(
                FindComponentByExactClass(Owner(), TTavolinAssetsManager::ClassInfo()));
        SetAssetsManager(manager);
    }
    // Written straight to the members: the setters would resolve the package and reload, and so
    // clear the model that is being built at this moment.
    if (props.TryGetValue("PackageName", value)) FPackageName = value.AsString();
    if (props.TryGetValue("Source", value)) FSource = value.AsString();
    // The clips are already registered when this runs during a load, so the stored id can be
    // found; with no clips at all nothing is played.
    if (props.TryGetValue("CurrentAnimation", value) && FAnimationManager != nullptr &&
        !FAnimationManager->Animations().empty())
        FAnimationManager->PlayAnimation(value.AsString());
}

void TTavolinModel::StoreToDefinition(TCustomDef* ADef) {
    TTavolinMesh::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // The definition takes over the bitmaps from the cache before its properties are written.
    if (FTextureCache != nullptr) def->ApplyBitmapCache(FTextureCache);
    TProperties& props = def->Properties();
    props.AddOrSetValue("Wireframe", TValue::FromBoolean(FWireframe));
    // Only two kinds of material are recorded, "Color" and "Default". A material of another class
    // writes neither the kind nor the colour.
    if (auto* color = dynamic_cast<Fw::TColorMaterialSource*>(FWireframeMat.Get())) {
        props.AddOrSetValue("WireframeMaterial", TValue::FromString("Color"));
        props.AddOrSetValue("WireframeColor", TValue::From(Fw::TAlphaColorF::Create(color->Color())));
    } else if (FWireframeMat != nullptr && FWireframeMat->QualifiedClassName() == DefaultMaterialSourceClass) {
        props.AddOrSetValue("WireframeMaterial", TValue::FromString("Default"));
        // Opaque white stands in when the material class publishes no usable Color property.
        Fw::TAlphaColor c = 0xFFFFFFFFu;
        if (const Fw::TPropInfo* p = ColorProperty(FWireframeMat)) c = ColorOfValue(p->Getter(FWireframeMat));
        props.AddOrSetValue("WireframeColor", TValue::From(Fw::TAlphaColorF::Create(c)));
    }
    props.AddOrSetValue("ShowJoints", TValue::FromBoolean(ShowJoints()));
    props.AddOrSetValue("JointsColor", TValue::From(Fw::TAlphaColorF::Create(JointsColor())));
    if (FAnimationManager != nullptr) {
        props.AddOrSetValue("AnimationManager", TValue::FromString(FAnimationManager->Name()));
        TTavolinAnimation* current = FAnimationManager->GetCurrent();
        // An empty id records that no animation was current.
        props.AddOrSetValue("CurrentAnimation", TValue::FromString(current != nullptr ? current->Id() : ""));
    }
    // Only the name is kept; ApplyDefinitionProperties looks the manager up again by it.
    if (FAssetsManager != nullptr) props.AddOrSetValue("AssetsManager", TValue::FromString(FAssetsManager->Name()));
    props.AddOrSetValue("PackageName", TValue::FromString(FPackageName));
    props.AddOrSetValue("Source", TValue::FromString(FSource));
}

// The base class copies the tree first; this part then repairs links that still lead to the
// source's nodes and takes over its definition, package and material. A source that is no model
// gets the base copy only.
void TTavolinModel::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    TTavolinMesh::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TTavolinModel*>(ASource);
    if (source == nullptr) return;
    // The clips' interpolators were copied before the nodes they animate:
    // they take the copied nodes now.
    if (FAnimationManager != nullptr && ADuplicator != nullptr)
        for (const auto& [id, clip] : FAnimationManager->Animations())
            if (clip != nullptr && clip->Skeleton() != nullptr)
                for (TPropertyKeyAnimation* inter : clip->Skeleton()->Interpolators())
                    if (inter != nullptr) inter->RemapElements(ADuplicator);
    // The copy shares the definition its source owns; the last one frees it.
    if (Def() != nullptr && Def() == source->Def() && ModelOwnsDefinition(ModelDef())) ShareDefinition(Def());
    UseDefinition(ModelDef());
    // Assigned directly, since SetAssetsManager would follow the package and could reload or clear
    // what has just been copied.
    FAssetsManager = source->FAssetsManager.Get();
    FPackage = source->GetPackage();
    // The name comes from the package that was actually resolved, so a source whose package cannot
    // be found gives the copy an empty name.
    FPackageName = FPackage != nullptr ? FPackage->GetDisplayName() : std::string();
    // Materials are shared: a wireframe material the source owns serves the
    // copy too; the source's own colour material gives the copy's its colour.
    Fw::TMaterialSource* mat = source->FWireframeMat;
    if (mat != nullptr && mat->Owner() == source) {
        // Drops the copy's present material before the link is replaced, as nothing else would
        // free an ownerless one.
        FreeWireframeMaterial();
        SetWireframeMaterial(mat);
    } else if (auto* color = dynamic_cast<Fw::TColorMaterialSource*>(mat)) {
        InitWireframeMaterial();
        if (auto* own = dynamic_cast<Fw::TColorMaterialSource*>(FWireframeMat.Get())) own->SetColor(color->Color());
    }
}

void TTavolinModel::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    // The wireframe material and the assets manager let go of themselves
    // (the model forgets the manager's package).
    TTavolinMesh::Notification(AComponent, AOperation);
    if (AOperation != Fw::TOperation::opRemove || AComponent == this) return;
    if (AComponent == FAnimationManager) UnlinkAnimationManager();
    // When some other component goes, the package name is resolved afresh. If it now leads to a
    // different package than the one held, name and package are both dropped, while the built
    // model stays.
    if (!FPackageName.empty() && FAssetsManager != nullptr && AComponent != FAssetsManager) {
        TTavolinAssetsPackage* package = FAssetsManager->GetPackage(FPackageName);
        if (package != nullptr && FPackage != nullptr && package != FPackage) {
            FPackage = nullptr;
            FPackageName.clear();
        }
    }
}

TTavolinAssetsManager* TTavolinModel::GetAssetsManager() const { return FAssetsManager; }

void TTavolinModel::ForgetAssetsManager() {
    FPackage = nullptr;
    // The package name decides whether the model followed the manager (and
    // is cleared with it) or was loaded on its own.
    const bool packageMode = !FPackageName.empty();
    FPackageName.clear();
    // The link goes with the manager, or as it hears that the model left.
    FAssetsManager = nullptr;
    if (packageMode) Clear();
}

// APackage may already be freed, so it is only compared by address with the definition's package
// and the manager's list, and never read.
bool TTavolinModel::PackageReachable(const TTavolinAssetsPackage* APackage) const {
    if (APackage == nullptr) return false;
    if (TModelDef* def = ModelDef(); def != nullptr && def->Package() == APackage) return true;
    if (FAssetsManager == nullptr || FAssetsManager->Packages() == nullptr) return false;
    TTavolinAssetsPackageCollection* packages = FAssetsManager->Packages();
    for (int i = 0; i < packages->Count(); ++i)
        if (packages->Items(i) == APackage) return true;
    return false;
}

void TTavolinModel::Render() { TTavolinMesh::Render(); }

// ---- assets manager, package and source

void TTavolinModel::SetAssetsManager(TTavolinAssetsManager* AValue) {
    // Taking the manager away empties the model only if it was loaded through a package. The
    // package name tells the two cases apart, so it is read before it is cleared.
    if (FAssetsManager != nullptr && AValue == nullptr) {
        const bool packageMode = !FPackageName.empty();
        FAssetsManager.Reset();
        FPackageName.clear();
        FPackage = nullptr;
        if (packageMode) Clear();
        return;
    }
    if (AValue != FAssetsManager) {
        FPackage = nullptr;
        FAssetsManager = AValue;
    }
    // This also runs when the same manager is set again, so such an assignment can reload the
    // model.
    GetPackage();
    FollowPackage();
}

// Resolves the package and keeps the result in FPackage. The definition's own package comes first
// if the name allows it, then the one kept from before, and only with neither does the manager
// search by name.
TTavolinAssetsPackage* TTavolinModel::GetPackage() {
    // The definition's package counts while it is the one the name asks for:
    // a new name must not find the package of the model it replaces.
    if (TModelDef* def = ModelDef(); def != nullptr && def->Package() != nullptr &&
                                     (FPackageName.empty() || def->Package()->GetDisplayName() == FPackageName))
        FPackage = def->Package();
    // A package removed since it was resolved is not read.
    else if (FPackage != nullptr && !PackageReachable(FPackage))
        FPackage = nullptr;
    if (FPackage == nullptr && FAssetsManager != nullptr && !FPackageName.empty())
        FPackage = FAssetsManager->GetPackage(FPackageName);
    return FPackage;
}

void TTavolinModel::SetPackageName(const std::string& AValue) {
    // Going from a name to none means leaving the package, so the model is emptied at once.
    // FSource is kept.
    if (!FPackageName.empty() && AValue.empty()) {
        FPackage = nullptr;
        FPackageName.clear();
        Clear();
        return;
    }
    // The package kept from the old name is dropped first, or GetPackage could return it for the
    // new one.
    FPackage = nullptr;
    FPackageName = AValue;
    GetPackage();
    FollowPackage();
}

// Brings the content in line with the package: a known package and source are loaded, and a name
// that finds no package empties the model. With a package but no source yet, nothing changes.
void TTavolinModel::FollowPackage() {
    if (FAssetsManager != nullptr && FPackage != nullptr && !FSource.empty()) {
        SetSource(FSource);
        return;
    }
    // Without a package name the model was not loaded through a package:
    // what it holds (from its file or its stored data) stays.
    if (FPackage == nullptr && !FPackageName.empty()) Clear();
}

// Empties the model and loads it again. Without a package name it uses the stored data, or else
// the file itself; with one it goes through the assets manager's package.
void TTavolinModel::SetSource(const std::string& AValue) {
    Clear();
    // Stored data and bitmaps belong to the old source, so a new one discards them. Setting the
    // same source again keeps them, and the model is rebuilt from them without reading the file.
    if (AValue != FSource) {
        FBinaryData.reset();
        delete FTextureCache;
        FTextureCache = nullptr;
    }
    FSource = AValue;
    if (FPackageName.empty()) {
        if (FBinaryData != nullptr && FBinaryData->Size() > 0) {
            LoadFromBinaryData();
            return;
        }
        // While a form is being read the content may still come through ReadBinaryData, so the
        // file is not opened then. An empty source just leaves the model cleared.
        if (IsReading() || IsLoading() || FSource.empty()) return;
        TTavolinLoadOptions options(FSource);
        options.FileInfo.StrictFilename = true;
        if (IsDesigning()) options = TLoadOptionsForm::Execute(options);
        // The callback holds options by reference and the lines below read its result, so this
        // needs Open to run the callback before it returns.
        TProgressForm::Open("Loading model ...", [this, &options](TProgressForm*) {
            try {
                LoadFromFile(options);
            } catch (const std::exception& e) {
                // Removes whatever was half built. It also unlinks the definition, so the storing
                // step below is skipped after a failed load.
                Clear();
                Fw::ShowMessage("Failed to load model data: " + ErrorMessageOf(e));
            }
        });
        if (TModelDef* def = ModelDef()) {
            try {
                // Keeps a copy of the loaded model in FBinaryData, so it can be written with the
                // form and read back without the file. Failing here costs only that copy; the
                // model stays loaded.
                StoreModelData(def);
            } catch (const std::exception& e) {
                Fw::ShowMessage("Failed to store model data in binary storage: " + ErrorMessageOf(e));
            }
        }
        return;
    }
    if (FAssetsManager == nullptr || FSource.empty()) return;
    TTavolinAssetsPackage* package = GetPackage();
    if (package == nullptr) return;
    TTavolinLoadOptions options(FSource, TAnimationCachingFlags{}, package);
    options.FileInfo.StrictFilename = true;
    options.FileInfo.Ext = ".tvx";
    // An asset already in the package is handed to the loader. Only when none is found, and only
    // at design time, is the user asked for load options.
    options.Asset = TTavolinLoader::FindExistingAssetInPackage(options);
    if (options.Asset == nullptr && IsDesigning()) options = TLoadOptionsForm::Execute(options);
    LoadFromFile(options);
}

void TTavolinModel::DetachTextureCache() {
    if (FTextureCache == nullptr) return;
    for (int i = 0; i < FTextureCache->Count(); ++i) {
        TTavolinBitmapCacheEntry* entry = FTextureCache->Entries(i);
        // Entries that already hold their own bitmap, or hold none, need no copy.
        if (!entry->IsOnlyRef() || entry->Bitmap() == nullptr) continue;
        auto* copy = new Fw::TBitmap();
        try {
            // Until the entry takes it over, the copy belongs to this loop, so it is deleted if
            // Assign throws.
            copy->Assign(*entry->Bitmap());
        } catch (...) {
            delete copy;
            throw;
        }
        entry->SetBitmapReference(entry->Filename(), copy);
        // Cleared after the new bitmap is in place, so the entry now counts as the holder of the
        // copy and later passes skip it.
        entry->SetIsOnlyRef(false);
    }
}

void TTavolinModel::EnsureTextureCache() {
    if (FTextureCache == nullptr) FTextureCache = Fw::Create<TTavolinBitmapCache>(this);
}

// Writes the definition into FBinaryData as zipped BSON and collects its bitmaps in the texture
// cache. The stream object is reused, but its old content goes before the export starts.
void TTavolinModel::StoreModelData(TModelDef* ADef) {
    EnsureTextureCache();
    ADef->RequestBitmapCache(FTextureCache);
    TTavolinTVXExporter exporter;
    exporter.SetFormat(TTavolinTVXFormat::BSONFormat);
    exporter.SetBeautified(false);
    exporter.SetZipped(true);
    if (FBinaryData == nullptr) FBinaryData = std::make_unique<Fw::TMemoryStream>();
    FBinaryData->Clear();
    exporter.SaveToStream(ADef, *FBinaryData);
    // Rewound so that the next reader starts at the first byte.
    FBinaryData->SetPosition(0);
}

void TTavolinModel::UpdateBinaryData() {
    // Without a model definition the data stored earlier is left as it is.
    if (TModelDef* def = ModelDef()) StoreModelData(def);
}

void TTavolinModel::SetBinaryData(Fw::TStream* AStream) {
    if (FBinaryData == nullptr) FBinaryData = std::make_unique<Fw::TMemoryStream>();
    FBinaryData->Clear();
    if (AStream != nullptr && AStream->Size() > 0) {
        // The caller's stream is copied whole, whatever its position, and put back where it stood.
        // A null or empty stream leaves the stored data empty.
        const std::int64_t position = AStream->Position();
        CopyWhole(*AStream, *FBinaryData);
        AStream->SetPosition(position);
    }
    FBinaryData->SetPosition(0);
    // Loading waits for a source, which is used as the path in the load options; until one is set
    // the data is only kept. SetSource with a new value would discard it.
    if (!FSource.empty()) LoadFromBinaryData();
}

void TTavolinModel::LoadFromBinaryData() {
    // Comes before the size check, so with no stored data the model ends up empty rather than
    // unchanged.
    Clear();
    if (FBinaryData == nullptr || FBinaryData->Size() == 0) return;
    FBinaryData->SetPosition(0);
    TTavolinLoadOptions options(FSource, ".tvx");
    // Lets the load take bitmaps from the cache that was stored alongside the data; it may be
    // null.
    options.BitmapCache = FTextureCache;
    LoadFromStream(*FBinaryData, options);
}

// ---- stored data

void TTavolinModel::DefineProperties(Fw::TFiler& AFiler) {
    TTavolinMesh::DefineProperties(AFiler);
    // The cache is defined ahead of the binary data because reading the binary data loads the
    // model at once, and that load already uses FTextureCache. Each of the two is written only
    // when it exists.
    AFiler.DefineProperty(
        "TextureCache", [this](Fw::TReader& AReader) { ReadTextureCache(AReader); },
        [this](Fw::TWriter& AWriter) { WriteTextureCache(AWriter); }, FTextureCache != nullptr);
    AFiler.DefineBinaryProperty(
        "BinaryData", [this](Fw::TStream& AStream) { ReadBinaryData(AStream); },
        [this](Fw::TStream& AStream) { WriteBinaryData(AStream); }, FBinaryData != nullptr);
}

void TTavolinModel::ReadTextureCache(Fw::TReader& AReader) {
    // The cache must exist before the reader can fill it, as a freshly created model has none.
    EnsureTextureCache();
    AReader.ReadCollection(FTextureCache);
}

void TTavolinModel::WriteTextureCache(Fw::TWriter& AWriter) {
    if (FTextureCache != nullptr) AWriter.WriteCollection(FTextureCache);
}

void TTavolinModel::ReadBinaryData(Fw::TStream& AStream) {
    if (FBinaryData == nullptr) FBinaryData = std::make_unique<Fw::TMemoryStream>();
    FBinaryData->Clear();
    if (AStream.Size() > 0) CopyWhole(AStream, *FBinaryData);
    FBinaryData->SetPosition(0);
    // Loads without asking for a source, unlike SetBinaryData. An empty stored stream therefore
    // clears the model.
    LoadFromBinaryData();
}

void TTavolinModel::WriteBinaryData(Fw::TStream& AStream) {
    if (FBinaryData == nullptr) return;
    CopyWhole(*FBinaryData, AStream);
    // The copy left the stream at its end, so it is rewound for the next reader.
    FBinaryData->SetPosition(0);
}

// ---- loading

void TTavolinModel::LoadFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching) {
    // The loader fills this existing model. The LoadNewModel functions further down use the loader
    // calls that return a model of their own.
    TTavolinLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
}

void TTavolinModel::LoadFromFile(const TTavolinLoadOptions& AOptions) {
    TTavolinLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TTavolinModel::LoadFromStream(TTavolinAssetsPackage* APackage, Fw::TStream& AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching) {
    TTavolinLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
}

void TTavolinModel::LoadFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) {
    TTavolinLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

TTavolinModel* TTavolinModel::LoadNewModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching) {
    // AOwner becomes the new model's owner through the loader; no existing model is touched.
    return TTavolinLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching);
}

TTavolinModel* TTavolinModel::LoadNewModelFromFile(Fw::TComponent* AOwner, const TTavolinLoadOptions& AOptions) {
    return TTavolinLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
}

TTavolinModel* TTavolinModel::LoadNewModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                     Fw::TStream& AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching) {
    return TTavolinLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching);
}

TTavolinModel* TTavolinModel::LoadNewModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                     const TTavolinLoadOptions& AOptions) {
    return TTavolinLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

TTavolinModel* TTavolinModel::LoadNewModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                  TAnimationCachingFlags ACaching) {
    return TTavolinLoader::LoadModelFromDef(AOwner, ADef, ACaching);
}

TTavolinModel* TTavolinModel::LoadNewModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                                  const TTavolinLoadOptions& AOptions) {
    return TTavolinLoader::LoadModelFromDef(AOwner, ADef, AOptions);
}

// ---- diagnostics

namespace {
// Follows ownership, four more spaces of indent per level. The number in brackets is the object's
// address in decimal, which tells unnamed components apart.
void DebugComponents(Fw::TComponent* AComp, const std::string& AIndent) {
    Fw::Log::d(Fw::Format("%s[%d]%s (%s)", AIndent, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(AComp)),
                          AComp->Name(), AComp->ClassName()));
    for (int i = 0; i < AComp->ComponentCount(); ++i) DebugComponents(AComp->Components(i), AIndent + "    ");
}

// Follows the visual tree instead, and adds the absolute matrix for 3D controls, so a wrongly
// placed node can be traced to the level where it goes astray.
void DebugChildren(Fw::TFmxObject* AObj, const std::string& AIndent) {
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(AObj));
    if (auto* control = dynamic_cast<Fw::TControl3D*>(AObj))
        Fw::Log::d(Fw::Format("%s[%d]%s (%s) [%s]", AIndent, address, AObj->Name(), AObj->ClassName(),
                              MatrixToString(control->AbsoluteMatrix())));
    else
        Fw::Log::d(Fw::Format("%s[%d]%s (%s)", AIndent, address, AObj->Name(), AObj->ClassName()));
    for (int i = 0; i < AObj->ChildrenCount(); ++i) DebugChildren(AObj->Children(i), AIndent + "    ");
}
}  // namespace

// True lists what owns what, false what is drawn under what. The two differ for clips, for
// example, which the manager owns but which hang under the model.
void TTavolinModel::DebugOut(bool ACompHierarchy) {
    if (ACompHierarchy) DebugComponents(this, "");
    else DebugChildren(this, "");
}

// Makes the class known by name to the framework, with its properties and fields. The assets
// manager is marked as a mere reference, because the model links to it and does not own it.
void TTavolinModel::RegisterClass() {
    Fw::TClassBuilder<TTavolinModel>("Tavolin.Model")
        .Property("Wireframe", &TTavolinModel::Wireframe, &TTavolinModel::SetWireframe).Public()
        .Property("WireframeMaterial", &TTavolinModel::WireframeMaterial, &TTavolinModel::SetWireframeMaterial)
        .Public()
        .Property("AssetsManager", &TTavolinModel::GetAssetsManager, &TTavolinModel::SetAssetsManager)
        .Property("PackageName", &TTavolinModel::GetPackageName, &TTavolinModel::SetPackageName).Default(std::string())
        .Property("Source", &TTavolinModel::GetSource, &TTavolinModel::SetSource).Default(std::string())
        .Field("FWireframe", &TTavolinModel::FWireframe)
        .Field("FAnimationManager", &TTavolinModel::FAnimationManager)
        .Field("FAssetsManager", &TTavolinModel::FAssetsManager, Fw::TFieldFlag::ReferenceOnly)
        .Field("FPackageName", &TTavolinModel::FPackageName)
        .Field("FSource", &TTavolinModel::FSource);
}

// ---------------------------------------------------------------------------
// The loaders' view of the model control.

namespace {

// Lets the loaders create, fill and free a model through an interface instead of using the
// control's class directly. FreeModel accepts null; LoadFromDefinition and GetDefinition need a
// real model.
class TModelServices : public ILoaderModelServices {
public:
    TTavolinModel* CreateModel(Fw::TComponent* AOwner) override { return Fw::Create<TTavolinModel>(AOwner); }
    void FreeModel(TTavolinModel* AModel) override {
        if (AModel != nullptr) AModel->Free();
    }
    void LoadFromDefinition(TTavolinModel* AModel, TModelDef* ADef) override { AModel->LoadFromDefinition(ADef); }
    TModelDef* GetDefinition(const TTavolinModel* AModel) override { return dynamic_cast<TModelDef*>(AModel->Def()); }
    Fw::TComponent* AsComponent(TTavolinModel* AModel) override { return AModel; }
};

TModelServices GModelServices;
// Whatever services were installed before, kept so that Finalize can put them back.
ILoaderModelServices* GPreviousServices = nullptr;

}  // namespace

namespace Model {
// Run this once per Finalize: a second call in a row would record GModelServices itself as the
// previous services, and the earlier ones would be lost.
void Initialize() {
    TTavolinModel::RegisterClass();
    GPreviousServices = SetLoaderModelServices(&GModelServices);
}
// Undoes Initialize in reverse order, so the loaders stop using this class before it is
// unregistered.
void Finalize() {
    SetLoaderModelServices(GPreviousServices);
    GPreviousServices = nullptr;
    Fw::UnregisterClass(TTavolinModel::ClassInfo());
}
}  // namespace Model

}  // namespace Tavolin
