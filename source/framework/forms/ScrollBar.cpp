/*
 * Turns an owner's scroll position into thumb geometry and pointer positions back into scroll
 * values. The owner hands over track, extents and value through Update, and painting and hit
 * testing work from that stored state. The mouse methods return the wanted value in AValue without
 * storing it, so the thumb moves only after the owner calls Update again. MouseDown on the thumb
 * starts the drag that MouseMove follows until MouseUp.
 */
#include "framework/forms/ScrollBar.h"

#include <algorithm>

#include "framework/forms/ControlPaint.h"

namespace Fw {

namespace {

constexpr float MinThumb = 8.0f;
constexpr TAlphaColor TrackColor = 0xFFF0F0F0u;
constexpr TAlphaColor ThumbColor = 0xFFC1C1C1u;
constexpr TAlphaColor DraggedThumbColor = 0xFF999999u;

}  // namespace

void TScrollBarPart::Update(const TRectF& ATrack, float AContent, float APage, float AValue) {
    FTrack = ATrack;
    FContent = std::max(AContent, 0.0f);
    FPage = std::max(APage, 0.0f);
    // MaxValue reads FContent and FPage, so both are set before this clamp: content 100, page 30
    // and value 90 give 70.
    FValue = std::clamp(AValue, 0.0f, MaxValue());
    // Content that fits again hides the bar, so a drag under way ends here.
    if (!Shown()) FDragging = false;
}

float TScrollBarPart::Length() const {
    return FOrientation == TOrientation::Vertical ? FTrack.Height() : FTrack.Width();
}

float TScrollBarPart::ThumbLength() const {
    if (FContent <= 0.0f) return Length();
    // Length 100, page 10 and content 1000 give 1, raised to 8; on a track of 5 the outer min
    // gives 5, so the thumb stays inside.
    return std::min(std::max(Length() * FPage / FContent, MinThumb), Length());
}

float TScrollBarPart::Along(const TPointF& APoint) const {
    return FOrientation == TOrientation::Vertical ? APoint.Y - FTrack.Top : APoint.X - FTrack.Left;
}

TRectF TScrollBarPart::Thumb() const {
    const float max = MaxValue();
    const float room = Length() - ThumbLength();
    const float start = max > 0.0f ? room * FValue / max : 0.0f;
    if (FOrientation == TOrientation::Vertical)
        return {FTrack.Left, FTrack.Top + start, FTrack.Right, FTrack.Top + start + ThumbLength()};
    return {FTrack.Left + start, FTrack.Top, FTrack.Left + start + ThumbLength(), FTrack.Bottom};
}

bool TScrollBarPart::MouseDown(const TPointF& APoint, float& AValue) {
    AValue = FValue;
    if (!Shown() || !FTrack.Contains(APoint)) return false;
    const TRectF thumb = Thumb();
    const float at = Along(APoint);
    const float thumbStart = FOrientation == TOrientation::Vertical ? thumb.Top - FTrack.Top : thumb.Left - FTrack.Left;
    if (at < thumbStart) {
        AValue = std::max(FValue - FPage, 0.0f);
    } else if (at >= thumbStart + ThumbLength()) {
        AValue = std::min(FValue + FPage, MaxValue());
    } else {
        FDragging = true;
        FGrab = at - thumbStart;
    }
    return true;
}

bool TScrollBarPart::MouseMove(const TPointF& APoint, float& AValue) const {
    if (!FDragging) return false;
    const float room = Length() - ThumbLength();
    // Subtracting FGrab keeps the grabbed point under the pointer. With length 100, page 60 and
    // content 200 the thumb is 30 and the room 70, so a start of 35 gives 35 / 70 * 140 = 70.
    const float start = std::clamp(Along(APoint) - FGrab, 0.0f, std::max(room, 0.0f));
    AValue = room > 0.0f ? start / room * MaxValue() : 0.0f;
    return true;
}

void TScrollBarPart::Paint(TCanvas* ACanvas, float AOpacity) const {
    if (ACanvas == nullptr || !Shown()) return;
    ControlPaint::Fill(ACanvas, FTrack, TrackColor, AOpacity);
    TRectF thumb = Thumb();
    if (FOrientation == TOrientation::Vertical) {
        thumb.Left += 2.0f;
        thumb.Right -= 2.0f;
    } else {
        thumb.Top += 2.0f;
        thumb.Bottom -= 2.0f;
    }
    ControlPaint::Fill(ACanvas, thumb, FDragging ? DraggedThumbColor : ThumbColor, AOpacity);
}

}  // namespace Fw
