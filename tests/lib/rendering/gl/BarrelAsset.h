#pragma once
// A small model asset for tests of models built from a package: a barrel of
// one triangle.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"

namespace TavolinTest {

// Gives the package's model asset "barrel.tvx" (made when missing, in the
// package's first group) a new definition: a barrel of one triangle. Null
// without a package or a group.
inline Tavolin::TTavolinModelAsset* AddBarrel(Tavolin::TTavolinAssetsPackage* APackage) {
    using namespace Tavolin;
    if (APackage == nullptr || APackage->GetGroup(0) == nullptr) return nullptr;
    auto* asset = dynamic_cast<TTavolinModelAsset*>(APackage->GetGroup(0)->FindAssetByFilename("barrel.tvx", false));
    if (asset == nullptr)
        asset = dynamic_cast<TTavolinModelAsset*>(APackage->GetGroup(0)->AddEmptyAsset("barrel.tvx", false));
    if (asset == nullptr) return nullptr;
    auto* def = new TModelDef(nullptr, APackage);
    def->SetId("Barrel");
    auto* mesh = new TMeshDef(def);
    mesh->SetId("staves");
    std::vector<TVertexData> vertices(3);
    for (std::size_t i = 0; i < 3; ++i) {
        vertices[i].Position = {float(i), float(i * i), 0};
        vertices[i].Normal = {0, 0, -1};
    }
    mesh->AddVertices(vertices, 0, 3);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    def->AddMesh(mesh);
    asset->SetModel(def);
    return asset;
}

}  // namespace TavolinTest
