/*
 * Registers two local context classes as the default in turn and checks that unregistering the
 * second makes the first the default again.
 */
#include <gtest/gtest.h>

#include "RecordingContext.h"

using namespace GraphicsTest;

TEST(ContextManager, UnregisteringTheDefaultFallsBackToTheClassBefore) {
    const Fw::TContext3DClass* saved = Fw::TContextManager::DefaultContextClass();
    TRecordingClass first, second;
    Fw::TContextManager::RegisterContext(&first, true);
    Fw::TContextManager::RegisterContext(&second, true);
    EXPECT_EQ(Fw::TContextManager::DefaultContextClass(), &second);

    Fw::TContextManager::UnregisterContext(&second);
    EXPECT_EQ(Fw::TContextManager::DefaultContextClass(), &first);
    Fw::TContextManager::UnregisterContext(&first);
    for (const Fw::TContext3DClass* c : Fw::TContextManager::ContextClasses()) {
        EXPECT_NE(c, &first);
        EXPECT_NE(c, &second);
    }
    // The manager's state outlives this test, so the default found at the start is put back for
    // whatever runs next.
    if (saved != nullptr) Fw::TContextManager::RegisterContext(saved, true);
}
