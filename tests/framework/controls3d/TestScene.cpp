/*
 * Gives the 3D control tests a context that needs no display: its drawing calls end up as strings
 * in one log, in call order, which can then be checked as text. Log owns that list for the whole
 * program, and StateName supplies the entries for state changes. The two Near helpers return a
 * gtest result with both values in the message, and the start and stop functions bring up the
 * modules these tests rely on.
 */
#include "TestScene.h"

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "support/TestModules.h"

namespace Controls3DTest {

std::vector<std::string>& Log() {
    // Built on the first call and kept until the program ends, so entries of one test stay for the
    // next unless the list is cleared.
    static std::vector<std::string> log;
    return log;
}

const char* StateName(Fw::TContextState AState) {
    // Indexed by the numeric value of the state, with no range check: the order must follow the
    // declaration of TContextState, and a new state needs its name at the matching position.
    static const char* const names[] = {"2DScene",     "3DScene",      "ZTestOn",       "ZTestOff",
                                        "ZWriteOn",    "ZWriteOff",    "AlphaBlendOn",  "AlphaBlendOff",
                                        "StencilOn",   "StencilOff",   "ColorWriteOn",  "ColorWriteOff",
                                        "ScissorOn",   "ScissorOff",   "FrontFace",     "BackFace",
                                        "AllFace"};
    return names[static_cast<int>(AState)];
}

namespace {
class TRecordingClass : public Fw::TContext3DClassOf<TRecordingContext> {
public:
    std::string_view ClassName() const override { return "TRecordingContext"; }
    bool Valid() const override { return true; }
};
const TRecordingClass RecordingClass;
}  // namespace

const Fw::TContext3DClass& TRecordingContext::ContextClass() const { return RecordingClass; }

TRecordingContext* NewContext() {
    return Fw::TContext3D::Create<TRecordingContext>(std::uintptr_t{0}, 100, 100, Fw::TMultisample::None, false);
}

::testing::AssertionResult MatrixNear(const Fw::TMatrix3D& AActual, const Fw::TMatrix3D& AExpected, float AEpsilon) {
    if (AActual.EqualsTo(AExpected, AEpsilon)) return ::testing::AssertionSuccess();
    // Runs only after a mismatch; each matrix row becomes one bracketed group.
    auto text = [](const Fw::TMatrix3D& m) {
        std::string s;
        for (int r = 0; r < 4; ++r)
            s += Fw::Format("(%.6f %.6f %.6f %.6f) ", m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
        return s;
    };
    return ::testing::AssertionFailure() << "actual " << text(AActual) << "\nexpected " << text(AExpected);
}

::testing::AssertionResult PointNear(const Fw::TPoint3D& AActual, const Fw::TPoint3D& AExpected, float AEpsilon) {
    if (AActual.EqualsTo(AExpected, AEpsilon)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Fw::Format("actual (%.6f %.6f %.6f) expected (%.6f %.6f %.6f)", AActual.X,
                                                       AActual.Y, AActual.Z, AExpected.X, AExpected.Y, AExpected.Z);
}

}  // namespace Controls3DTest

namespace TavolinTest {
void StartTestModules() { Fw::StartModules({Fw::CoreModule::Module, Fw::Controls3DModule::Module}); }
void StopTestModules() { Fw::StopModules(); }
}  // namespace TavolinTest
