#pragma once
#include "Framework.h"

class TItem;

// A component with events, a callback and hooks a subclass overrides.
class TWidget : public Fw::TComponent {
public:
    Fw::TNotifyEvent OnChange;
    Fw::TQueryEvent OnQuery;
    Fw::TCallback Callback;

    virtual void DoChanged();
    virtual void Notify(TItem* AItem);
    // Not a hook: no subclass of user code overrides it, and it is not virtual.
    void Update();

    // Held, tail or allowed: not listed.
    void GoodRaiseHeld();
    void GoodHeld();
    void GoodHeldWalk();
    void GoodTail();
    void GoodTailReturn();
    bool GoodReturnCall();
    int GoodReturnLocal();
    void GoodIfElse(bool AFirst);
    void GoodSwitch(int AKind);
    void GoodQualified();
    void GoodLambda();
    void GoodAllowed();
    void GoodNotAHook();
    bool GoodReturnConditional(bool AAsk);

    // Each reads what the called code may have freed.
    void BadReadAfterEvent();
    void BadHookInLoop();
    void BadEventThroughLocal();
    void BadCallbackThenRead();
    void BadHookOfAnother(TWidget* AOther);
    void BadHoldOnAnother(TWidget* AOther);
    void BadHoldClosed();
    void BadUnderLock();
    void BadTailInLoop();
    void BadQueryThenRead();
    void BadFallThrough(int AKind);
    void BadInLambda();

    int FValue = 0;
    std::vector<TItem*> FItems;
    std::mutex FLock;
};
