/*
 * Builds the record that describes a load and answers two questions about it: which extension
 * picks the loader, and which extra stream goes by a given name. The longer constructors delegate
 * to the shortest one, so the three import switches are set in one place. The Add methods report a
 * refused entry with -1 and leave the lists as they were.
 */
#include "lib/definitions/Tavolin.Loader.Options.h"

#include "framework/rtl/IOUtils.h"

namespace Tavolin {

TTavolinLoadOptions::TTavolinLoadOptions(std::string_view APathOrUID, TTavolinAssetsPackage* APackage, TTavolinAsset* AAsset)
    : Package(APackage), Asset(AAsset), ImportLights(true), ImportCameras(true), ImportAnimations(true) {
    FileInfo.PathOrUID = APathOrUID;
}

TTavolinLoadOptions::TTavolinLoadOptions(std::string_view APathOrUID, std::string_view AExt, TTavolinAssetsPackage* APackage,
                                         TTavolinAsset* AAsset)
    : TTavolinLoadOptions(APathOrUID, APackage, AAsset) {
    // Set in the body because a delegating constructor may not have other member initialisers.
    FileInfo.Ext = AExt;
}

TTavolinLoadOptions::TTavolinLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                         TTavolinAssetsPackage* APackage, TTavolinAsset* AAsset)
    : TTavolinLoadOptions(APathOrUID, APackage, AAsset) {
    Caching = ACaching;
}

TTavolinLoadOptions::TTavolinLoadOptions(std::string_view APathOrUID, TAnimationCachingFlags ACaching,
                                         TTavolinLoadingStatus AOnStatus, TTavolinAssetsPackage* APackage, TTavolinAsset* AAsset)
    : TTavolinLoadOptions(APathOrUID, ACaching, APackage, AAsset) {
    OnStatus = std::move(AOnStatus);
}

std::string TTavolinLoadOptions::GetExtension() const {
    // Returned exactly as given, in its own letter case; GetLoaderByExtension does the
    // lower-casing.
    if (!FileInfo.Ext.empty()) return FileInfo.Ext;
    return Fw::ExtractFileExt(FileInfo.PathOrUID);
}

int TTavolinLoadOptions::AddAnimation(const std::string& AFilename) {
    if (!Fw::FileExists(AFilename)) return -1;
    AdditionalAnimations.push_back(AFilename);
    ImportAnimations = true;
    return static_cast<int>(AdditionalAnimations.size()) - 1;
}

int TTavolinLoadOptions::AddStorage(const std::string& AName, Fw::TStream* AStream) {
    if (AStream == nullptr) return -1;
    // A name already present is not replaced: the new entry gets its own index, but GetStorage
    // keeps answering with the earlier one.
    Storage.push_back({AName, AStream});
    return static_cast<int>(Storage.size()) - 1;
}

Fw::TStream* TTavolinLoadOptions::GetStorage(std::string_view AName) const {
    for (const auto& s : Storage)
        if (s.Name == AName) return s.Stream;
    return nullptr;
}

}  // namespace Tavolin
