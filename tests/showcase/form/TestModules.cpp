/*
 * Brings modules up before forms for the tests, and takes them down in reverse.
 */
#include "BrackenfelTestSupport.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    Tavolin::StartModules();
    Brackenfel::RegisterForms();
}

// The application is freed first, while forms are still registered.
void StopTestModules() {
    Fw::FreeApplication();
    Brackenfel::UnregisterForms();
    Tavolin::StopModules();
}

}  // namespace TavolinTest
