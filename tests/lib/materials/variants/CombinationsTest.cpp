// Every setting the material properties accept, on every source class, and
// every material the factory builds: the pair of stages the next draw would
// register passes the independent GLSL front end (both stages linked) and
// links on the driver, or the setter refused the setting at once with a clear
// message. Identical pairs are checked once in a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/materials/MaterialSupport.h"
#include "lib/materials/MaterialsSupport.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Factory.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "lib/scene/Tavolin.Transform.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace CombinationsTestFile {

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// The tests build materials row by row, and Collect files the two stage texts of each under a
// label, keeping one entry per distinct pair. Nothing is compiled while rows are gathered, so a
// test has to finish with ExpectEveryPairCompilesAndLinks, which sends the gathered pairs through
// FrontEndFailures and DriverFailures. The rows come from three places: the settings applied to
// each source class, the factory run over kinds and texture sets, and the fixed texts of the sky
// and layered materials. FPairs and FIndex belong to the fixture, so each test gathers its own
// set.
struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};
// The sources below are also given an owner. This pointer frees each one at the end of its row,
// long before the owner goes in TearDown.
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

using S = TTavolinDefaultMaterialSource;

// A label and a maker. The label is printed in rows, names the parameterized test and is compared
// with "PBR" in it, so it must be unique and made of letters and digits.
struct TSourceClass {
    const char* Name;
    std::function<S*(Fw::TComponent*)> Make;
};

// The list is built on the first call, so it is ready whenever the suite instantiation below asks
// for its size. A position in it is the test parameter: 0 is Default and 7 is PBR.
const std::vector<TSourceClass>& SourceClasses() {
    static const std::vector<TSourceClass> classes = {
        {"Default", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinDefaultMaterialSource>(AOwner); }},
        {"Lambert", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinLambertMaterialSource>(AOwner); }},
        {"Phong", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinPhongMaterialSource>(AOwner); }},
        {"Blinn", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinBlinnMaterialSource>(AOwner); }},
        {"NormalMap", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinNormalMapMaterialSource>(AOwner); }},
        {"BumpMap", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinBumpMapMaterialSource>(AOwner); }},
        {"POM", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinPOMMaterialSource>(AOwner); }},
        {"PBR", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinPBRMaterialSource>(AOwner); }},
        {"VertexColor", [](Fw::TComponent* AOwner) { return Fw::Create<TTavolinVertexColorMaterialSource>(AOwner); }},
    };
    return classes;
}

// A setting as a user makes it: through the source where it publishes the
// property, else through its material.
struct TSetting {
    // Printed in the row label and used as the key by which the combinations find their parts, so
    // it must be unique and match their spelling exactly.
    std::string Name;
    // APassOwner is for settings that have to create a render pass; the others ignore it.
    std::function<void(S&, Fw::TComponent* APassOwner)> Apply;
    // True when a fresh source already has the setting (the row would repeat
    // the fresh one).
    std::function<bool(S&)> Holds;
};

using M = TTavolinDefaultMaterial;

// The Boolean switches, each turned on and off.
std::vector<TSetting> SwitchSettings() {
    // Get and Set are member pointers into the material. A null Set means that the setter is
    // looked up by name in bySource below.
    struct TSwitch {
        const char* Name;
        bool (M::*Get)() const;
        void (M::*Set)(bool);
    };
    const TSwitch switches[] = {
        {"UseLighting", &M::UseLighting, &M::SetUseLighting},
        {"UseSpecular", &M::UseSpecular, &M::SetUseSpecular},
        {"UseTexturing", &M::UseTexturing, &M::SetUseTexturing},
        {"UseTexture0", &M::UseTexture0, nullptr},
        {"UseVertexColor", &M::UseVertexColor, &M::SetUseVertexColor},
        {"UseColorClipping", &M::UseColorClipping, &M::SetUseColorClipping},
        {"UseAlphaCutoff", &M::UseAlphaCutoff, &M::SetUseAlphaCutoff},
        {"UseNormalMapping", &M::UseNormalMapping, &M::SetUseNormalMapping},
        {"UseDisplacementMapping", &M::UseDisplacementMapping, &M::SetUseDisplacementMapping},
        {"UseSpecularMapping", &M::UseSpecularMapping, &M::SetUseSpecularMapping},
        {"UseEmissiveTexture", &M::UseEmissiveTexture, &M::SetUseEmissiveTexture},
        {"UseDepthMap", &M::UseDepthMap, &M::SetUseDepthMap},
        {"UseParallaxOcclusion", &M::UseParallaxOcclusion, &M::SetUseParallaxOcclusion},
        {"UsePBRAlbedoTexture", &M::UsePBRAlbedoTexture, &M::SetUsePBRAlbedoTexture},
        {"UsePBRMetallicTexture", &M::UsePBRMetallicTexture, &M::SetUsePBRMetallicTexture},
        {"UsePBRRoughnessTexture", &M::UsePBRRoughnessTexture, &M::SetUsePBRRoughnessTexture},
        {"UsePBRAOTexture", &M::UsePBRAOTexture, &M::SetUsePBRAOTexture},
        {"UsePBREmissiveTexture", &M::UsePBREmissiveTexture, &M::SetUsePBREmissiveTexture},
        {"UsePBRSpecularTexture", &M::UsePBRSpecularTexture, &M::SetUsePBRSpecularTexture},
        {"Shadows", &M::Shadows, nullptr},
        {"Reflections", &M::Reflections, nullptr},
        {"Refractions", &M::Refractions, nullptr},
        {"Environment", &M::Environment, nullptr},
    };
    // The switches the source forwards with its own upkeep go through it.
    const std::map<std::string, std::function<void(S&, bool)>> bySource = {
        {"UseTexture0", [](S& A, bool V) { A.SetUseTexture0(V); }},
        {"Shadows", [](S& A, bool V) { A.SetShadows(V); }},
        {"Reflections", [](S& A, bool V) { A.SetReflections(V); }},
        {"Refractions", [](S& A, bool V) { A.SetRefractions(V); }},
        {"Environment", [](S& A, bool V) { A.SetEnvironment(V); }},
    };
    std::vector<TSetting> result;
    for (const TSwitch& s : switches)
        for (bool value : {true, false}) {
            // One call shape for both routes: the material's own setter wrapped in a lambda, or
            // the source's setter from the map. A switch with a null Set and no entry in bySource
            // makes at() throw, so the two tables have to be extended together.
            std::function<void(S&, bool)> set = s.Set != nullptr
                                                    ? std::function<void(S&, bool)>([m = s.Set](S& A, bool V) {
                                                          (A.DefaultMaterial()->*m)(V);
                                                      })
                                                    : bySource.at(s.Name);
            // The setter and the value are captured by copy, because the row runs long after this
            // loop and its variables are gone.
            result.push_back({std::string(s.Name) + (value ? " on" : " off"),
                              [set, value](S& A, Fw::TComponent*) { set(A, value); },
                              [get = s.Get, value](S& A) { return (A.DefaultMaterial()->*get)() == value; }});
        }
    // This property exists on the parallax source only, so it cannot go into the table of material
    // switches.
    for (bool value : {true, false})
        result.push_back({std::string("ParallaxDiscardEdges") + (value ? " on" : " off"),
                          [value](S& A, Fw::TComponent*) {
                              if (auto* pom = dynamic_cast<TTavolinPOMMaterialSource*>(&A))
                                  pom->SetParallaxDiscardEdges(value);
                          },
                          [value](S& A) {
                              // For the other classes the setting counts as already held, so the
                              // row is skipped instead of repeating the fresh source under another
                              // name.
                              auto* pom = dynamic_cast<TTavolinPOMMaterialSource*>(&A);
                              return pom == nullptr || pom->ParallaxDiscardEdges() == value;
                          }});
    return result;
}

// Everything one source class is put through: 48 switch rows, 4 shading models, 10 tone maps, 3
// special cases and 16 combinations, 81 in all. The combinations come last because they are
// assembled from the entries before them.
std::vector<TSetting> Settings() {
    std::vector<TSetting> result = SwitchSettings();
    const char* models[] = {"smLambert", "smPhong", "smBlinnPhong", "smPBR"};
    // The index is cast to the enumeration, so the names above must stay in its order, or a
    // failure would be reported under the wrong model.
    for (int i = 0; i < 4; ++i)
        result.push_back({std::string("shading model ") + models[i],
                          [i](S& A, Fw::TComponent*) { A.SetShadingModel(static_cast<TTavolinShadingModel>(i)); },
                          [i](S& A) { return A.ShadingModel() == static_cast<TTavolinShadingModel>(i); }});
    // The tone maps have no Holds test, so these rows run for each class whatever a fresh source
    // has set.
    for (int i = 1; i <= 10; ++i)
        result.push_back({"tone map " + std::to_string(i), [i](S& A, Fw::TComponent*) {
                              A.DefaultMaterial()->SetTonemapping(static_cast<TTavolinTonemapping>(i));
                          }, nullptr});
    // Two calls form one setting: the shadow method is chosen first and shadows are switched on
    // after it. If the second call is refused, the first has already been made.
    result.push_back({"variance shadow mapping", [](S& A, Fw::TComponent*) {
                          A.SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
                          A.SetShadows(true);
                      }, nullptr});
    result.push_back({"depth pass", [](S& A, Fw::TComponent* AOwner) {
                          // The pass belongs to the owner handed in and not to the row. It
                          // therefore outlives the source that links it, which is freed at the end
                          // of the row.
                          auto* pass = new TPassDouble(AOwner);
                          pass->Kind = TTavolinRenderPassKind::CustomDepth;
                          A.SetDepthPass(pass);
                      }, nullptr});
    // The maps are switched on at the material, and the source is asked to update its default
    // bitmaps once, after the last of them.
    result.push_back({"default bitmaps updated after every map", [](S& A, Fw::TComponent*) {
                          M& m = *A.DefaultMaterial();
                          m.SetUseNormalMapping(true);
                          m.SetUseDisplacementMapping(true);
                          m.SetUseSpecularMapping(true);
                          m.SetUseEmissiveTexture(true);
                          m.SetUseDepthMap(true);
                          m.SetUseParallaxOcclusion(true);
                          A.UpdateDefaultBitmaps();
                      }, nullptr});
    // The main combinations.
    const std::vector<std::pair<const char*, std::vector<const char*>>> combinations = {
        {"textures off, shadows", {"UseTexturing off", "Shadows on"}},
        {"textures off, unlit", {"UseTexturing off", "UseLighting off"}},
        {"unlit, shadows, reflections, refractions", {"UseLighting off", "Shadows on", "Reflections on",
                                                     "Refractions on"}},
        {"lit, shadows, reflections, refractions", {"UseLighting on", "Shadows on", "Reflections on",
                                                   "Refractions on"}},
        {"environment, variance shadows", {"Environment on", "variance shadow mapping"}},
        {"every map", {"UseNormalMapping on", "UseDisplacementMapping on", "UseSpecularMapping on",
                       "UseEmissiveTexture on", "UseDepthMap on", "UseParallaxOcclusion on"}},
        {"every map, textures off", {"UseNormalMapping on", "UseDisplacementMapping on", "UseSpecularMapping on",
                                     "UseEmissiveTexture on", "UseDepthMap on", "UseParallaxOcclusion on",
                                     "UseTexturing off"}},
        {"every map, unlit", {"UseNormalMapping on", "UseSpecularMapping on", "UseParallaxOcclusion on",
                              "UseLighting off"}},
        {"physically based, every map", {"shading model smPBR", "UsePBRAlbedoTexture on", "UsePBRMetallicTexture on",
                                         "UsePBRRoughnessTexture on", "UsePBRAOTexture on", "UsePBREmissiveTexture on",
                                         "UsePBRSpecularTexture on"}},
        {"physically based, textures off", {"shading model smPBR", "UsePBRSpecularTexture on", "UseTexturing off"}},
        {"physically based, environment, tone map", {"shading model smPBR", "Environment on", "tone map 3"}},
        {"physically based, unlit, environment", {"shading model smPBR", "UseLighting off", "Environment on"}},
        {"vertex colours, normal map, shadows", {"UseVertexColor on", "UseNormalMapping on", "Shadows on"}},
        {"cut-off, colour clip, unlit, tone map", {"UseAlphaCutoff on", "UseColorClipping on", "UseLighting off",
                                                  "tone map 9"}},
        {"Phong, specular map, textures off", {"shading model smPhong", "UseSpecularMapping on",
                                               "UseTexturing off"}},
        {"parallax, textures off, texture 0 on", {"UseParallaxOcclusion on", "UseTexturing off", "UseTexture0 on"}},
    };
    // Filled before the loop, so a combination can be made of single settings but not of other
    // combinations.
    std::map<std::string, TSetting> byName;
    for (const TSetting& s : result) byName[s.Name] = s;
    for (const auto& [name, parts] : combinations) {
        std::vector<TSetting> steps;
        // A part that is misspelled or was renamed makes at() throw here, so a combination cannot
        // silently lose a step.
        for (const char* part : parts) steps.push_back(byName.at(part));
        // The steps run in the listed order on one source. When one of them throws, the steps
        // before it stay applied and the ones after it are not reached.
        result.push_back({name, [steps](S& A, Fw::TComponent* AOwner) {
                              for (const TSetting& s : steps) s.Apply(A, AOwner);
                          }, nullptr});
    }
    return result;
}

// Settings the pool cannot hold: the setter refuses them with this message
// and changes nothing.
constexpr const char* PoolFull = "failed to add bitmap to pool - maximum number of textures in pool reached = 16";

// Copies the whole code buffer by its length, so the text does not depend on a terminating zero.
std::string Text(const Fw::TContextShaderSource& ASource) { return std::string(ASource.Code.begin(), ASource.Code.end()); }

class MaterialCombinationsTest : public ContextTest {
protected:
    // A distinct pair of stages with the labels of all rows that produced it. Rows is never empty,
    // because Collect adds a label right after it adds a pair; the failure reports rely on that
    // when they take the first one.
    struct TPair {
        std::string Vertex, Fragment;
        std::vector<std::string> Rows;
    };

    void SetUp() override {
        ContextTest::SetUp();
        FOwner.reset(Fw::Create<TTavolinTransform>(nullptr));
        FDefs = std::make_unique<TModelDef>(nullptr, nullptr);
    }
    // The owner and whatever it still holds go first, then the definitions, and the base fixture
    // last, so both are released while the context is still up.
    void TearDown() override {
        FOwner.reset();
        FDefs.reset();
        ContextTest::TearDown();
    }

    void Collect(const std::string& ARow, const std::string& AVertex, const std::string& AFragment) {
        // The zero character cannot occur in shader text, so it marks where the vertex text ends.
        // Without it, "ab" with "c" and "a" with "bc" would share one key.
        const std::string key = AVertex + '\0' + AFragment;
        // The size of FPairs is the index a new pair will get: with two pairs stored, the next
        // distinct one becomes number 2. For a known key the stored index stays, and only the
        // label is added.
        auto [it, added] = FIndex.try_emplace(key, FPairs.size());
        if (added) FPairs.push_back({AVertex, AFragment, {}});
        FPairs[it->second].Rows.push_back(ARow);
    }

    // The texts the next draw registers, and those after one more rebuild
    // (a variant may settle its defines in a rebuild).
    void CollectMaterial(const std::string& ARow, TTavolinDefaultMaterial& AMaterial) {
        Collect(ARow, Text(AMaterial.VertexShaderSource()), Text(AMaterial.FragmentShaderSource()));
        // When the rebuild leaves the text unchanged, the second Collect adds just a label, so the
        // extra round costs no further compile.
        AMaterial.UpdateShaderProgram();
        Collect(ARow + " (rebuilt)", Text(AMaterial.VertexShaderSource()), Text(AMaterial.FragmentShaderSource()));
    }

    // Sorts out what the factory returned. A default source or a class derived from it gives one
    // material; a layered source gives its base pass and then each layer through the same
    // function, so nested layers are followed too.
    void CollectSource(const std::string& ARow, Fw::TMaterialSource* ASource) {
        if (auto* source = dynamic_cast<S*>(ASource)) {
            CollectMaterial(ARow, *source->DefaultMaterial());
        } else if (auto* layered = dynamic_cast<TTavolinLayeredMaterialSource*>(ASource)) {
            Collect(ARow + " base pass", TTavolinLayeredMaterial::VertexShaderText(),
                    TTavolinLayeredMaterial::PixelShaderText());
            for (std::int32_t i = 0; i < layered->Materials()->Count(); ++i)
                CollectSource(ARow + " layer " + std::to_string(i), layered->Materials()->Item(i)->Material());
        } else {
            // A null source also ends up here, since both casts then give null.
            ADD_FAILURE() << ARow << ": not a material the engine builds";
        }
    }

    // Every distinct stage through the front end, many to a run and several
    // runs at a time (the driver links the pairs); the failures as one
    // message per stage, naming the first row that made it.
    std::vector<std::string> FrontEndFailures() {
        // The process id keeps test programs that run side by side out of each other's directory.
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tavolin-combinations-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left, since an old log would be
        // read as one of this run.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::map<std::string, std::string> files;  // text -> file
        std::map<std::string, std::string> rowOf;  // file -> first row
        {
            // The inner block closes the list before the shell reads it; otherwise its last lines
            // could still be in the buffer.
            std::ofstream list(dir / "list");
            auto add = [&](const std::string& AText, const char* AExt, const std::string& ARow) {
                // The text is the key, so a vertex stage shared by many pairs is written and
                // checked once, under the label of the first row that had it.
                auto [it, added] = files.try_emplace(AText, "");
                if (!added) return;
                // The map already counts the new text, so numbering starts at 1, as in 1.vert and
                // 2.frag. The extension tells the validator which stage it is reading.
                it->second = (dir / (std::to_string(files.size()) + AExt)).string();
                // The temporary stream is closed at the end of this statement, so the file is
                // complete before the validator starts.
                std::ofstream(it->second, std::ios::binary) << AText;
                rowOf[it->second] = ARow;
                list << it->second << "\n";
            };
            for (const TPair& pair : FPairs) {
                add(pair.Vertex, ".vert", pair.Rows.front());
                add(pair.Fragment, ".frag", pair.Rows.front());
            }
        }
        // xargs hands out up to 16 files to a run and keeps up to four runs going: 40 stages make
        // runs of 16, 16 and 8. The last sh fills $0, so the files begin at $1. Each log is named
        // after the first file of its run, such as 1.vert.log, and runs share no files, so no two
        // write to the same log.
        const std::string command = "cd " + dir.string() + " && xargs -P 4 -n 16 sh -c '" +
                                    std::string(TAVOLIN_GLSLANG_VALIDATOR) +
                                    " \"$@\" > \"$1.log\" 2>&1' sh < list";
        std::system(command.c_str());
        std::vector<std::string> failures;
        // The directory gives its entries in no fixed order, so the failures do not follow the
        // order of the rows. The stage files and the list are passed over by their extension.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".log") continue;
            // The front end names each stage on a line of its own, then its
            // errors.
            std::ifstream log(entry.path());
            std::string line;
            std::string stage;
            // One set per log is enough, because a stage is checked in a single run and so appears
            // in one log only.
            std::set<std::string> failed;
            while (std::getline(log, line)) {
                // The log must repeat the path exactly as it stands in the list, which is also the
                // key in rowOf. Changing how the paths are written there would leave the errors
                // without a stage.
                if (rowOf.count(line) != 0) {
                    stage = line;
                } else if (line.rfind("ERROR: ", 0) == 0 && !stage.empty() && failed.insert(stage).second) {
                    // Only the first error of a stage gets this far, because the insert fails for
                    // later ones. The message reads like "broken (.frag): ERROR: " followed by the
                    // rest of the line.
                    failures.push_back(rowOf[stage] + " (" + std::filesystem::path(stage).extension().string() +
                                       "): " + line);
                }
            }
        }
        std::filesystem::remove_all(dir);
        return failures;
    }

    // Works on pairs and not on single stages: two pairs that share a vertex text are both linked,
    // since a mismatch lies between the two halves. The driver's message starts on its own line
    // below the row.
    std::vector<std::string> DriverFailures() {
        std::vector<std::string> failures;
        for (const TPair& pair : FPairs) {
            std::string message;
            if (!LinksOnDriver(pair.Vertex, pair.Fragment, message))
                failures.push_back(pair.Rows.front() + "\n" + message);
        }
        return failures;
    }

    // Call this after the last Collect, because pairs added later are not checked. The failures
    // are not fatal, so one run lists the bad stages of both checks.
    void ExpectEveryPairCompilesAndLinks() {
        for (const std::string& f : FrontEndFailures()) ADD_FAILURE() << "front end: " << f;
        for (const std::string& f : DriverFailures()) ADD_FAILURE() << "driver: " << f;
    }

    // The new definition is created under FDefs, so the reference stays usable until TearDown
    // drops it.
    TMaterialDef& NewDef(const std::string& AId) { return *new TMaterialDef(FDefs.get(), AId); }

    TOwned<TTavolinTransform> FOwner;
    std::unique_ptr<TModelDef> FDefs;
    std::vector<TPair> FPairs;
    // Holds positions in FPairs, so pairs may be appended but not removed or reordered.
    std::map<std::string, std::size_t> FIndex;
};

// One source class to a test: building the thousand-odd materials of every
// class under the sanitizers takes minutes, which CTest then spreads over the
// program's parts.
class MaterialCombinationsOfClassTest : public MaterialCombinationsTest,
                                        public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MaterialCombinationsOfClassTest, EverySettingCompilesAndLinks) {
    const std::vector<TSetting> settings = Settings();
    std::int32_t refused = 0;
    {
        const TSourceClass& c = SourceClasses()[GetParam()];
        // Kept as the yardstick for Holds. No setting is applied to it, and its own stages are
        // collected after the loop.
        TOwned<S> fresh(c.Make(FOwner.get()));
        for (const TSetting& setting : settings) {
            // A switch has an on row and an off row, and a fresh source already holds one of them,
            // so 23 of the 46 material switch rows drop out here.
            if (setting.Holds && setting.Holds(*fresh)) continue;
            const std::string row = std::string(c.Name) + ", " + setting.Name;
            // A new source for each setting, so that settings do not add up and a failing row can
            // be repeated alone.
            TOwned<S> source(c.Make(FOwner.get()));
            try {
                setting.Apply(*source, FOwner.get());
            } catch (const std::exception& e) {
                // Only the pool limit refuses a setting.
                EXPECT_STREQ(e.what(), PoolFull) << row;
                ++refused;
            }
            // Runs after a refusal as well: a source that turned a setting down must still yield
            // stages that compile and link.
            CollectMaterial(row, *source->DefaultMaterial());
        }
        CollectMaterial(std::string(c.Name) + " fresh", *fresh->DefaultMaterial());
    }
    // Shadows need eight entries the physically based pool has no room for.
    if (std::string(SourceClasses()[GetParam()].Name) == "PBR") {
        // Makes sure the refusal path was really taken for this class. Without it, the catch above
        // could go unused and nobody would notice.
        EXPECT_GT(refused, 0);
    }
    ExpectEveryPairCompilesAndLinks();
}

// Makes one test per index and names it after the class instead of the number, so a single class
// can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(EverySourceClass, MaterialCombinationsOfClassTest,
                         ::testing::Range<std::size_t>(0, SourceClasses().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& AInfo) {
                             return std::string(SourceClasses()[AInfo.param].Name);
                         });

// A 2 x 2 picture in a standalone texture asset of the definition.
void AddTexture(TMaterialDef& ADef, TColorChannelDef AChannel) {
    ITextureAssetServices& assets = TextureAssetServices();
    TTavolinTextureAsset* asset = assets.CreateTextureAsset();
    auto* bitmap = new Fw::TBitmap(2, 2);
    bitmap->Clear(0xFF808080u);
    // Static, so the pictures are numbered through the whole program (picture1.png, picture2.png)
    // and no two assets are imported under the same name.
    static int count = 0;
    assets.ImportFromCachedBitmap(asset, "picture" + std::to_string(++count) + ".png", bitmap);
    ADef.AddTexture(AChannel, asset, true);
}

TEST_F(MaterialCombinationsTest, EveryFactoryKindWithEachTextureSetCompilesAndLinks) {
    using C = TColorChannelDef;
    const std::vector<std::pair<const char*, std::vector<C>>> sets = {
        {"no textures", {}},
        {"diffuse", {C::Diffuse}},
        {"normal", {C::Normal}},
        {"specular", {C::Specular}},
        {"emissive", {C::Emissive}},
        {"normal and specular", {C::Normal, C::Specular}},
        {"diffuse, normal and specular", {C::Diffuse, C::Normal, C::Specular}},
        {"metalness, roughness and ambient occlusion", {C::Metalness, C::Roughness, C::AO}},
        {"displacement", {C::Displacement}},
        {"every channel", {C::Diffuse, C::Normal, C::Specular, C::Emissive, C::Metalness, C::Roughness, C::AO,
                           C::Displacement}},
    };
    int n = 0;
    // Twelve kinds with ten texture sets give 120 lit rows. Unlit, only the empty set and the one
    // with all eight channels are kept, which adds 24, so 144 materials are built. The 8 in the
    // test below must follow the length of the last set.
    for (int kind = 0; kind <= 11; ++kind)
        for (const auto& [setName, channels] : sets)
            for (bool lit : {true, false}) {
                // Unlit with no textures and with every one.
                if (!lit && !channels.empty() && channels.size() < 8) continue;
                const std::string row = "kind " + std::to_string(kind) + ", " + setName + (lit ? "" : ", unlit");
                // The counter is shared with the layer definitions below, so no two names end in
                // the same number.
                TMaterialDef& def = NewDef("Def" + std::to_string(n++));
                def.Kind = static_cast<TMaterialDefKind>(kind);
                def.UseLighting = lit;
                def.UseTexturing = !channels.empty();
                for (C channel : channels) AddTexture(def, channel);
                // A layered definition has nothing to layer by itself, so it gets a bump-mapped
                // and a physically based layer, each with the same texture set as the row.
                if (def.Kind == TMaterialDefKind::mkLayered)
                    for (TMaterialDefKind layer : {TMaterialDefKind::mkBumpMap, TMaterialDefKind::mkPBR}) {
                        auto* sub = new TMaterialDef(nullptr, "Layer" + std::to_string(n++));
                        sub->Kind = layer;
                        for (C channel : channels) AddTexture(*sub, channel);
                        def.AddLayeredMaterial(sub);
                    }
                Fw::TMaterialSource* source = nullptr;
                try {
                    source = TTavolinMaterial::CreateMaterial(FOwner.get(), &def);
                } catch (const std::exception& e) {
                    // An exception here is a failure in any case, unlike in the settings test,
                    // where the pool limit is allowed. The loop goes on with the next row.
                    ADD_FAILURE() << row << ": " << e.what();
                    continue;
                }
                ASSERT_NE(source, nullptr) << row;
                // The texts are copied into FPairs, so the source can be freed right after,
                // although nothing is compiled until the end.
                CollectSource(row, source);
                source->Free();
            }
    ExpectEveryPairCompilesAndLinks();
}

// Checks the checker: if the log parsing stopped matching the tool's output, the other tests would
// pass without seeing errors. Both rows share one vertex text, so three files are written, and
// only the fragment stage that uses an undeclared name may be reported.
TEST_F(MaterialCombinationsTest, TheFrontEndRunNamesTheRowOfAStageThatFails) {
    const std::string vertex = TTavolinLayeredMaterial::VertexShaderText();
    Collect("good", vertex, TTavolinLayeredMaterial::PixelShaderText());
    Collect("broken", vertex, "#version 430\nout vec4 o_Color;\nvoid main(){ o_Color = l_Missing; }\n");
    const std::vector<std::string> failures = FrontEndFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("broken (.frag): ERROR: ", 0), 0u) << failures[0];
}

TEST_F(MaterialCombinationsTest, EverySkyKindCompilesAndLinks) {
    Collect("sky, cube map", TTavolinSkyBoxMaterial::CubeMapVertexText(), TTavolinSkyBoxMaterial::CubeMapPixelText());
    Collect("sky, procedural", TTavolinSkyBoxMaterial::ProceduralVertexText(),
            TTavolinSkyBoxMaterial::ProceduralPixelText());
    // Shares its vertex text with the procedural sky. The driver links it as a pair of its own,
    // while the front end reads that vertex stage once.
    Collect("sky, blank", TTavolinSkyBoxMaterial::ProceduralVertexText(), TTavolinSkyBoxMaterial::BlankPixelText());
    Collect("layered base pass", TTavolinLayeredMaterial::VertexShaderText(), TTavolinLayeredMaterial::PixelShaderText());
    ExpectEveryPairCompilesAndLinks();
}

}  // namespace

}  // namespace CombinationsTestFile
