#pragma once
// The model control: a mesh whose whole tree (cameras, lights, child meshes
// and nodes) is built from one model definition, written back into it, and
// loaded by name through the loader registry, from an asset package, or
// from its own copy of the model kept in the stored form ("BinaryData", the
// native model file zipped as BSON, and "TextureCache", the pictures it
// refers to), so that a program rebuilds the model without its file.
//
// The run-time children (cameras, lights, meshes) are owned and parented by
// the model and never stored with the form. The model definition belongs to
// the model unless an asset package holds it or it is marked standalone; the
// definitions of the children belong to the model definition.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/Material.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Loader.Options.h"
#include "lib/scene/Tavolin.Mesh.h"

namespace Tavolin {

class TAnimationDef;
class TModelDef;
class TPropertyKeyAnimation;
class TTavolinAnimation;
class TTavolinAnimationManager;
class TModelMetaDef;
class TTavolinAssetsManager;
class TTavolinAssetsPackage;
class TTavolinBitmapCache;
class TTavolinCamera;
class TTavolinLight;

class TTavolinModel : public TTavolinMesh, public IModelDefUser {
    FW_CLASS(TTavolinModel, TTavolinMesh)
public:
    explicit TTavolinModel(Fw::TComponent* AOwner);
    ~TTavolinModel() override;

    bool Wireframe() const { return FWireframe; }
    void SetWireframe(bool AValue) { FWireframe = AValue; }
    Fw::TMaterialSource* WireframeMaterial() const { return FWireframeMat; }
    void SetWireframeMaterial(Fw::TMaterialSource* AValue);
    // The metadata of the model definition, or null.
    TModelMetaDef* MetaData() const;
    TTavolinAssetsManager* AssetsManager() const { return GetAssetsManager(); }
    const std::string& PackageName() const { return FPackageName; }
    TTavolinAssetsPackage* Package() { return GetPackage(); }
    const std::string& Source() const { return FSource; }
    TTavolinBitmapCache* TextureCache() const { return FTextureCache; }
    // The model's clip manager (owned; null once it went away).
    TTavolinAnimationManager* AnimationManager() const { return FAnimationManager; }
    // Named property interpolators of the model's clips (not owned).
    const std::map<std::string, TPropertyKeyAnimation*>* Interpolators() const { return FInterpolators.get(); }

    // ---- assets manager, package, source and stored data
    virtual TTavolinAssetsManager* GetAssetsManager() const;
    virtual void SetAssetsManager(TTavolinAssetsManager* AValue);
    // The package of the model definition, else the assets manager's package
    // of PackageName; null when neither resolves.
    virtual TTavolinAssetsPackage* GetPackage();
    virtual std::string GetPackageName() const { return FPackageName; }
    virtual void SetPackageName(const std::string& AValue);
    virtual std::string GetSource() const { return FSource; }
    // Clears the model and loads it by name: from the stored data when there
    // is some, else (not while the form is read) from the file, which is
    // then stored; in package mode from the package.
    virtual void SetSource(const std::string& AValue);
    // Null until stored data exists.
    virtual Fw::TMemoryStream* GetBinaryData() const { return FBinaryData.get(); }
    // Replaces the stored data with AStream's whole content (its position is
    // kept) and, when Source is set, rebuilds the model from it.
    virtual void SetBinaryData(Fw::TStream* AStream);
    // Clears the model and rebuilds it from the stored data.
    virtual void LoadFromBinaryData();
    // Writes the current model definition into the stored data.
    void UpdateBinaryData();

    // ---- internals
    virtual void UnlinkWireframeMaterial() { FWireframeMat = nullptr; }
    virtual void UnlinkInterpolators() { FInterpolators.release(); }
    virtual void UnlinkAnimationManager() { FAnimationManager = nullptr; }
    virtual void FreeAnimationManager();
    virtual void FreeInterpolators() { FInterpolators.reset(); }
    virtual void FreeWireframeMaterial();
    // Clears the clip manager, or creates one.
    virtual void InitAnimationManager();
    // Clears the interpolator dictionary, or creates one.
    virtual void InitInterpolators();
    // A yellow colour material (no owner, not stored) when there is none.
    virtual void InitWireframeMaterial();
    virtual void InitInternals();

    // Removes everything loaded: definition links (freeing a definition the
    // model owns), children and owned components. AssetsManager,
    // PackageName, Source and the stored data stay.
    virtual void Clear();
    // A definition the model was built from is being freed (its package,
    // group or asset went, or the asset took another one): the model is
    // cleared, as when its package goes, and holds no definition.
    void ModelDefGoing(TModelDef* ADef) override;

    // ---- loading into this model (nothing is cleared first)
    virtual void LoadFromFile(TTavolinAssetsPackage* APackage, const std::string& AFilename,
                              TAnimationCachingFlags ACaching);
    virtual void LoadFromFile(const TTavolinLoadOptions& AOptions);
    virtual void LoadFromStream(TTavolinAssetsPackage* APackage, Fw::TStream& AStream, const std::string& APath,
                                TAnimationCachingFlags ACaching);
    virtual void LoadFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions);
    // ---- new models
    static TTavolinModel* LoadNewModelFromFile(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadNewModelFromFile(Fw::TComponent* AOwner, const TTavolinLoadOptions& AOptions);
    static TTavolinModel* LoadNewModelFromStream(Fw::TComponent* AOwner, TTavolinAssetsPackage* APackage,
                                                 Fw::TStream& AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadNewModelFromStream(Fw::TComponent* AOwner, Fw::TStream& AStream,
                                                 const TTavolinLoadOptions& AOptions);
    static TTavolinModel* LoadNewModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                              TAnimationCachingFlags ACaching);
    static TTavolinModel* LoadNewModelFromDef(Fw::TComponent* AOwner, TModelDef* ADef,
                                              const TTavolinLoadOptions& AOptions);

    // Builds the model from ADef (adding to what it holds); null does
    // nothing. The model keeps ADef as its definition.
    virtual void LoadFromDefinition(TModelDef* ADef);
    // A model definition builds the model; any other definition builds it
    // as a mesh.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The mesh's keys, then the model's; ADef must be a model definition.
    void StoreToDefinition(TCustomDef* ADef) override;
    void ApplyDefinitionProperties(TTransformDef* ADef) override;
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    void DefineProperties(Fw::TFiler& AFiler) override;

    // ---- interpolators and clips
    // Raises "interpolator %s already exists in %s" for a name in use.
    void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
    TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
    TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    Fw::TComponent* FindControlByDeepSearch(const std::string& AName) override;
    Fw::TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) override;
    void FindControlsByDeepSearch(const std::string& AName, TTavolinControlMatches* AResult) override;
    // Loads an animation definition into the model definition, makes its
    // clip and, when asked and not baked yet, bakes it. Null without a clip
    // manager.
    virtual TTavolinAnimation* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching);
    virtual TTavolinAnimation* AddAnimationFromStream(Fw::TStream& AStream, const std::string& AFileName,
                                                      TAnimationCachingFlags ACaching);
    // The first owned armature, or null.
    Fw::TComponent* GetFirstArmature() const;
    // The first armature's switch and colour (false / 0 without one); the
    // setters write every owned armature.
    bool ShowJoints() const;
    void SetShowJoints(bool AValue);
    Fw::TAlphaColor JointsColor() const;
    void SetJointsColor(Fw::TAlphaColor AValue);
    // Moves the owned components of the segment "<AId>_Seg" to AObj and
    // disposes of the segment.
    void ResolvingSegment(const std::string& AId, TTavolinTransform* AObj);

    // Diagnostic dump to the debug log: the owned-component tree
    // (ACompHierarchy) or the child tree with absolute matrices.
    void DebugOut(bool ACompHierarchy);

    static void RegisterClass();

protected:
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    void Render() override;

private:
    void ReadTextureCache(Fw::TReader& AReader);
    void WriteTextureCache(Fw::TWriter& AWriter);
    void ReadBinaryData(Fw::TStream& AStream);
    void WriteBinaryData(Fw::TStream& AStream);
    // The model definition, exported into the stored data (texture cache
    // filled first).
    void StoreModelData(TModelDef* ADef);
    void EnsureTextureCache();
    // Cache entries that refer to the pictures of the definition's texture
    // assets take copies of them, before the definition (and its assets)
    // goes.
    void DetachTextureCache();
    TTavolinAnimation* CreateAnimationFromDef(TAnimationDef* ADef);
    // Step 3 of the manager and package setters: reload from the package or
    // clear the model.
    void FollowPackage();
    TModelDef* ModelDef() const;
    // Lets go of the definition and of the former ones, freeing those the
    // model owns.
    void ReleaseDefinitions();
    // Clear, leaving in place what holds AKept (null: nothing), whose freeing
    // is under way.
    void ClearKeeping(const Fw::TComponent* AKept);
    // The model hears when ADef goes, until it lets go of its definitions.
    void UseDefinition(TModelDef* ADef);
    // The assets manager went, or the model left the form that holds it: the
    // package link goes, and in package mode the model is cleared.
    void ForgetAssetsManager();
    void AssetsManagerWent(Fw::TComponent*) { ForgetAssetsManager(); }
    // Whether APackage is still reachable: the definition's package, or one
    // the assets manager lists.
    bool PackageReachable(const TTavolinAssetsPackage* APackage) const;

    bool FWireframe = false;
    Fw::TComponentRef<Fw::TMaterialSource, "WireframeMaterial"> FWireframeMat{this};
    std::unique_ptr<std::map<std::string, TPropertyKeyAnimation*>> FInterpolators;
    TTavolinAnimationManager* FAnimationManager = nullptr;
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<TTavolinAssetsManager, "AssetsManager", &TTavolinModel::AssetsManagerWent> FAssetsManager;
    TTavolinAssetsPackage* FPackage = nullptr;
    std::string FPackageName;
    std::string FSource;
    std::unique_ptr<Fw::TMemoryStream> FBinaryData;
    TTavolinBitmapCache* FTextureCache = nullptr;
    // Model definitions the model owned before a later build replaced its
    // definition: children built from them still use them until Clear.
    std::vector<TModelDef*> FFormerDefs;
    // The model definitions the model is told of when they go.
    std::vector<TModelDef*> FUsedDefs;
};

namespace Model {
// Registers the model class and installs the loaders' model services.
void Initialize();
void Finalize();
}  // namespace Model

}  // namespace Tavolin
