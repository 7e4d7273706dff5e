/*
 * Keeps a mutex-guarded map from frame class to description text, which each new frame looks up by
 * its own class and reads into itself after construction.
 */
#include "framework/forms/Frames.h"

#include <map>
#include <mutex>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"

namespace Fw {

namespace {

std::mutex gFrameDescriptionsLock;
std::map<TClass, std::string>& Descriptions() {
    static std::map<TClass, std::string> descriptions;
    return descriptions;
}

}  // namespace

TFrame::TFrame(TComponent* AOwner) : TControl(AOwner) { SetSize(320.0f, 240.0f); }

void TFrame::AfterConstruction() {
    TControl::AfterConstruction();
    // Description returns a copy and has released the lock by now, so a frame nested in the text
    // can look up its own description without deadlocking.
    const std::string text = Description(ClassType());
    if (!text.empty()) ReadComponentFromText(this, text);
}

void TFrame::RegisterDescription(TClass AClass, std::string_view AText) {
    std::lock_guard<std::mutex> lock(gFrameDescriptionsLock);
    if (AText.empty())
        Descriptions().erase(AClass);
    else
        Descriptions()[AClass] = std::string(AText);
}

std::string TFrame::Description(TClass AClass) {
    std::lock_guard<std::mutex> lock(gFrameDescriptionsLock);
    for (TClass c = AClass; c != nullptr; c = c->ClassParent()) {
        auto it = Descriptions().find(c);
        if (it != Descriptions().end()) return it->second;
        // TFrame itself is still searched before the walk stops; its ancestors are not.
        if (c == TFrame::ClassInfo()) break;
    }
    return {};
}

void TFrame::RegisterClass() { TClassBuilder<TFrame>("Fw.Forms"); }

}  // namespace Fw
