#pragma once
// The scroll bars the memo, the list box and the scroll box draw inside
// themselves: a track along an edge and a thumb whose length is the share of
// the content shown. A press on the thumb drags it; a press on the track
// before or after the thumb scrolls one page that way. Values are in the
// owner's units (lines, items, pixels).

#include "framework/forms/Layouts.h"
#include "framework/graphics/Canvas.h"

namespace Fw {

inline constexpr float ScrollBarSize = 10.0f;

class TScrollBarPart {
public:
    explicit TScrollBarPart(TOrientation AOrientation) : FOrientation(AOrientation) {}

    // The track (local coordinates of the owner), the content's extent, the
    // extent shown and the first value shown.
    void Update(const TRectF& ATrack, float AContent, float APage, float AValue);
    // Shown while the content does not fit.
    bool Shown() const { return FContent > FPage && FPage > 0.0f && Length() > 0.0f; }
    const TRectF& Track() const { return FTrack; }
    TRectF Thumb() const;
    // The largest first value.
    float MaxValue() const { return FContent > FPage ? FContent - FPage : 0.0f; }

    // A press at a local point of the owner: answers false off the bar;
    // on it, AValue is the value to scroll to (unchanged on the thumb, whose
    // drag starts).
    bool MouseDown(const TPointF& APoint, float& AValue);
    bool Dragging() const { return FDragging; }
    // While dragging: AValue for the pointer at APoint; false otherwise.
    bool MouseMove(const TPointF& APoint, float& AValue) const;
    void MouseUp() { FDragging = false; }

    void Paint(TCanvas* ACanvas, float AOpacity) const;

private:
    float Length() const;
    float ThumbLength() const;
    float Along(const TPointF& APoint) const;

    TOrientation FOrientation;
    TRectF FTrack{0, 0, 0, 0};
    float FContent = 0.0f, FPage = 0.0f, FValue = 0.0f;
    bool FDragging = false;
    float FGrab = 0.0f;  // pointer offset from the thumb's start
};

}  // namespace Fw
