#pragma once
// TBasicAction: a component that does one thing when executed. Hot keys,
// menus and buttons hold actions by reference; whoever holds one asks for
// its free notification so that the link is cleared when the action goes.

#include "framework/core/Classes.h"

namespace Fw {

class TBasicAction : public TComponent {
    FW_CLASS(TBasicAction, TComponent)
public:
    explicit TBasicAction(TComponent* AOwner);
    ~TBasicAction() override;

    // Runs OnExecute when assigned; returns whether it was handled.
    virtual bool Execute();

    TNotifyEvent OnExecute;

    static void RegisterClass();
};

}  // namespace Fw
