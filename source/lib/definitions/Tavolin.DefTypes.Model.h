#pragma once
// The model definition: the root of one model's definition tree. It is the
// root mesh node and owns everything the model shares across its nodes: the
// materials by id, material behaviours, lights, cameras, armatures, skin
// controllers, animations and metadata, plus the texture assets its textures
// use. It reads and writes the whole model document and resolves references
// by id once a document has been read.

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"

namespace Fw {
class TComponent;
}

namespace Tavolin {

class TTavolinBitmapCache;

// One entry of a selection of animations: only texts select (by exact id).
using TAnimationSelector = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

class TModelDef : public TMeshDef {
    TAVOLIN_DEF_CLASS(TModelDef)
public:
    // Levels of child nodes a model document may nest.
    static constexpr int MaxNodeDepth = 512;

    // Id "Model_<number>" (unique among living objects; loaders replace it).
    TModelDef(TMeshDef* AOwner, TTavolinAssetsPackage* APackage);
    // Tells its users first, while it is still whole.
    ~TModelDef() override;

    // The users told when the definition goes (each once; a user told is
    // no longer listed). Adding one listed already changes nothing.
    void AddUser(IModelDefUser* AUser);
    void RemoveUser(IModelDefUser* AUser);

    TTavolinAssetsPackage* Package() const { return FPackage; }
    void SetPackage(TTavolinAssetsPackage* AValue) { FPackage = AValue; }
    TTavolinAsset* Asset() const { return FAsset; }
    void SetAsset(TTavolinAsset* AValue) { FAsset = AValue; }
    bool IsStandalone() const { return FIsStandalone; }
    void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
    const std::string& Filename() const { return FFilename; }
    void SetFilename(std::string AValue) { FFilename = std::move(AValue); }
    TAnimationDef* CurrentAnimation() const { return FCurrentAnimation; }
    void SetCurrentAnimation(TAnimationDef* AValue) { FCurrentAnimation = AValue; }

    // Top-level materials by id (owned); sub-materials of layered materials
    // belong to their parent and are found through FindMaterialById too.
    Fw::TObjectDictionary<std::string, TMaterialDef>& Materials() { return FMaterials; }
    const Fw::TObjectDictionary<std::string, TMaterialDef>& Materials() const { return FMaterials; }
    Fw::TObjectList<TBehaviourDef>& Behaviours() { return *FBehaviours; }
    const Fw::TObjectList<TBehaviourDef>& Behaviours() const { return *FBehaviours; }
    // Null while absent.
    Fw::TObjectList<TLightDef>* Lights() const { return FLights.get(); }
    Fw::TObjectList<TCameraDef>* Cameras() const { return FCameras.get(); }
    Fw::TObjectList<TArmatureDef>* Armatures() const { return FArmatures.get(); }
    Fw::TObjectList<TArmatureDef>* Humanoids() const { return FArmatures.get(); }
    Fw::TObjectList<TControllerDef>* Controllers() const { return FControllers.get(); }
    Fw::TObjectList<TAnimationDef>* Animations() const { return FAnimations.get(); }
    TModelMetaDef* MetaData() const { return FMetaData.get(); }
    const std::vector<TTavolinTextureAsset*>& TextureAssets() const { return FTextureAssets; }

    // ---- materials
    // Under AId (owned); an id already present raises the duplicate-key error.
    void AddMaterial(const std::string& AId, TMaterialDef* AMaterial);
    TMaterialDef* GetMaterial(const std::string& AId) const { return FindMaterialById(AId); }
    // A top-level material, else a registered sub-material of that id.
    TMaterialDef* FindMaterialById(const std::string& AId) const;
    // Sub-materials of layered materials: found by id, owned by their parent.
    void RegisterSubMaterial(const std::string& AId, TMaterialDef* AMaterial);
    void UnregisterSubMaterial(const TMaterialDef* AMaterial);

    // ---- behaviours
    void AddBehaviour(TBehaviourDef* ABehaviour);
    TMaterialBehaviourDef* AddNewMaterialBehaviour();
    TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ARef) const;
    TBehaviourDef* FindBehaviourById(std::string_view AUniqueId) const;
    int IndexOfBehaviourById(std::string_view AUniqueId) const;
    void RemoveBehaviour(const TBehaviourRefDef* ARef);
    void RemoveBehaviourById(std::string_view AUniqueId);
    void ClearBehaviours();

    // ---- lights and cameras
    void AddLight(TLightDef* ALight);
    void AddCamera(TCameraDef* ACamera);
    TLightDef* GetLight(int AIndex) const;
    TCameraDef* GetCamera(int AIndex) const;
    TLightDef* FindLightById(std::string_view AId) const;
    TCameraDef* FindCameraById(std::string_view AId) const;

    // ---- armatures
    void AddArmature(TArmatureDef* AArmature);
    void AddHumanoid(TArmatureDef* AArmature) { AddArmature(AArmature); }
    TArmatureDef* GetArmatureBySkeleton(TJointDef* ASkeletonJoint) const;
    TArmatureDef* GetHumanoidBySkeleton(TJointDef* ASkeletonJoint) const { return GetArmatureBySkeleton(ASkeletonJoint); }
    TArmatureDef* FindArmatureById(std::string_view AId) const;
    TArmatureDef* FindHumanoidById(std::string_view AId) const { return FindArmatureById(AId); }
    virtual TJointDef* FindJointById(std::string_view AName) const;

    // ---- controllers
    void AddController(TControllerDef* AController);
    // "#" + id or id, ignoring case; raises "controller with id \"%s\" not
    // found" when asked to.
    virtual TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) const;
    virtual TControllerDef* FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const;

    // ---- animations
    void AddAnimation(TAnimationDef* AAnimation);
    TAnimationDef* AddEmptyAnimation(const std::string& AId);
    virtual TAnimationDef* FindAnimationById(std::string_view AName) const;
    // Bakes every selected animation not baked yet (an empty selection
    // selects all) with a caching driver made for this model.
    void CacheAnimations(const std::vector<TAnimationSelector>& ASelected, TAnimationCachingFlags AFlags,
                         Fw::TComponent* AModel);

    // The model, then nodes (any letter case, "#" allowed), lights, cameras,
    // animations, controllers, armatures, joints; null when none.
    virtual TCustomDef* FindDefById(std::string_view AId);

    // ---- normals and tangents of the direct child meshes (and theirs)
    virtual void CalcFaceNormals(bool PropagateFaceNormalsToVertices);
    virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon);
    virtual void CalcTangentBinormals();
    using TMeshDef::CalcFaceNormals;
    using TMeshDef::CalcSmoothNormals;
    using TMeshDef::CalcTangentBinormals;

    // ---- texture assets
    bool TextureAssetExists(TTavolinTextureAsset* AAsset) const;
    void RegisterTextureAsset(TTavolinTextureAsset* AAsset);
    TTavolinTextureAsset* TryGetTextureAsset(TTavolinTextureAsset* AAsset) const;
    // Frees the standalone assets (they belong to the model) and empties the list.
    void ClearTextureAssets();
    void RequestBitmapCache(TTavolinBitmapCache* ACache);
    void ApplyBitmapCache(TTavolinBitmapCache* ACache);

    // ---- late resolution while a document is read
    void AddLateResolve(TCustomDef* ADef, const TJSONObject& AValue);
    // Calls LateResolveFromJSON once for every recorded definition.
    void LateResolve();
    // Forgets the recorded definitions of a read that failed.
    void DiscardLateResolve() { FLateResolveList.clear(); }

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Reads a whole model document into this freshly created model.
    virtual void FromJSON(const TJSONObject& AValue);
    using TMeshDef::FromJSON;

private:
    void ReadDocument(const TJSONObject& AValue);

    std::unordered_set<IModelDefUser*> FUsers;
    std::vector<std::pair<TCustomDef*, const TJSONObject*>> FLateResolveList;
    bool FReading = false;
    TTavolinAssetsPackage* FPackage;
    TTavolinAsset* FAsset = nullptr;
    bool FIsStandalone = false;
    std::string FFilename;
    std::vector<TTavolinTextureAsset*> FTextureAssets;
    Fw::TObjectDictionary<std::string, TMaterialDef> FMaterials{true};
    Fw::TDictionary<std::string, TMaterialDef*> FSubMaterials;
    std::unique_ptr<Fw::TObjectList<TBehaviourDef>> FBehaviours;
    std::unique_ptr<Fw::TObjectList<TLightDef>> FLights;
    std::unique_ptr<Fw::TObjectList<TCameraDef>> FCameras;
    std::unique_ptr<Fw::TObjectList<TArmatureDef>> FArmatures;
    std::unique_ptr<Fw::TObjectList<TControllerDef>> FControllers;
    std::unique_ptr<Fw::TObjectList<TAnimationDef>> FAnimations;
    TAnimationDef* FCurrentAnimation = nullptr;
    std::unique_ptr<TModelMetaDef> FMetaData;
};

}  // namespace Tavolin
