/*
 * Registers the shared test classes with the framework's type information and implements the parts
 * of TTestNode that react to links, loading and streaming. StartTestModules starts the core module
 * together with a test module whose init function registers the TTestMode names and the four
 * classes; its finishing function unregisters the classes. TTestNode appends an entry to Log when
 * its link or opacity is set, when its blob is read and when loading ends, so tests can check the
 * order of those steps.
 */
#include "TestClasses.h"

#include "framework/core/CoreModule.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Streams.h"
#include "support/TestModules.h"

namespace CoreTest {

void TTestPosition::RegisterClass() {
    // The coordinate defaults are asked of each instance rather than fixed for the class, because
    // positions start from different values: a node's scale is built with {1, 1, 1}, its position
    // without arguments.
    Fw::TClassBuilder<TTestPosition>("Core.Test")
        .Property("X", &TTestPosition::X, &TTestPosition::SetX)
            .InstanceDefault([](TTestPosition* p) { return p->DefaultValue().X; })
        .Property("Y", &TTestPosition::Y, &TTestPosition::SetY)
            .InstanceDefault([](TTestPosition* p) { return p->DefaultValue().Y; })
        .Property("Z", &TTestPosition::Z, &TTestPosition::SetZ)
            .InstanceDefault([](TTestPosition* p) { return p->DefaultValue().Z; })
        .Property("Point", &TTestPosition::Point, &TTestPosition::SetPoint);
}

void TTestItem::RegisterClass() {
    Fw::TClassBuilder<TTestItem>("Core.Test")
        .Property("Caption", &TTestItem::Caption, &TTestItem::SetCaption)
        .Property("Weight", &TTestItem::Weight).Default(1.0)
        .Property("Target", &TTestItem::Target);
}

// The collection receives this while the node is still being constructed, so its constructor may
// keep the pointer but must not count on a finished node.
TTestNode::TTestNode(Fw::TComponent* AOwner)
    : Fw::TFmxObject(AOwner), FPosition(new TTestPosition),
      FScale(new TTestPosition(TVec3{1, 1, 1})),
      FItems(new TTestCollection(this)) {}

TTestNode::~TTestNode() = default;

void TTestNode::SetLink(TTestNode* v) {
    // Setting the same link again returns early, which avoids a second registration and an extra
    // "Link" entry.
    if (FLink == v) return;
    // The old link must be released before FLink is overwritten, as the pointer is the only record
    // of whom to unregister from.
    if (FLink != nullptr) FLink->RemoveFreeNotification(this);
    FLink = v;
    if (FLink != nullptr) FLink->FreeNotification(this);
    Log.push_back("Link");
}

void TTestNode::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    inherited::Notification(AComponent, AOperation);
    // Drops the pointer when the linked component is removed, so it cannot dangle. The field is
    // cleared directly rather than through SetLink, so nothing is logged and the departing
    // component is not called.
    if (AOperation == Fw::TOperation::opRemove && AComponent == FLink) FLink = nullptr;
}

void TTestNode::Loaded() {
    inherited::Loaded();
    // Logged after the inherited work, so entries made while properties were being read come
    // before it.
    Log.push_back("Loaded");
}

void TTestNode::DefineProperties(Fw::TFiler& AFiler) {
    inherited::DefineProperties(AFiler);
    // The last argument tells the filer whether there is anything to write: an empty blob is left
    // out.
    AFiler.DefineBinaryProperty(
        "Blob",
        [this](Fw::TStream& s) {
            // The whole stream is taken, whatever its current position, which is why it is rewound
            // before reading. An empty stream just clears the blob and skips the read, but is
            // still logged.
            Blob.resize(static_cast<std::size_t>(s.Size()));
            s.SetPosition(0);
            if (!Blob.empty()) s.ReadBuffer(Blob.data(), static_cast<std::int64_t>(Blob.size()));
            Log.push_back("Blob");
        },
        [this](Fw::TStream& s) { s.WriteBuffer(Blob.data(), static_cast<std::int64_t>(Blob.size())); },
        !Blob.empty());
    AFiler.DefineProperty(
        "Numbers",
        [this](Fw::TReader& r) {
            // Cleared first so that reading replaces the old numbers instead of adding to them.
            Numbers.clear();
            r.ReadListBegin();
            while (!r.EndOfList()) {
                int n = r.ReadInteger();
                // Gives tests a reader that fails halfway. 1000 still passes; for the list 5,
                // 2000, 7 the exception leaves Numbers holding just 5, with the rest of the list
                // unread.
                if (n > 1000) throw Fw::EArgumentOutOfRangeException("number too large");
                Numbers.push_back(n);
            }
            r.ReadListEnd();
        },
        [this](Fw::TWriter& w) {
            // Must mirror the reader above: list begin, the integers, list end.
            w.WriteListBegin();
            for (int n : Numbers) w.WriteInteger(n);
            w.WriteListEnd();
        },
        !Numbers.empty());
}

void TTestNode::RegisterClass() {
    // Opacity goes through lambdas so that each write is logged, marked "(loading)" when it
    // happens during loading. Opacity and OnClick are also registered as fields, which reach the
    // member directly and bypass that logging. FLink is flagged ReferenceOnly, as the node points
    // to the linked one without owning it.
    Fw::TClassBuilder<TTestNode>("Core.Test")
        .Property("Position", &TTestNode::Position, &TTestNode::SetPosition)
        .Property("Scale", &TTestNode::Scale)
        .Property("Items", &TTestNode::Items, &TTestNode::SetItems)
        .Property("Link", &TTestNode::Link, &TTestNode::SetLink)
        .Property("Opacity", [](TTestNode* n) { return n->Opacity; },
                  [](TTestNode* n, float v) { n->Opacity = v; n->Log.push_back(n->IsLoading() ? "Opacity(loading)" : "Opacity"); })
            .Default(1.0f)
        .Property("Count", &TTestNode::Count).Default(0)
        .Property("Big", &TTestNode::Big)
        .Property("Visible", &TTestNode::Visible).Default(true)
        .Property("Caption", &TTestNode::Caption)
        .Property("Mode", &TTestNode::Mode).Default(TTestMode::tmNone)
        .Property("Modes", &TTestNode::Modes)
        .Property("Shade", &TTestNode::Shade).Default(TTestShade::Light)
        .Event("OnClick", &TTestNode::OnClick)
        .Field("FLink", &TTestNode::FLink, Fw::TFieldFlag::ReferenceOnly)
        .Field("FPosition", &TTestNode::FPosition)
        .Field("Log", &TTestNode::Log)
        .Field("Opacity", &TTestNode::Opacity)
        .Field("OnClick", &TTestNode::OnClick);
}

void TTestForm::RegisterClass() {
    // Publishes the handlers by name, so that they can be looked up as methods of the form's
    // class.
    Fw::TClassBuilder<TTestForm>("Core.Test")
        .Method<&TTestForm::NodeClick>("NodeClick")
        .Method<&TTestForm::OtherClick>("OtherClick");
}

void RegisterTestClasses() {
    // The order of the names sets the ordinals: tmNone is 0, tmFast 1 and tmSlow 2. It has to
    // follow the enumeration's declaration.
    Fw::RegisterEnum<TTestMode>({"tmNone", "tmFast", "tmSlow"});
    TTestPosition::RegisterClass();
    TTestItem::RegisterClass();
    TTestNode::RegisterClass();
    TTestForm::RegisterClass();
}

// Undoes the class registrations in reverse order.
void UnregisterTestClasses() {
    Fw::UnregisterClass(TTestForm::ClassInfo());
    Fw::UnregisterClass(TTestNode::ClassInfo());
    Fw::UnregisterClass(TTestItem::ClassInfo());
    Fw::UnregisterClass(TTestPosition::ClassInfo());
}

}  // namespace CoreTest

namespace TavolinTest {

namespace {
void InitTest() { CoreTest::RegisterTestClasses(); }
void FinTest() { CoreTest::UnregisterTestClasses(); }
}  // namespace

void StartTestModules() {
    // The core module is listed ahead of the test module, whose registrations build on the
    // framework.
    Fw::StartModules({Fw::CoreModule::Module, Fw::TModule{"Core.Test", &InitTest, &FinTest}});
}
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
