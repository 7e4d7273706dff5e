#pragma once
// What an asset package holds, as text: level by level, each group (name,
// asset class) with its assets (id, class, file name, the bytes of a stream
// asset) and the groups below them. Not the extension: a save writes the
// one of the payload it writes (a texture's, taken from its name when the
// descriptor had none; a model's, ".tvx"). The groups of a level are sorted: a
// saved package lists its groups in another order than the one it was
// read from.

#include <algorithm>
#include <string>
#include <vector>

#include "lib/assets/Tavolin.AssetsManager.h"

namespace TavolinTest {

inline std::string PackageHolding(const Tavolin::TTavolinAssetsGroupCollection* AGroups,
                                  const std::string& AIndent = {}, int ADepth = 0) {
    if (AGroups == nullptr || ADepth > 64) return {};
    std::vector<std::string> groups;
    for (int i = 0; i < AGroups->Count(); ++i) {
        const Tavolin::TTavolinAssetsGroup* group = AGroups->Items(i);
        std::string text = AIndent + group->DisplayName() + " (" +
                           (group->AssetClass() != nullptr ? group->AssetClass()->ShortName() : "-") + ")\n";
        for (const Tavolin::TTavolinAsset* asset : group->Assets()) {
            text += AIndent + "  " + asset->Id().ToString() + " " + std::string(asset->ClassName()) + " " +
                    asset->Filename();
            if (const auto* stream = dynamic_cast<const Tavolin::TTavolinStreamAsset*>(asset);
                stream != nullptr && stream->Stream() != nullptr)
                text += " \"" +
                        std::string(reinterpret_cast<const char*>(stream->Stream()->Memory()),
                                    static_cast<std::size_t>(stream->Stream()->Size())) +
                        "\"";
            text += "\n" + PackageHolding(asset->SubGroups(), AIndent + "    ", ADepth + 1);
        }
        groups.push_back(std::move(text));
    }
    std::sort(groups.begin(), groups.end());
    std::string r;
    for (const std::string& g : groups) r += g;
    return r;
}

}  // namespace TavolinTest
