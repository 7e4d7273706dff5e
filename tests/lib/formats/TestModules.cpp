/*
 * Registers the imaging modules with the framework for the format tests: StartTestModules passes
 * Fw::StartModules a list that pairs each name with its initialise and finalise functions, Utility
 * first and TGA last, and StopTestModules later hands the shutdown to Fw::StopModules.
 */
#include "framework/rtl/Modules.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.Formats.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    using namespace Tavolin;
    Fw::StartModules({
        {"Tavolin.Imaging.Utility", &ImagingUtility::Initialize, &ImagingUtility::Finalize},
        {"Tavolin.Imaging.Formats", &ImagingFormats::Initialize, &ImagingFormats::Finalize},
        {"Tavolin.Imaging", &Imaging::Initialize, &Imaging::Finalize},
        {"Tavolin.Imaging.DDS", &ImagingDDS::Initialize, &ImagingDDS::Finalize},
        {"Tavolin.Imaging.TGA", &ImagingTGA::Initialize, &ImagingTGA::Finalize},
    });
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
