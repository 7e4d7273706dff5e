/*
 * Checks the sky box from its plain data record up to the pixels it draws. The record tests need
 * no graphics context: they fill TSkyBoxShaderData from its defaults and from JSON text and
 * compare the configuration by field name. The other tests run on a fixture with a real context: a
 * test makes a sky, changes it through its setters, then Draw renders it from the origin and the
 * pixels are read back and compared with known colours. A context lives for one frame in most
 * tests while the sky outlives it, so Draw has to detach the sky from the context on each way out.
 * The fixture also swaps the mesh buffer operations, which are shared beyond one test, and puts
 * the old ones back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Threads.h"
#include "lib/context/ContextFixture.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/scene/Tavolin.SkyBox.h"
#include "support/FileSizeLimit.h"
#include "support/Glslang.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SkyBoxTestFile {

using namespace Tavolin;
using TavolinTest::ContextTest;
using Fw::TMatrix3D;
using Fw::TPoint3D;
using Face = TTavolinCubeMapFace;

namespace {

// Every configuration field of the record, by name, for comparisons.
std::vector<std::pair<std::string, float>> ConfigurationValues(const TSkyBoxShaderData& A) {
    std::vector<std::pair<std::string, float>> v;
    // Walks ACount floats from the address of the first component, so it relies on the components
    // lying one after another in memory. The index in the name lets a failed comparison show which
    // component differs, as in "Diffuse[2]".
    auto four = [&](const char* AName, const float* AValues, int ACount) {
        for (int i = 0; i < ACount; ++i) v.emplace_back(std::string(AName) + "[" + std::to_string(i) + "]", AValues[i]);
    };
    four("Diffuse", &A.Diffuse.R, 4);
    four("Emissive", &A.Emissive.R, 4);
    four("StarColor", &A.StarColor.R, 4);
    four("CloudColor", &A.CloudColor.R, 4);
    // Just the first two floats of CrescentOfs and the first three of Primaries are compared; a
    // difference in a component after them would not show here.
    four("CrescentOfs", &A.CrescentOfs.X, 2);
    four("MieKCoefficient", &A.MieKCoefficient.X, 4);
    four("Primaries", &A.Primaries.X, 3);
// The list macro expands this once for each scalar float field, so a field added to the list joins
// the comparison without a change here. The limits are passed too but not needed.
#define TAVOLIN_SKY_VALUE(N, MIN, MAX) v.emplace_back(#N, A.N);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_VALUE)
#undef TAVOLIN_SKY_VALUE
    v.emplace_back("CloudIterations", static_cast<float>(A.CloudIterations));
    return v;
}

std::unique_ptr<Fw::TJSONObject> Parse(const std::string& AText) {
    auto object = Fw::TJSONObject::ParseJSONObject(AText);
    // EXPECT is used because ASSERT would need a function returning void. A null object is
    // therefore still returned, and FromText dereferences it, so callers pass text that is a
    // well-formed object.
    EXPECT_NE(object, nullptr) << AText;
    return object;
}

// The record read from a JSON text.
TSkyBoxShaderData FromText(const std::string& AText) {
    // Style 0 is the base: a key absent from the text keeps its style 0 value, which is what the
    // tests compare against.
    TSkyBoxShaderData record = TSkyBoxShaderData::Create(0);
    record.FromJSON(*Parse(AText));
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record and its JSON form

TEST(SkyBoxShaderData, StylesDifferOnlyInTheSunSize) {
    TSkyBoxShaderData zero = TSkyBoxShaderData::Create(0);
    TSkyBoxShaderData one = TSkyBoxShaderData::Create(1);
    EXPECT_FLOAT_EQ(zero.SunAngularDiameterDegrees, 0.1f);
    EXPECT_FLOAT_EQ(one.SunAngularDiameterDegrees, 0.05f);
    // Once the one expected difference is levelled, the whole records are compared byte by byte.
    // This catches a difference in any field, including those ConfigurationValues leaves out, but
    // it also needs padding bytes, if there are some, to be equal.
    one.SunAngularDiameterDegrees = zero.SunAngularDiameterDegrees;
    EXPECT_EQ(std::memcmp(&zero, &one, sizeof zero), 0);
    // Matrices, time, fog and settings start at zero.
    EXPECT_EQ(zero.ModelViewProjMatrix.m11, 0.0f);
    EXPECT_EQ(zero.FogMode, 0);
    EXPECT_EQ(zero.Settings.X, 0.0f);
    EXPECT_FLOAT_EQ(zero.NumMolecules, 2.542e25f);
    EXPECT_EQ(zero.CloudIterations, 4);
}

TEST(SkyBoxShaderData, JsonReadsOverTheDefaults) {
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
    // One element of an array: the rest of the field and everything else stay.
    TSkyBoxShaderData partial = FromText(R"({"Diffuse": [0.5]})");
    EXPECT_EQ(partial.Diffuse.R, 0.5f);
    // Puts the one changed element back to its default of 1, so that the complete lists can be
    // compared.
    partial.Diffuse.R = 1.0f;
    EXPECT_EQ(ConfigurationValues(partial), ConfigurationValues(defaults));

    // Wrong kinds and extra elements are ignored.
    const TSkyBoxShaderData odd =
        FromText(R"({"Luminance": "2", "Turbidity": [3], "Emissive": [0.1, "x", 0.3, 0.4, 0.5], "Azimuth": null})");
    EXPECT_EQ(odd.Luminance, defaults.Luminance);
    EXPECT_EQ(odd.Turbidity, defaults.Turbidity);
    // Elements are matched by position: the string at index 1 leaves G alone without shifting the
    // rest, so 0.3 still lands in B, and the fifth number has no component to go to.
    EXPECT_EQ(odd.Emissive.R, 0.1f);
    EXPECT_EQ(odd.Emissive.G, defaults.Emissive.G);
    EXPECT_EQ(odd.Emissive.B, 0.3f);
    EXPECT_EQ(odd.Emissive.A, 0.4f);
    EXPECT_EQ(odd.Azimuth, defaults.Azimuth);
}

// Values out of range would make the pixel shader loop without bound or
// divide by zero: the reader limits them as the setters do.
TEST(SkyBoxShaderData, HostileValuesAreLimited) {
    const TSkyBoxShaderData r = FromText(
        R"({"CloudIterations": 1e9, "NumMolecules": 0, "Azimuth": 7, "Primaries": [0, 5, -1],
            "MieKCoefficient": [2, -1, 0.5, 9], "CrescentMoon": -0.25, "StarSize": 1e300})");
    EXPECT_EQ(r.CloudIterations, 16);
    EXPECT_EQ(r.NumMolecules, 100000.0f);
    EXPECT_EQ(r.Azimuth, 1.0f);
    // The lower limit is a tiny positive number and not zero, because the value serves as a
    // divisor. In the same array 5 comes down to 1.
    EXPECT_EQ(r.Primaries.X, 1e-9f);
    EXPECT_EQ(r.Primaries.Y, 1.0f);
    EXPECT_EQ(r.MieKCoefficient.X, 1.0f);
    EXPECT_EQ(r.MieKCoefficient.Y, 0.0f);
    EXPECT_EQ(r.MieKCoefficient.W, 1.0f);
    // A moon shadowed on the other side keeps its sign.
    EXPECT_EQ(r.CrescentMoon, -0.25f);
    // 1e300 does not fit in a float, so the limit has to hold for input that would overflow on
    // conversion as well.
    EXPECT_EQ(r.StarSize, 1000.0f);
    EXPECT_EQ(FromText(R"({"CloudIterations": -3})").CloudIterations, 0);
}

TEST(SkyBoxShaderData, JsonWritesTheConfigurationInOrderAndReadsItBack) {
    TSkyBoxShaderData record = TSkyBoxShaderData::Create(0);
    // Every configuration value away from its default (and in range).
    float bump = 0.001f;
    // The step grows before it is added, so the eight fields get 0.002, 0.003 and so on up to
    // 0.009. The cap matters for a field such as Diffuse.R, which starts at 1 and ends at 0.9.
    for (float* f : {&record.Diffuse.R, &record.Diffuse.G, &record.Emissive.B, &record.StarColor.A,
                     &record.CloudColor.G, &record.CrescentOfs.Y, &record.MieKCoefficient.Z, &record.Primaries.Y})
        *f = std::min(*f + (bump += 0.001f), 0.9f);
// Clamping to the field's own limits keeps the reader from altering the value on the way back,
// which would break the exact comparison below. For example, the sun's diameter goes from 0.1 to
// 0.085.
#define TAVOLIN_SKY_BUMP(N, MIN, MAX) record.N = std::clamp(record.N * 0.75f + 0.01f, MIN, MAX);
    TAVOLIN_SKY_FLOAT_VALUES(TAVOLIN_SKY_BUMP)
#undef TAVOLIN_SKY_BUMP
    record.CloudIterations = 9;
    // These two lie outside the configuration. They are set to something other than zero so that
    // the checks at the end can tell whether they leaked into the JSON.
    record.ModelMatrix = TMatrix3D::CreateScaling({2, 2, 2});
    record.FogMode = 3;

    const std::unique_ptr<Fw::TJSONObject> json = record.ToJSON();
    std::vector<std::string> keys;
    // Walks the pairs as stored, so the comparison covers the order of the keys as well as their
    // presence; an extra key fails it too.
    for (const Fw::TJSONPair& pair : *json) keys.push_back(pair.Name());
    const std::vector<std::string> expected = {
        "Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor", "Luminance",
        "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength", "MieKCoefficient", "Primaries",
        "NumMolecules", "Rayleigh", "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees",
        "SunIntensityFactor", "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination",
        "Azimuth", "StarDensity", "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudColor",
        "CloudIterations", "CloudFrequency", "CloudAmplitude"};
    EXPECT_EQ(keys, expected);
    // The count is written as a whole number, without a decimal point.
    EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "9");

    // Starts from the other style, whose sun diameter differs, so a value that the JSON failed to
    // carry would not match by chance.
    TSkyBoxShaderData back = TSkyBoxShaderData::Create(1);
    back.FromJSON(*Parse(json->ToJSON()));
    // The floats are compared exactly, so the text must hold enough digits for each one to come
    // back as the same float.
    EXPECT_EQ(ConfigurationValues(back), ConfigurationValues(record));
    // What is not configuration is never read.
    EXPECT_EQ(back.FogMode, 0);
    EXPECT_EQ(back.ModelMatrix.m11, 0.0f);
}

// ---------------------------------------------------------------------------
// The sky box and its material on the real context

namespace {

// Side of the square render target in pixels. With a square target, a distance from the centre
// means the same angle on both axes.
constexpr int Size = 64;

// Gives each test a sky that can be drawn without a form or a window around it: the test holds the
// sky, and Draw lends it a context for the length of one scene.
class SkyBoxTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        // The operations in force are remembered before the context's own are installed; in the
        // other order TearDown would restore the wrong set.
        FOldOps = MeshBufferObjectOps();
        InstallContextMeshBufferOps();
    }
    void TearDown() override {
        // Restored before the base class tears down, the reverse of SetUp, so the shared pointer
        // does not keep naming the context's operations after the test.
        SetMeshBufferObjectOps(FOldOps);
        ContextTest::TearDown();
    }

    // One frame of the sky seen from its centre along ADirection.
    std::vector<std::uint8_t> Frame(TTavolinSkyBox& ASky, const TPoint3D& ADirection,
                                    const TPoint3D& AUp = {0.0f, 1.0f, 0.0f}) {
        // The context is new for each call and is gone on return, so nothing drawn earlier can
        // show through, and a sky used for several frames must work on each new context.
        auto ctx = MakeContext(Size, Size);
        Draw(*ctx, ASky, ADirection, AUp);
        return ReadPixels(*ctx);
    }

    void Draw(TTavolinContext& AContext, TTavolinSkyBox& ASky, const TPoint3D& ADirection, const TPoint3D& AUp) {
        // ASSERT leaves Draw alone and not the calling test, so Frame would still go on to read
        // the pixels after a scene that did not begin.
        ASSERT_TRUE(AContext.BeginScene());
        AContext.Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        // The eye stays at the origin and only the direction changes. AUp must not be parallel to
        // ADirection, or the view matrix has no defined sideways axis; looking along Y therefore
        // needs another up vector.
        AContext.SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, 0, 0}, ADirection, AUp));
        ASky.SetTempContext(&AContext);
        // Some tests expect rendering to raise and then draw the same sky again. The sky must drop
        // its pointer to a context about to be destroyed and the scene must be closed before the
        // exception goes on to the test.
        try {
            ASky.RenderInternal();
        } catch (...) {
            ASky.SetTempContext(nullptr);
            AContext.EndScene();
            throw;
        }
        ASky.SetTempContext(nullptr);
        AContext.EndScene();
    }

    static Fw::TObjectPtr<TTavolinSkyBox> MakeSky() {
        // The sky has no owner, so the returned pointer decides its lifetime: when it leaves
        // scope, the sky and its material go with it. One test relies on this to see the shaders
        // unregistered.
        Fw::TObjectPtr<TTavolinSkyBox> sky(Fw::Create<TTavolinSkyBox>(nullptr));
        Fw::CheckSynchronize();
        return sky;
    }

    static std::unique_ptr<Fw::TBitmap> Solid(int ASize, Fw::TAlphaColor AColor) {
        auto bitmap = std::make_unique<Fw::TBitmap>(ASize, ASize);
        bitmap->Clear(AColor);
        return bitmap;
    }

    const TMeshBufferObjectOps* FOldOps = nullptr;
};

// Compares the four bytes of two packed colours one at a time, alpha included, so a rounding step
// in one channel cannot carry into the next. With a tolerance of 1, 0xFF3070C0 matches 0xFF3171BF
// but not 0xFF3270C0.
bool Near(std::uint32_t A, std::uint32_t B, int ATolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
        if (std::abs(a - b) > ATolerance) return false;
    }
    return true;
}

}  // namespace

TEST_F(SkyBoxTest, ANewSkyBoxIsLargeProceduralAndNeverCulled) {
    auto sky = MakeSky();
    EXPECT_EQ(sky->Size(), (TPoint3D{500.0f, 500.0f, 500.0f}));
    // The negative Y scale mirrors the box vertically; the cube map test below depends on it when
    // it expects the two Y faces swapped.
    EXPECT_EQ(sky->Scale()->Point(), (TPoint3D{1.0f, -1.0f, 1.0f}));
    EXPECT_EQ(sky->Mode(), TTavolinSkyBoxMode::ProceduralSkyBox);
    EXPECT_FALSE(sky->FrustumCullingCheck());
    EXPECT_FALSE(sky->HitTest());
    EXPECT_TRUE(sky->AllowFog());
    EXPECT_TRUE(sky->StarsEnabled());
    EXPECT_TRUE(sky->CloudsEnabled());
    EXPECT_EQ(sky->MaterialSource(), sky->SkyMaterialSource());
    // The material source is the sky box's child and is never stored.
    EXPECT_EQ(sky->SkyMaterialSource()->Parent(), sky.get());
    EXPECT_FALSE(sky->SkyMaterialSource()->Stored());
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(sky->GetTexture(static_cast<Face>(i))->IsEmpty());
    EXPECT_FALSE(sky->CubeMapUpdatePending());
}

TEST_F(SkyBoxTest, SettersClampAndKeepTheOtherComponents) {
    auto sky = MakeSky();
    sky->SetCloudIterations(20);
    EXPECT_EQ(sky->CloudIterations(), 16);
    sky->SetNumMolecules(10);
    EXPECT_EQ(sky->NumMolecules(), 100000.0f);
    sky->SetAzimuth(-3);
    EXPECT_EQ(sky->Azimuth(), -1.0f);
    // NaN compares false with both limits, so an ordinary clamp would let it through. The setter
    // has to turn it into 0.
    sky->SetLuminance(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(sky->Luminance(), 0.0f);

    // The whole vector is kept first, because the setter for one component must write back the
    // other three unchanged while it limits its own, here 1.5 to 1.
    const Fw::TVector3D mie = sky->MieKCoefficient();
    sky->SetMieKCoefficientY(1.5f);
    const Fw::TVector3D after = sky->MieKCoefficient();
    EXPECT_EQ(after.X, mie.X);
    EXPECT_EQ(after.Y, 1.0f);
    EXPECT_EQ(after.Z, mie.Z);
    EXPECT_EQ(after.W, mie.W);
    sky->SetPrimariesB(0.0f);
    // The B primary is held in Y, and zero is raised to the same tiny minimum the JSON reader
    // applies.
    EXPECT_EQ(sky->Primaries().Y, 1e-9f);

    EXPECT_TRUE(sky->Crescent());
    sky->SetCrescent(false);
    // The flag shows up as the sign of CrescentMoon: off gives -0.03 and on gives 0.03.
    EXPECT_FLOAT_EQ(sky->CrescentMoon(), -0.03f);
    EXPECT_FALSE(sky->Crescent());
    sky->SetCrescent(true);
    EXPECT_FLOAT_EQ(sky->CrescentMoon(), 0.03f);

    // Colours go through bytes: channels times 255, rounded.
    sky->SetDiffuse(0xFF804020u);
    EXPECT_EQ(sky->Diffuse(), 0xFF804020u);
    // The byte 0x80 is 128, so the stored channel is 128 / 255, about 0.502, and it converts back
    // to the same byte.
    EXPECT_FLOAT_EQ(sky->SkyMaterialSource()->Diffuse().R, 128.0f / 255.0f);
}

TEST_F(SkyBoxTest, FacesMustBeSquareWithAPowerOfTwoSide) {
    auto sky = MakeSky();
    const std::string message =
        "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
    auto good = Solid(512, 0xFF0000FFu);
    sky->SetTexture(Face::PositiveX, good.get());
    EXPECT_EQ(sky->GetTexture(Face::PositiveX)->Width(), 512);
    EXPECT_TRUE(sky->CubeMapUpdatePending());
    // One picture for each way to fail: sides that differ, equal sides that are no power of two,
    // and no size at all.
    Fw::TBitmap wide(512, 256), odd(500, 500), empty;
    for (Fw::TBitmap* bad : {&wide, &odd, &empty}) {
        try {
            sky->SetTexture(Face::NegativeX, bad);
            ADD_FAILURE() << bad->Width() << "x" << bad->Height();
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // The refused picture must leave the face as it was, so the size has to be checked before
        // anything is stored.
        EXPECT_TRUE(sky->GetTexture(Face::NegativeX)->IsEmpty());
    }
}

TEST_F(SkyBoxTest, FaceFilesLoadInOrderAndStopAtTheFirstFailure) {
    // The process number in the name keeps test runs at the same time from sharing, and deleting,
    // each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavolin-sky-faces-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "sky_").string();
    // Present: negz, posz, posy (the first three in loading order); negy is
    // a picture of the wrong shape; negx and posx are missing.
    Solid(16, 0xFF112233u)->SaveToFile(base + "negz.png");
    Solid(16, 0xFF445566u)->SaveToFile(base + "posz.png");
    Solid(16, 0xFF778899u)->SaveToFile(base + "posy.png");
    Fw::TBitmap(16, 8).SaveToFile(base + "negy.png");
    auto sky = MakeSky();
    try {
        sky->LoadCubeMapFacesFromPath(base, ".png");
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_NE(std::string(e.Message()).find("Invalid skybox texture size"), std::string::npos) << e.Message();
    }
    // Faces loaded before the failure stay in place; the sequence is not rolled back. The faces
    // after the bad one were never reached.
    EXPECT_EQ(sky->GetTexture(Face::NegativeZ)->Width(), 16);
    EXPECT_EQ(sky->GetTexture(Face::PositiveZ)->Width(), 16);
    EXPECT_EQ(sky->GetTexture(Face::PositiveY)->Width(), 16);
    EXPECT_TRUE(sky->GetTexture(Face::NegativeY)->IsEmpty());
    EXPECT_TRUE(sky->GetTexture(Face::PositiveX)->IsEmpty());

    // A missing file stops the sequence with the file's own error.
    std::filesystem::remove(base + "negy.png");
    // A new sky is needed here, since the first one already holds the three good faces and would
    // hide a load that did nothing.
    auto other = MakeSky();
    EXPECT_THROW(other->LoadCubeMapFacesFromPath(base, ".png"), Fw::Exception);
    EXPECT_EQ(other->GetTexture(Face::PositiveY)->Width(), 16);
    EXPECT_TRUE(other->GetTexture(Face::NegativeX)->IsEmpty());
    std::filesystem::remove_all(dir);
}

TEST_F(SkyBoxTest, ConfigurationTravelsAsJsonText) {
    auto sky = MakeSky();
    sky->SetTurbidity(12.5f);
    sky->SetCloudIterations(7);
    sky->SetCrescent(false);
    sky->SetStarColor(0xFF10FF20u);
    Fw::TMemoryStream stream;
    // Three foreign bytes come first, so saving has to write from the current position and not
    // rewind or clear the stream.
    stream.WriteBuffer("xyz", 3);
    sky->SaveToStream(stream);
    std::string text(static_cast<std::size_t>(stream.Size() - 3), '\0');
    stream.SetPosition(3);
    stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.find(' '), std::string::npos);

    // Read from the middle of a stream: the text starts at its position.
    auto other = MakeSky();
    stream.SetPosition(3);
    other->LoadFromStream(stream);
    EXPECT_EQ(ConfigurationValues(other->GetConfiguration()), ConfigurationValues(sky->GetConfiguration()));
    // The JSON has no key for this flag; it comes back through the negative sign of CrescentMoon.
    EXPECT_FALSE(other->Crescent());

    // Text that is not an object is refused and nothing changes.
    for (const char* bad : {"[1, 2]", "{\"Turbidity\": ", "", "42"}) {
        Fw::TMemoryStream input;
        input.WriteBuffer(bad, static_cast<std::int64_t>(std::strlen(bad)));
        // Writing leaves the position at the end, and loading starts at the position, so without
        // this step each text would look empty.
        input.SetPosition(0);
        EXPECT_THROW(other->LoadFromStream(input), Fw::Exception) << bad;
        EXPECT_EQ(other->Turbidity(), 12.5f);
    }

    const std::string file =
        (std::filesystem::temp_directory_path() / ("tavolin-sky-" + std::to_string(::getpid()) + ".json")).string();
    sky->SetTurbidity(33.0f);
    sky->SaveToFile(file);
    other->LoadFromFile(file);
    EXPECT_EQ(other->Turbidity(), 33.0f);
    // A save the file system refuses names the file and keeps the old one.
    sky->SetTurbidity(44.0f);
    try {
        // Sixteen bytes are fewer than the JSON text needs, so the write fails partway. The limit
        // belongs to the try block and ends as the exception leaves it, before the file is read
        // again.
        TavolinTest::TFileSizeLimit limit(16);
        sky->SaveToFile(file);
        ADD_FAILURE() << "saved";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot write file \"" + file + "\". File too large");
    }
    other->LoadFromFile(file);
    // Still 33 and not 44: a failed save must not touch the file already there, not even by
    // truncating it.
    EXPECT_EQ(other->Turbidity(), 33.0f);
    // Searching backwards from position 0 yields 0 just for names that begin with a dot and the
    // file's name. None may exist, so the failed save has left no partial file beside the target.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
        EXPECT_NE(e.path().filename().string().rfind("." + std::filesystem::path(file).filename().string(), 0), 0u)
            << e.path();
    std::filesystem::remove(file);
    EXPECT_THROW(other->LoadFromFile(file), Fw::Exception);
}

TEST_F(SkyBoxTest, TheFiveShadersPassTheFrontEndAndLinkOnTheDriver) {
    const std::string vs = TTavolinSkyBoxMaterial::CubeMapVertexText();
    const std::string vs2 = TTavolinSkyBoxMaterial::ProceduralVertexText();
    // The two vertex shaders and three pixel shaders make three programs, because the procedural
    // vertex shader also serves the blank mode.
    for (const auto& [vertex, pixel] : {std::pair{vs, TTavolinSkyBoxMaterial::CubeMapPixelText()},
                                        std::pair{vs2, TTavolinSkyBoxMaterial::ProceduralPixelText()},
                                        std::pair{vs2, TTavolinSkyBoxMaterial::BlankPixelText()}}) {
        // Both stages are linked together, so a mismatch between the outputs of one and the inputs
        // of the other fails here, and not just a syntax error.
        const TavolinTest::TToolResult result = TavolinTest::RunGlslang("-l", vertex, pixel);
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
    }
    // Each mode's program links and takes the block (drawing raises on any
    // compile or link error).
    auto sky = MakeSky();
    for (TTavolinSkyBoxMode mode :
         {TTavolinSkyBoxMode::CubeMapSkyBox, TTavolinSkyBoxMode::ProceduralSkyBox, TTavolinSkyBoxMode::Blank}) {
        sky->SetMode(mode);
        // In cube map mode no face has been set at this point, so the draw must also cope with six
        // empty faces.
        EXPECT_NO_THROW(Frame(*sky, {0, 0, -1})) << static_cast<int>(mode);
    }
    // Names carry one number per material and the block is 576 bytes.
    TTavolinSkyBoxMaterial* material = sky->SkyMaterialSource()->SkyMaterial();
    const std::string name = material->VertexShader2()->Name();
    EXPECT_EQ(name.rfind("SkyBoxProc-", 0), 0u) << name;
    // Cuts the number out of the vertex shader's name: 11 characters of prefix and 4 of extension
    // make the 15. If the number is 12, the name has 17 characters, two are taken, and the pixel
    // shader must be "SkyBoxBlank-12.fps".
    EXPECT_EQ(material->PixelShader3()->Name(), "SkyBoxBlank-" + name.substr(11, name.size() - 15) + ".fps");
}

TEST_F(SkyBoxTest, FreedMaterialsUnregisterTheirShaders) {
    std::string names[5];
    {
        auto sky = MakeSky();
        TTavolinSkyBoxMaterial* m = sky->SkyMaterialSource()->SkyMaterial();
        Fw::TContextShader* shaders[5] = {m->VertexShader(), m->VertexShader2(), m->PixelShader(), m->PixelShader2(),
                                          m->PixelShader3()};
        for (int i = 0; i < 5; ++i) {
            // The names are copied, because the shaders they come from no longer exist when the
            // names are looked up again after the block.
            names[i] = shaders[i]->Name();
            EXPECT_EQ(Fw::TShaderManager::GetShader(names[i]), shaders[i]);
        }
        // Drawing once means the shaders have been in use on a context, so unregistering is tested
        // for that state and not only for unused ones.
        Frame(*sky, {0, 0, 1});
    }
    for (const std::string& name : names) EXPECT_EQ(Fw::TShaderManager::GetShader(name), nullptr) << name;
}

TEST_F(SkyBoxTest, BlankSkyIsTheDiffuseColourEverywhere) {
    auto sky = MakeSky();
    sky->SetMode(TTavolinSkyBoxMode::Blank);
    sky->SetDiffuse(0xFF3070C0u);
    for (const TPoint3D& direction : {TPoint3D{0, 0, 1}, TPoint3D{1, 0, 0}, TPoint3D{0.3f, -0.2f, -1}}) {
        const std::vector<std::uint8_t> frame = Frame(*sky, direction);
        // The whole frame is checked, so a gap in the box or a seam between its sides would show
        // up. ASSERT stops at the first wrong pixel, where EXPECT could report 4096 for one frame.
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x)
                ASSERT_TRUE(Near(Pixel(frame, Size, x, y), 0xFF3070C0u, 1))
                    << x << "," << y << " " << std::hex << Pixel(frame, Size, x, y);
    }
}

// Fog reaches the sky only when the context enables it and the sky allows
// it; mode bits without the enable bit leave the sky clear.
TEST_F(SkyBoxTest, FogFollowsTheContextAndTheSkysPermission) {
    auto sky = MakeSky();
    sky->SetMode(TTavolinSkyBoxMode::Blank);
    sky->SetDiffuse(0xFF3070C0u);
    struct TCase {
        bool Enabled, Allow;
        std::int32_t ExpectedMode;
        std::uint32_t Expected;
    };
    const std::uint8_t linear = 2;
    // The linear mode contributes 2 and an enabled context adds 1. So a disabled context gives 2
    // and no fog, an enabled one gives 3 and the full fog colour, and a sky that refuses fog gives
    // 0 whatever the context says.
    for (const TCase& c : {TCase{false, true, 2, 0xFF3070C0u}, TCase{true, false, 0, 0xFF3070C0u},
                           TCase{true, true, 3, 0xFFFF8000u}}) {
        sky->SetAllowFog(c.Allow);
        auto ctx = MakeContext(Size, Size);
        ctx->FFog = TTavolinFogSettings::Create(c.Enabled, linear, 0.0f, 1.0f, 2.0f);
        ctx->FFog.Color = Fw::TAlphaColorF::Create(0xFFFF8000u);
        Draw(*ctx, *sky, {0, 0, 1}, {0, 1, 0});
        EXPECT_EQ(sky->SkyMaterialSource()->SkyMaterial()->ShaderData().FogMode, c.ExpectedMode);
        const std::vector<std::uint8_t> frame = ReadPixels(*ctx);
        EXPECT_TRUE(Near(Pixel(frame, Size, Size / 2, Size / 2), c.Expected, 1))
            << c.Enabled << c.Allow << " " << std::hex << Pixel(frame, Size, Size / 2, Size / 2);
    }
}

// Looking along each axis shows the face the model-space direction picks;
// the sky box's scale (1, -1, 1) swaps the two Y faces.
TEST_F(SkyBoxTest, CubeMapShowsTheFaceOfEachDirection) {
    auto sky = MakeSky();
    sky->SetMode(TTavolinSkyBoxMode::CubeMapSkyBox);
    const Fw::TAlphaColor colours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                        0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    // Each bitmap is a temporary that dies at the end of its statement, long before the first
    // draw, so the sky must hold the picture itself and not a pointer to the caller's bitmap.
    for (int i = 0; i < 6; ++i) sky->SetTexture(static_cast<Face>(i), Solid(8, colours[i]).get());
    struct TCase {
        TPoint3D Direction, Up;
        Face Expected;
    };
    // The two Y views take Z as their up vector because Y would be parallel to the view. They
    // expect the opposite face: looking up at +Y gives a model direction of -Y under the scale of
    // -1.
    const TCase cases[] = {{{1, 0, 0}, {0, 1, 0}, Face::PositiveX},  {{-1, 0, 0}, {0, 1, 0}, Face::NegativeX},
                           {{0, 1, 0}, {0, 0, 1}, Face::NegativeY},  {{0, -1, 0}, {0, 0, 1}, Face::PositiveY},
                           {{0, 0, 1}, {0, 1, 0}, Face::PositiveZ},  {{0, 0, -1}, {0, 1, 0}, Face::NegativeZ}};
    for (const TCase& c : cases) {
        const std::vector<std::uint8_t> frame = Frame(*sky, c.Direction, c.Up);
        const std::uint32_t centre = Pixel(frame, Size, Size / 2, Size / 2);
        EXPECT_TRUE(Near(centre, colours[static_cast<int>(c.Expected)], 1))
            << c.Direction.X << "," << c.Direction.Y << "," << c.Direction.Z << " " << std::hex << centre;
    }
    EXPECT_FALSE(sky->CubeMapUpdatePending());
}

TEST_F(SkyBoxTest, FacesOfDifferentSizesRaiseAtTheNextDraw) {
    auto sky = MakeSky();
    sky->SetMode(TTavolinSkyBoxMode::CubeMapSkyBox);
    // Each size is valid by itself, so the setters accept all three pictures. The mismatch can
    // only be noticed when the faces are put together for drawing.
    sky->SetTexture(Face::PositiveX, Solid(512, 0xFFFF0000u).get());
    sky->SetTexture(Face::NegativeX, Solid(512, 0xFF00FF00u).get());
    sky->SetTexture(Face::PositiveY, Solid(1024, 0xFF0000FFu).get());
    try {
        Frame(*sky, {1, 0, 0});
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        // The message gives the size of the earlier faces first and the size of the one that does
        // not fit second.
        EXPECT_EQ(std::string(e.Message()),
                  "All cubemap textures must have equal dimensions! (width 512 <> 1024 or height 512 <> 1024)");
    }
    // The faces before the mismatch were uploaded; the flag is cleared, so
    // the next draw does not raise again until a face changes.
    TTavolinTextureBitmap* cube = sky->SkyMaterialSource()->CubeMap();
    EXPECT_EQ(cube->Width(), 512);
    EXPECT_FALSE(sky->CubeMapUpdatePending());
    const std::vector<std::uint8_t> frame = Frame(*sky, {1, 0, 0});
    EXPECT_TRUE(Near(Pixel(frame, Size, Size / 2, Size / 2), 0xFFFF0000u, 1));
}

// The procedural sky on a float target, without stars, clouds and moon:
// every value is finite and the sun, where its position formula puts it, is
// the brightest point of the view.
TEST_F(SkyBoxTest, ProceduralSkyIsFiniteAndBrightestAtTheSun) {
    auto sky = MakeSky();
    sky->SetStarsEnabled(false);
    sky->SetCloudsEnabled(false);
    sky->SetCrescentMoon(0.0f);
    const TSkyBoxShaderData d = sky->GetConfiguration();
    // The eye sits at the origin, so the eye terms of the formula vanish.
    const double pi = 3.14159265358979323846;
    // Both angles are zero at a setting of 0.5, which puts the sun at (1, 0, 0). With Azimuth 0.25
    // and Inclination 0.5, phi is -pi/2 and the sun stands at (0, 0, 1). The result has length 1
    // for any setting.
    const double theta = pi * (d.Inclination - 0.5);
    const double phi = 2.0 * pi * (d.Azimuth - 0.5);
    const TPoint3D sun{static_cast<float>(std::cos(phi)), static_cast<float>(-std::sin(phi) * std::sin(theta)),
                       static_cast<float>(-std::sin(phi) * std::cos(theta))};

    std::unique_ptr<TTavolinTexture> target = TTavolinTexture::Create();
    target->SetComponents(TPixelFormatEx::RGBA32F);
    target->SetFormat(TPixelFormatEx::RGBA);
    // Float texels keep infinities, NaN and values above 1 as they are; a byte target would clamp
    // them and the checks below could not see them.
    target->SetDataType(TTavolinTextureDataType::dtFloat);
    target->SetSize(Size, Size);
    target->SetStyle({Fw::TTextureStyle::RenderTarget});
    TavolinTest::TContextPtr ctx(static_cast<TContextOpenGLLinux*>(
        TContextOpenGLLinux::Class().CreateFromTexture(target.get(), Fw::TMultisample::None, true)));
    Draw(*ctx, *sky, sun, {0, 1, 0});
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    target->RequestTextureData(bytes, size, 0);
    // 64 x 64 texels of four 4-byte floats are 65536 bytes, exactly the room in the vector below,
    // so a wrong size must end the test before the copy.
    ASSERT_EQ(size, static_cast<std::int64_t>(Size) * Size * 16);
    std::vector<float> texels(static_cast<std::size_t>(Size) * Size * 4);
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    // Starts below zero so that even a completely black picture yields a brightest texel.
    float brightest = -1.0f;
    std::size_t brightestAt = 0;
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        // Alpha must be finite too, although the brightness below sums just the three colour
        // channels.
        for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(texels[i + c])) << i / 4;
        const float sum = texels[i] + texels[i + 1] + texels[i + 2];
        if (sum > brightest) {
            brightest = sum;
            brightestAt = i / 4;
        }
    }
    // The target's rows run bottom up; the centre is the same either way.
    const std::size_t centre = (static_cast<std::size_t>(Size / 2) * Size + Size / 2) * 4;
    const float atSun = texels[centre] + texels[centre + 1] + texels[centre + 2];
    // The disk saturates the tone curve: over it the values differ by the
    // extinction only, and everything off the disk is darker.
    EXPECT_GE(atSun, brightest * 0.99f) << brightestAt % Size << "," << brightestAt / Size;
    // Turns an angle of 0.1 radians into pixels: its tangent times the projection's vertical scale
    // is a distance on the -1 to 1 range, and half the side converts that to pixels. With a scale
    // of 2.414 this is about 7.75 pixels. The absolute value allows for a projection that is
    // flipped vertically.
    const double diskRadius = std::tan(0.1) * std::fabs(ctx->CurrentProjectionMatrix().m22) * (Size / 2.0);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            // Distances are taken from pixel centres, hence the 0.5, and two more pixels are
            // skipped so that the rim of the disk does not count as off it.
            if (std::hypot(x + 0.5 - Size / 2.0, y + 0.5 - Size / 2.0) < diskRadius + 2.0) continue;
            const std::size_t i = (static_cast<std::size_t>(y) * Size + static_cast<std::size_t>(x)) * 4;
            ASSERT_LT(texels[i] + texels[i + 1] + texels[i + 2], atSun * 0.9f) << x << "," << y;
        }
    // The context renders into target, so it has to go first. The order of declaration gives the
    // same result when an ASSERT returns early.
    ctx.reset();
}

}  // namespace SkyBoxTestFile
