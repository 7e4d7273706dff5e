// An image list whose OnChange frees it (or the component owning it), at
// each change a call makes: the call reads nothing freed (the sanitizer
// build checks), the list is gone once it returns, and a call that answers
// what it added (a source, a destination, a picture, a layer, an item)
// raises EListError instead of answering something gone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/forms/ImgList.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ImageListFreeingTestFile {

using namespace Fw;

// Told when the component it watches goes.
class TWatcher : public TComponent {
    FW_CLASS(TWatcher, TComponent)
public:
    using TComponent::TComponent;
    // Keeps the address of each component reported as removed. The address is only compared later,
    // so a test may ask about a component after it is freed.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opRemove) Gone.push_back(AComponent);
    }
    bool IsGone(TComponent* AComponent) const {
        for (TComponent* c : Gone)
            if (c == AComponent) return true;
        return false;
    }
    std::vector<TComponent*> Gone;
};

// One bitmap serves every call, so the reference shows the given size and colour only until the
// next call. Use it at once and never hold two results side by side.
const TBitmap& Square(int ASize, TAlphaColor AColor) {
    static TBitmap b;
    b.SetSize(ASize, ASize);
    b.Clear(AColor);
    return b;
}

// Runs Run as the list's OnChange.
class TChangeHandler : public TObject {
public:
    void Changed(TObject*) { Run(); }
    // The event holds a plain pointer to this handler, so the handler has to live as long as the
    // list can still fire it.
    TNotifyEvent Event() { return TNotifyEvent::Bind<&TChangeHandler::Changed>(this); }
    std::function<void()> Run;
};

// List belongs to Owner, so freeing Owner frees it too. Other and Watcher have no owner and
// therefore survive either way of freeing, which lets the test question Watcher afterwards.
struct TScene {
    TComponent* Owner;
    TImageList* List;
    TImageList* Other;
    TWatcher* Watcher;
    TScene() {
        Owner = Create<TComponent>(nullptr);
        List = Create<TImageList>(Owner);
        Other = Create<TImageList>(nullptr);
        Watcher = Create<TWatcher>(nullptr);
        List->FreeNotification(Watcher);
        Owner->FreeNotification(Watcher);
        // Two entries on each side give the calls an index 1 to work on. No OnChange is set yet,
        // so these additions are not counted as changes.
        for (const char* name : {"a", "b"}) {
            List->AddSource(name, Square(8, 0xFF0000FFu));
            List->AddDestination(name, {0, 0, 8, 8});
            Other->AddSource(std::string("other-") + name, Square(8, 0xFF00FF00u));
            Other->AddDestination(name, {0, 0, 4, 4});
        }
    }
    TImageListSource* Source(int AIndex) const { return static_cast<TImageListSource*>(List->Source()->Items(AIndex)); }
    TImageListDestination* Destination(int AIndex) const {
        return static_cast<TImageListDestination*>(List->Destination()->Items(AIndex));
    }
    // Has to be called by hand, as the scene has no destructor. Owner may already be gone, so
    // Watcher is asked first; Watcher itself goes last because freeing Owner still notifies it.
    void FreeAll() {
        if (!Watcher->IsGone(Owner)) Owner->Free();
        Other->Free();
        Watcher->Free();
    }
};

struct TCall {
    // Also used as the name of the generated test, so it must be unique and hold only letters,
    // digits and underscores.
    const char* Name;
    // It answers what it added.
    bool Answers;
    std::function<void(TScene&)> Run;
};

// A table inside a function is built on first use, so it is ready when the suite below asks for
// its size during static initialization.
const std::vector<TCall>& Calls() {
    static const std::vector<TCall> calls = {
        {"SourceAdd", true, [](TScene& s) { s.List->Source()->Add(); }},
        {"SourceInsert", true, [](TScene& s) { s.List->Source()->Insert(0); }},
        {"AddSource", true, [](TScene& s) { s.List->AddSource("c", Square(8, 0xFFFF0000u)); }},
        {"AddDestination", true, [](TScene& s) { s.List->AddDestination("a", {0, 0, 4, 4}); }},
        {"AddPicture", true, [](TScene& s) { s.Source(0)->AddPicture(Square(16, 0xFFFF0000u)); }},
        {"AddLayer", true, [](TScene& s) { s.Destination(0)->AddLayer("b", {0, 0, 2, 2}); }},
        {"SourceRenamed", false, [](TScene& s) { s.Source(0)->SetName("z"); }},
        {"PictureChanged", false,
         [](TScene& s) {
             auto* picture = static_cast<TImageListPicture*>(s.Source(1)->Pictures()->Items(0));
             // The change is made on a bitmap inside a picture inside a source, and still has to
             // reach the list's OnChange.
             picture->Bitmap()->Assign(Square(8, 0xFFFFFFFFu));
         }},
        {"LayerMoved", false,
         [](TScene& s) {
             auto* layer = static_cast<TImageListLayer*>(s.Destination(1)->Layers()->Items(0));
             // The layer was added with 0,0,8,8, so this rectangle is a real change.
             layer->SourceRect()->SetRect({1, 1, 3, 3});
         }},
        {"SourceDeleted", false, [](TScene& s) { s.List->Source()->Delete(0); }},
        {"SourceFreed", false, [](TScene& s) { s.Source(1)->Free(); }},
        {"SourcesCleared", false, [](TScene& s) { s.List->Source()->Clear(); }},
        {"SourcesAssigned", false, [](TScene& s) { s.List->SetSource(s.Other->Source()); }},
        {"DestinationsAssigned", false, [](TScene& s) { s.List->SetDestination(s.Other->Destination()); }},
        {"PicturesAssigned", false,
         [](TScene& s) { s.Source(0)->SetPictures(s.Other->FindSource("other-b")->Pictures()); }},
    };
    return calls;
}

// The changes a call makes, without a handler that frees.
int ChangesOf(const TCall& ACall) {
    // A scene of its own keeps this trial run from altering the one under test. Its count tells
    // the test how many moments there are to free at: a call making two changes is run four times,
    // freeing the list or the owner at the first or the second.
    TScene scene;
    int changes = 0;
    TChangeHandler handler;
    handler.Run = [&changes] { ++changes; };
    scene.List->OnChange = handler.Event();
    ACall.Run(scene);
    scene.FreeAll();
    return changes;
}

class ImageListFreeing : public testing::TestWithParam<std::size_t> {};

TEST_P(ImageListFreeing, OnChangeFreeingTheListAtEachChangeOfTheCall) {
    {
        const TCall& call = Calls()[GetParam()];
        const int changes = ChangesOf(call);
        // Without a change the loops below would not run at all and the test would pass having
        // checked nothing.
        ASSERT_GT(changes, 0) << call.Name << " changes nothing";
        for (const bool freesOwner : {false, true})
            for (int at = 1; at <= changes; ++at) {
                SCOPED_TRACE(std::string(call.Name) + (freesOwner ? " frees the owner" : " frees the list") +
                             " at change " + std::to_string(at));
                TScene scene;
                int seen = 0;
                TChangeHandler handler;
                handler.Run = [&] {
                    // Only the change numbered at frees; earlier and later ones pass. Because seen
                    // is raised first, a change fired during the freeing itself could not free a
                    // second time.
                    if (++seen != at) return;
                    if (freesOwner) {
                        scene.Owner->Free();
                    } else {
                        scene.List->Free();
                    }
                };
                scene.List->OnChange = handler.Event();
                bool raised = false;
                try {
                    call.Run(scene);
                } catch (const EListError& e) {
                    raised = true;
                    // The message is checked so that an EListError with another cause does not
                    // count. An exception of another type is not caught here and fails the test.
                    EXPECT_NE(std::string(e.Message()).find("freed while it was added"), std::string::npos)
                        << e.Message();
                }
                EXPECT_TRUE(scene.Watcher->IsGone(scene.List));
                if (freesOwner) {
                    EXPECT_TRUE(scene.Watcher->IsGone(scene.Owner));
                }
                // Holds in both directions: AddLayer must raise since it answers the new layer,
                // while SourceRenamed must return normally even though its list is gone.
                EXPECT_EQ(raised, call.Answers);
                scene.FreeAll();
            }
    }
}

// The range excludes its end, so the 15 calls get the indexes 0 to 14, and a call added to the
// table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Calls, ImageListFreeing, testing::Range<std::size_t>(0, Calls().size()),
                         [](const testing::TestParamInfo<std::size_t>& AInfo) {
                             return std::string(Calls()[AInfo.param].Name);
                         });

}  // namespace ImageListFreeingTestFile
