// Code that uses the framework as a program does: it subclasses TWidget and
// overrides its hooks, which makes them overridable hooks.
#include "Widget.h"

class TUserWidget : public TWidget {
public:
    void DoChanged() override { Free(); }
    void Notify(TItem*) override { Free(); }
};
