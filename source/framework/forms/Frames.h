#pragma once
// TFrame: a composite control with its own stored description.
//
// A frame class registers the description of its content (a stored form
// description whose root is the frame: its own properties and its
// components, which the frame owns and parents). Each frame made, in code or
// while a form is read, reads that description once it is constructed, so
// the content comes from the frame's description and never from the form's:
// a form stores only the frame's own properties.

#include <string>
#include <string_view>

#include "framework/forms/Controls.h"

namespace Fw {

class TFrame : public TControl {
    FW_CLASS(TFrame, TControl)
public:
    explicit TFrame(TComponent* AOwner);
    void AfterConstruction() override;

    // The description of a frame class's content ("" removes it). Frames of
    // derived classes without one of their own use their ancestor's.
    static void RegisterDescription(TClass AClass, std::string_view AText);
    static std::string Description(TClass AClass);

    static void RegisterClass();
};

}  // namespace Fw
