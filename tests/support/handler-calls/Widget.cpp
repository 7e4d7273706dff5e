/*
 * Small methods that each call an event, a callback or a hook and differ in what they touch
 * afterwards. Such a call can free the widget, as the overrides in User.cpp do, so what counts is
 * whether a member is used after it and whether a hold on this widget covers that use. The bodies
 * are the cases themselves: moving a statement changes what a case shows.
 */
#include "Widget.h"

void TWidget::DoChanged() {}
void TWidget::Notify(TItem*) {}
void TWidget::Update() {}

// --- on the holding path ---------------------------------------------------

void TWidget::GoodRaiseHeld() {
    if (!Fw::RaiseHeld(this, OnChange, this)) return;
    FValue = 1;
}

void TWidget::GoodHeld() {
    // Gone is asked after each of the two calls, since either can free the widget.
    const THold hold(this);
    OnChange(this);
    if (hold.Gone()) return;
    DoChanged();
    if (hold.Gone()) return;
    FValue = 1;
}

void TWidget::GoodHeldWalk() {
    const THold walk(nullptr, true);
    for (TItem* item : FItems) Notify(item);
}

void TWidget::GoodTail() {
    FValue = 1;
    if (OnChange) OnChange(this);
}

void TWidget::GoodTailReturn() {
    for (TItem* item : FItems) {
        if (item == nullptr) {
            DoChanged();
            return;
        }
    }
    FValue = 2;
}

bool TWidget::GoodReturnCall() {
    if (FValue > 0) return OnQuery(this);
    return false;
}

int TWidget::GoodReturnLocal() {
    // Copied before the event, so the return reads a local and not the widget.
    const int value = FValue;
    OnChange(this);
    return value;
}

void TWidget::GoodIfElse(bool AFirst) {
    FValue = 3;
    if (AFirst)
        OnChange(this);
    else
        DoChanged();
}

void TWidget::GoodSwitch(int AKind) {
    switch (AKind) {
        case 0:
            OnChange(this);
            break;
        case 1:
            FValue = 1;
            break;
    }
}

void TWidget::GoodQualified() {
    // The base's own implementation, not the override.
    TWidget::DoChanged();
    FValue = 4;
}

void TWidget::GoodLambda() {
    // Inside the lambda Callback comes last; the write of 6 follows Queue, not the callback.
    Fw::Queue([this] {
        FValue = 5;
        Callback();
    });
    FValue = 6;
}

void TWidget::GoodAllowed() {
    OnChange(this);
    FValue = 7;
}

void TWidget::GoodNotAHook() {
    Update();
    FValue = 8;
}

bool TWidget::GoodReturnConditional(bool AAsk) {
    return AAsk ? OnQuery(this) : false;
}

// --- outside it -------------------------------------------------------------

void TWidget::BadReadAfterEvent() {
    OnChange(this);
    FValue = 1;
}

void TWidget::BadHookInLoop() {
    for (TItem* item : FItems) Notify(item);
}

void TWidget::BadEventThroughLocal() {
    const Fw::TNotifyEvent& handler = OnChange;
    handler(this);
    ++FValue;
}

void TWidget::BadCallbackThenRead() {
    if (Callback) Callback();
    FValue = 2;
}

void TWidget::BadHookOfAnother(TWidget* AOther) {
    AOther->DoChanged();
    FValue = 3;
}

void TWidget::BadHoldOnAnother(TWidget* AOther) {
    // The hold is on AOther, while the event and the write concern this widget.
    const THold hold(AOther);
    OnChange(this);
    FValue = 4;
}

void TWidget::BadHoldClosed() {
    {
        // This hold ends with the inner braces, before the event is raised.
        const THold hold(this);
        FValue = 5;
    }
    OnChange(this);
    FValue = 6;
}

void TWidget::BadUnderLock() {
    std::lock_guard<std::mutex> lock(FLock);
    OnChange(this);
}

void TWidget::BadTailInLoop() {
    while (FValue > 0) {
        --FValue;
        OnChange(this);
    }
}

void TWidget::BadQueryThenRead() {
    if (OnQuery(this)) FValue = 7;
}

void TWidget::BadFallThrough(int AKind) {
    switch (AKind) {
        case 0:
            // With no break here, control runs on from the hook into the write under case 1.
            DoChanged();
        case 1:
            FValue = 8;
            break;
    }
}

void TWidget::BadInLambda() {
    Fw::Queue([this] {
        OnChange(this);
        FValue = 9;
    });
}
