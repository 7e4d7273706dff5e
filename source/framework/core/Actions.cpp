/*
 * Fires a single event as an action: Execute passes the action itself to OnExecute and reports
 * false when no handler is assigned.
 */
#include "framework/core/Actions.h"

#include "framework/core/ClassBuilder.h"

namespace Fw {

TBasicAction::TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}

TBasicAction::~TBasicAction() = default;

bool TBasicAction::Execute() {
    if (!OnExecute) return false;
    OnExecute(this);
    return true;
}

void TBasicAction::RegisterClass() {
    TClassBuilder<TBasicAction>("Fw.ActnList").Event("OnExecute", &TBasicAction::OnExecute);
}

}  // namespace Fw
