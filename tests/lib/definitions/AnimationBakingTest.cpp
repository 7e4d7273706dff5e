// Baking animation frames: the buffers, the state sequence driven by a
// caching driver, frame lookup, the model's CacheAnimations, and a second
// thread asking for frames while a bake runs.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

using namespace Tavolin;

namespace {

// Frames as mesh buffer objects that never reach the GPU: uploads are
// recorded, compressed copies are stored in the frame itself.
struct TFrameRecord {
    std::uint8_t Component;
    // Size in bytes, not vertices: three positions of three floats give 36.
    std::size_t Size;
};
// Uploads recorded by frame address. An entry lives as long as its frame, since the release op
// erases it, so a new frame at a reused address does not inherit an old record.
std::map<const TMeshBufferObject*, TFrameRecord>& Pushed() {
    static std::map<const TMeshBufferObject*, TFrameRecord> m;
    return m;
}
// Created minus released frames across the whole test binary. No test resets it, so the checks for
// 0 or 360 also rely on earlier tests having released their frames.
int GLiveFrames = 0;

// Initialised by position: create, upload, store compressed, release. The order has to follow the
// members of TAnimationFrameOps.
const TAnimationFrameOps FakeFrameOps = {
    [](TMeshBufferObject* AStatic) {
        ++GLiveFrames;
        return new TMeshBufferObject(AStatic);
    },
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, const Fw::TVertexBuffer* AVertices) {
        Pushed()[AFrame] = {AComponent, AVertices->Size()};
    },
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, Fw::TMemoryStream* AStream) {
        // The raw stream is handed over for good: wrapping it in a unique_ptr makes the frame its
        // owner.
        AFrame->SetCompressed(static_cast<TMeshBufferComponent>(AComponent), std::unique_ptr<Fw::TMemoryStream>(AStream));
    },
    [](TMeshBufferObject* AFrame) {
        --GLiveFrames;
        // Erased before the delete, while the address still belongs to this frame.
        Pushed().erase(AFrame);
        delete AFrame;
    },
};

// Installs the fake ops for one scope and puts the previous ones back. Declare it before the
// model: locals are destroyed in reverse order, so the model can then still release its frames
// through the fake ops.
class TFakeFrames {
public:
    TFakeFrames() : FPrevious(SetAnimationFrameOps(&FakeFrameOps)) {}
    ~TFakeFrames() {
        SetAnimationFrameOps(FPrevious);
        Pushed().clear();
    }

private:
    const TAnimationFrameOps* FPrevious;
};

// Builds one triangle whose x values are AX, AX + 1 and AX + 2, so stored positions reveal which
// mesh they came from: "m2" with AX = 20 gives 20, 21, 22.
TMeshDef* AddMesh(TTransformDef* AOwner, const char* AId, float AX) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) {
        verts[i].Position = {AX + i, 0, 0};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{0, 0}};
    }
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddChild(m);
    return m;
}

// model -> m1 -> m1a, model -> m2; an animation of ADuration seconds.
struct TBakeModel {
    TModelDef Model{nullptr, nullptr};
    TMeshDef* M1;
    TMeshDef* M1a;
    TMeshDef* M2;

    TBakeModel() {
        M1 = AddMesh(&Model, "m1", 0);
        M1a = AddMesh(M1, "m1a", 10);
        M2 = AddMesh(&Model, "m2", 20);
    }
    // The length is given only through the track's duration, inside a single stage. Frames are
    // duration times rate: 1 s at 2 gives 2 frames, 2 s at 60 gives 120.
    TAnimationDef* AddAnimation(const char* AId, float ADuration, int AFrameRate) {
        TAnimationDef* a = Model.AddEmptyAnimation(AId);
        a->SetFrameRate(AFrameRate);
        auto* stage = new TAnimationStageDef(a);
        stage->SetId(std::string(AId) + ".stage");
        a->AddStage(stage);
        auto* track = new TPoint3DInterpolatorDef(stage);
        track->SetPath("Position.Point");
        track->SetDuration(ADuration);
        stage->AddInterpolator(track);
        return a;
    }
};

// The scene graph's driver as the protocol asks: positions of every mesh
// (a copy holding positions only), frames depth first from the model.
class TFakeCaching : public IAnimationCaching {
public:
    TFakeCaching(TModelDef* AModel, TAnimationCachingFlags AFlags) : FModel(AModel), FFlags(AFlags) {}

    TAnimationCachingFlags Flags() const override { return FFlags; }

    void Execute(TAnimationDef* AAnimDef) override {
        ++Executions;
        // Has to come before FrameCount is read, as the loop below depends on that number.
        AAnimDef->PrepareAnimationData();
        if (AAnimDef->FrameCount() < 1) return;
        // Without VertexPosition the animation goes straight to Ready. The loop below still runs,
        // but StartCaching then returns null for each mesh, so no frame is stored.
        if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) AAnimDef->InitializeCaching(FModel);
        else AAnimDef->FinalizeCaching();
        States.push_back(AAnimDef->BufferingState());
        for (int frame = 0; frame < AAnimDef->FrameCount(); ++frame) {
            // The hook runs before the frame is visited: at frame 1 each mesh has stored frame 0
            // and nothing more. It runs on the baking thread, inside Cache.
            if (OnFrame) OnFrame(frame);
            Visit(AAnimDef, FModel);
        }
        AAnimDef->FinalizeCaching();
        States.push_back(AAnimDef->BufferingState());
    }

    std::vector<TAnimationBufferingState> States;
    std::function<void(int)> OnFrame;
    int Executions = 0;

private:
    // Stores the current frame for one mesh, then descends to its children. A null buffer skips
    // just the mesh itself, which is how the model gets no buffer while its children do.
    void Visit(TAnimationDef* AAnimDef, TMeshDef* AMesh) {
        if (TAnimationBuffer* buffer = AAnimDef->StartCaching(AMesh)) {
            // A format with positions alone makes 12 bytes per vertex. The mesh's own vertices are
            // copied unchanged, so each baked frame equals the static pose.
            Fw::TVertexBuffer positions(TVertexFormats{Fw::TVertexFormat::Vertex}, AMesh->VertexSource()->Length());
            for (int i = 0; i < positions.Length(); ++i) positions.SetVertices(i, AMesh->VertexSource()->Vertices(i));
            const Fw::TVertexBuffer* vertices =
                FFlags.Contains(TAnimationCachingFlag::VertexPosition) ? &positions : AMesh->VertexSource();
            AAnimDef->CacheFrame(buffer, vertices, AMesh->IndexSource(), FFlags);
            States.push_back(AAnimDef->BufferingState());
            // Cached right after CacheFrame means this mesh's buffer took its last frame. With two
            // frames, that happens for each mesh during frame 1.
            if (AAnimDef->BufferingState() == TAnimationBufferingState::Cached) AAnimDef->StopCaching(buffer);
        }
        // Visit does the recursion, so the traversal must yield direct children only. If it also
        // yielded m1a under the model, that mesh would be cached twice per frame and a two-frame
        // buffer would fill during frame 0.
        AMesh->Traverse(false, [&](TTransformDef*, int, TTransformDef* AChild) {
            if (auto* m = dynamic_cast<TMeshDef*>(AChild)) Visit(AAnimDef, m);
            return true;
        });
    }

    TModelDef* FModel;
    TAnimationCachingFlags FFlags;
};

const TAnimationCachingFlags Positions{TAnimationCachingFlag::VertexPosition};

}  // namespace

TEST(AnimationBakingTest, ExactStateSequence) {
    TFakeFrames frames;
    TBakeModel m;
    TAnimationDef* a = m.AddAnimation("walk", 1.0f, 2);  // two frames
    EXPECT_EQ(a->BufferingState(), TAnimationBufferingState::None);
    EXPECT_FALSE(a->IsCached());
    TFakeCaching driver(&m.Model, Positions);
    a->Cache(&driver);
    using S = TAnimationBufferingState;
    // Started comes from InitializeCaching. Frame 0 adds Caching for m1, m1a and m2, frame 1 adds
    // Cached for the same three, and FinalizeCaching ends with Ready. The model adds no entry.
    EXPECT_EQ(driver.States, (std::vector<S>{S::Started, S::Caching, S::Caching, S::Caching, S::Cached, S::Cached,
                                             S::Cached, S::Ready}));
    EXPECT_TRUE(a->IsCached());
    EXPECT_TRUE(a->IsCacheable());
    ASSERT_NE(a->Buffers(), nullptr);
    EXPECT_EQ(a->Buffers()->Count(), 3);  // the model itself has none
    EXPECT_FALSE(a->Buffers()->ContainsKey(&m.Model));
    for (TMeshDef* mesh : {m.M1, m.M1a, m.M2}) {
        TAnimationBuffer* b = a->Buffers()->Items(mesh);
        EXPECT_EQ(b->Frames().size(), 2u);
        EXPECT_EQ(b->BufferedFrames(), 2);
        EXPECT_TRUE(b->IsBuffered());
        for (TMeshBufferObject* f : b->Frames()) {
            ASSERT_EQ(Pushed().count(f), 1u);
            EXPECT_EQ(Pushed()[f].Component, MeshBufferComponentVertex);
            EXPECT_EQ(Pushed()[f].Size, 3u * 12u);
            EXPECT_EQ(f->StaticBuffer(), mesh->BufferObject());
        }
    }
    // A full buffer takes no more frames.
    TAnimationBuffer* b = a->Buffers()->Items(m.M1);
    Fw::TVertexBuffer v(TVertexFormats{Fw::TVertexFormat::Vertex}, 3);
    // The surplus frame is dropped, yet the call moves the animation from Ready back to Cached.
    // That is why FinalizeCaching is needed again before the Ready checks below.
    a->CacheFrame(b, &v, m.M1->IndexSource(), Positions);
    EXPECT_EQ(a->BufferingState(), S::Cached);
    EXPECT_EQ(b->BufferedFrames(), 2);
    a->CacheFrame(nullptr, &v, m.M1->IndexSource(), Positions);
    EXPECT_EQ(a->BufferingState(), S::Cached);
    a->FinalizeCaching();
    // Ready: no more buffers handed out; a null driver is no driver.
    EXPECT_EQ(a->StartCaching(m.M1), nullptr);
    EXPECT_THROW(a->Cache(nullptr), Fw::EInvalidCast);
}

TEST(AnimationBakingTest, TwoSecondsAtSixtyFramesAndLookups) {
    TFakeFrames frames;
    TBakeModel m;
    TAnimationDef* a = m.AddAnimation("walk", 2.0f, 60);
    a->InitializeCaching(nullptr);
    EXPECT_EQ(a->BufferingState(), TAnimationBufferingState::None);

    TFakeCaching driver(&m.Model, Positions);
    // A non-null marker that is never dereferenced. Starting from nullptr, the later check would
    // pass even if the hook had not run.
    TMeshBufferObject* before = reinterpret_cast<TMeshBufferObject*>(1);
    driver.OnFrame = [&](int AFrame) {
        // Frame 3 of m1 is already stored by frame 60, so a null result comes from the unfinished
        // bake and not from a missing frame. The lookup runs on the thread that is baking, so it
        // must not block on the bake's own lock.
        if (AFrame == 60) before = a->GetNextCacheFrame(m.M1, 3);
    };
    a->Cache(&driver);
    EXPECT_EQ(before, nullptr);  // nothing is handed out before the bake is finished
    EXPECT_EQ(a->FrameCount(), 120);
    TAnimationBuffer* b = a->Buffers()->Items(m.M1a);
    ASSERT_EQ(b->Frames().size(), 120u);
    EXPECT_EQ(b->BufferedFrames(), 120);
    // Indexes outside 0 to 119 give the first frame. -1 does so too, so negative values do not
    // wrap round to the last one.
    EXPECT_EQ(a->GetNextCacheFrame(m.M1a, 120), b->Frames().front());
    EXPECT_EQ(a->GetNextCacheFrame(m.M1a, -1), b->Frames().front());
    EXPECT_EQ(a->GetNextCacheFrame(m.M1a, 119), b->Frames().back());
    EXPECT_EQ(a->GetNextCacheFrame(m.M1a, 7), b->Frames()[7]);
    EXPECT_EQ(a->GetNextCacheFrame(&m.Model, 7), nullptr);
    // Three meshes with 120 frames each.
    EXPECT_EQ(GLiveFrames, 360);

    // Another frame rate after baking: the frames are dropped and the
    // animation is baked again from scratch, never Ready with empty frames.
    a->SetFrameRate(30);
    EXPECT_EQ(a->BufferingState(), TAnimationBufferingState::None);
    // The container survives the reset but is empty, unlike an animation whose caching was never
    // initialised, where Buffers() is null.
    EXPECT_EQ(a->Buffers()->Count(), 0);
    EXPECT_EQ(a->GetNextCacheFrame(m.M1a, 0), nullptr);
    EXPECT_EQ(GLiveFrames, 0);
    TFakeCaching again(&m.Model, Positions);
    a->Cache(&again);
    EXPECT_EQ(a->BufferingState(), TAnimationBufferingState::Ready);
    // 2 s at 30 gives 60 frames, so 59 is the last valid index below.
    EXPECT_EQ(a->Buffers()->Items(m.M1a)->Frames().size(), 60u);
    EXPECT_NE(a->GetNextCacheFrame(m.M1a, 59), nullptr);
}

TEST(AnimationBakingTest, BufferFrameCountAndStorageForms) {
    TFakeFrames frames;
    TBakeModel m;
    TAnimationDef* a = m.AddAnimation("walk", 1.0f, 2);
    {
        // SetFrameCount allocates the frames without filling them, so BufferedFrames stays 0 at
        // any size. The block ends the buffer's life, and the live count after it shows that its
        // destructor released them.
        TAnimationBuffer buffer(m.M2, a);
        buffer.SetFrameCount(2);
        TMeshBufferObject* first = buffer.Frames()[0];
        buffer.SetFrameCount(2);  // same count: nothing changes
        EXPECT_EQ(buffer.Frames()[0], first);
        buffer.SetFrameCount(3);
        EXPECT_EQ(buffer.Frames().size(), 3u);
        EXPECT_EQ(buffer.BufferedFrames(), 0);
        EXPECT_FALSE(buffer.IsBuffered());
    }
    EXPECT_EQ(GLiveFrames, 0);

    // Compressed positions: the frame holds the zlib stream of 12 bytes per
    // vertex under the Vertex component.
    TFakeCaching compressed(&m.Model, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed});
    a->Cache(&compressed);
    TMeshBufferObject* f = a->GetNextCacheFrame(m.M2, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->IsCompressed(TMeshBufferComponent::Vertex));
    std::unique_ptr<Fw::TMemoryStream> raw = f->Decompress(TMeshBufferComponent::Vertex);
    ASSERT_EQ(raw->Size(), 36);
    float xyz[9];
    std::memcpy(xyz, raw->Memory(), sizeof(xyz));
    // Elements 0, 3 and 6 are the x values of the three vertices, which AddMesh placed at 20, 21
    // and 22.
    EXPECT_EQ(xyz[0], 20.0f);
    EXPECT_EQ(xyz[3], 21.0f);
    EXPECT_EQ(xyz[6], 22.0f);

    // Without VertexPosition the bake finishes at once and stores nothing.
    TAnimationDef* b = m.AddAnimation("idle", 1.0f, 2);
    TFakeCaching whole(&m.Model, {TAnimationCachingFlag::AllAttributes});
    b->Cache(&whole);
    EXPECT_EQ(b->BufferingState(), TAnimationBufferingState::Ready);
    // InitializeCaching was never reached on this path, so there is no container at all, while the
    // flags are still recorded.
    EXPECT_EQ(b->Buffers(), nullptr);
    EXPECT_EQ(b->CachingFlags(), (TAnimationCachingFlags{TAnimationCachingFlag::AllAttributes}));
}

TEST(AnimationBakingTest, ModelCachesSelectedAnimationsOnce) {
    TFakeFrames frames;
    TBakeModel m;
    m.AddAnimation("walk", 1.0f, 2);
    m.AddAnimation("run", 1.0f, 2);
    m.AddAnimation("idle", 1.0f, 2);

    // No driver available: an orderly failure.
    {
        TAnimationCachingFactory previous = SetAnimationCachingFactory(nullptr);
        EXPECT_THROW(m.Model.CacheAnimations({}, Positions, nullptr), Fw::Exception);
        SetAnimationCachingFactory(previous);
    }
    int drivers = 0;
    // The lambda holds a reference to the local counter, so the previous factory has to be back in
    // place before this test returns.
    TAnimationCachingFactory previous = SetAnimationCachingFactory(
        [&](TModelDef* ADef, TAnimationCachingFlags AFlags, Fw::TComponent*) -> std::unique_ptr<IAnimationCaching> {
            ++drivers;
            return std::make_unique<TFakeCaching>(ADef, AFlags);
        });
    Fw::Log::TCapture log;
    // Entries that match no animation, here 5 and "nothing", are passed over without an error.
    // Only "run" is baked, hence the count of 1 in the first log line.
    m.Model.CacheAnimations({std::string("run"), std::int64_t{5}, std::string("nothing")}, Positions, nullptr);
    EXPECT_EQ(m.Model.FindAnimationById("run")->BufferingState(), TAnimationBufferingState::Ready);
    EXPECT_EQ(m.Model.FindAnimationById("walk")->BufferingState(), TAnimationBufferingState::None);
    // An empty list selects all animations that are not baked yet: "walk" and "idle" now, none on
    // the repeat.
    m.Model.CacheAnimations({}, Positions, nullptr);
    m.Model.CacheAnimations({}, Positions, nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 tests for a prefix, since the elapsed time after it varies.
    EXPECT_EQ(lines[0].rfind("Caching 1 animations: elapsed time ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Caching 2 animations: elapsed time ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Caching 0 animations: elapsed time ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 3), " ms");
    // One driver per call, not per animation, and even the call that found nothing left to bake
    // made one.
    EXPECT_EQ(drivers, 3);
    SetAnimationCachingFactory(previous);

    // A model without animations makes no driver and logs nothing.
    TModelDef empty(nullptr, nullptr);
    log.Clear();
    empty.CacheAnimations({}, Positions, nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(AnimationBakingTest, FramesAskedForWhileABakeRunsWaitForIt) {
    TFakeFrames frames;
    TBakeModel m;
    TAnimationDef* a = m.AddAnimation("walk", 1.0f, 4);
    TFakeCaching driver(&m.Model, Positions);

    std::promise<void> asking;  // the reader is about to ask
    // Starts at the failing value, so the test cannot pass unless the reader really tried the
    // lock.
    bool lockFreeDuringBake = true;
    TMeshBufferObject* seen = nullptr;
    TAnimationBufferingState stateSeen = TAnimationBufferingState::None;
    std::thread reader;
    driver.OnFrame = [&](int AFrame) {
        // One reader only: assigning to a std::thread that is still joinable terminates the
        // program, and the promise can be fulfilled just once.
        if (AFrame != 1) return;
        // Halfway through the bake a second thread asks for a frame.
        reader = std::thread([&] {
            lockFreeDuringBake = a->Monitor().try_lock();
            if (lockFreeDuringBake) a->Monitor().unlock();
            // Signalled after try_lock and before the blocking lookup. Later, the bake would wait
            // here for a reader that waits for the bake's lock, a deadlock. Earlier, the bake
            // might finish first and try_lock could succeed.
            asking.set_value();
            seen = a->GetNextCacheFrame(m.M2, 2);  // waits for the bake's lock
            stateSeen = a->BufferingState();
        });
        asking.get_future().wait();
    };
    a->Cache(&driver);
    // The join makes the reader's writes to the plain locals visible here, so it has to precede
    // the checks.
    reader.join();
    EXPECT_FALSE(lockFreeDuringBake);
    // The reader could only get in once the bake was complete.
    EXPECT_EQ(stateSeen, TAnimationBufferingState::Ready);
    ASSERT_NE(seen, nullptr);
    // Frame 2 was not stored yet when the reader asked, so this pointer shows that the lookup
    // waited.
    EXPECT_EQ(seen, a->Buffers()->Items(m.M2)->Frames()[2]);
}
