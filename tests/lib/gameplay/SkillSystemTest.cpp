/*
 * Tests the skill tree: the value formulas, starting and applying level-ups, lookups, removal, and
 * the XML form. StartLevelingUp either passes activation on to a child or queues a process in the
 * system's Leveling(); a worker thread waits out its time and hands it to the main thread, where
 * the level changes. A test that waits for this must therefore keep serving the main thread's
 * queue, and tests that need a process to stay pending give it a long leveling time or a clock
 * that stands still. The file tests save to text, load it into a second system and compare the
 * two.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SkillSystemTestFile {

using namespace Tavolin;
using Interp = TTavolinSkillLevelInterpolation;

namespace {

using TSystemPtr = Fw::TObjectPtr<TTavolinSkillSystem>;

// Each test owns its system through this pointer. The groups and skills it gets from AddGroup and
// AddSkill are plain pointers into that system and must not be used after it ends.
TSystemPtr NewSystem() { return TSystemPtr(Fw::Create<TTavolinSkillSystem>(nullptr)); }

// Returns the saved bytes unchanged, so comparisons cover line breaks and indentation too.
std::string SaveText(TTavolinSkillSystem& ASystem) {
    Fw::TMemoryStream stream;
    ASystem.SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void LoadText(TTavolinSkillSystem& ASystem, const std::string& AText) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    // Writing leaves the position at the end of the data; without the rewind the load would find
    // nothing to read.
    stream.SetPosition(0);
    ASystem.LoadFromStream(&stream);
}

// Turns a failed load into its message so that a test can compare it; an empty result stands for a
// load that went through. Exceptions of types not derived from Fw::Exception pass on to the test.
std::string ErrorOf(TTavolinSkillSystem& ASystem, const std::string& AText) {
    try {
        LoadText(ASystem, AText);
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "";
}

// Has no line break at its end: the expected file text adds one, and the short inputs put their
// root element straight behind it.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

}  // namespace

TEST(SkillSystem, ComputeLevelValueTable) {
    TSystemPtr system = NewSystem();
    TTavolinSkill* skill = system->AddGroup()->AddSkill();
    const float inf = std::numeric_limits<float>::infinity();
    struct TCase {
        Interp Mode;
        int Level;
        float Value, Factor, Expected;
    };
    // Linear gives value plus level times factor, 1.5 + 2 x 0.5 = 2.5. Level 1 with factor 2 gives
    // e squared, 7.389056, and one less in the minus 1 form. Logarithmic takes log2 of level times
    // factor, so 2 x 4 = 8 gives 3 and level 0 gives minus infinity. The 9 in these rows would
    // show up in the result if the value were used outside the linear form.
    const TCase cases[] = {
        {Interp::LinearInterpolation, 0, 5.0f, 3.0f, 5.0f},
        {Interp::LinearInterpolation, 2, 1.5f, 0.5f, 2.5f},
        {Interp::ExponentialInterpolation, 1, 9.0f, 2.0f, 7.389056f},
        {Interp::ExponentialMinus1Interpolation, 1, 9.0f, 2.0f, 6.389056f},
        {Interp::LogarithmicInterpolation, 2, 9.0f, 4.0f, 3.0f},
        {Interp::LogarithmicInterpolation, 0, 9.0f, 4.0f, -inf},
        {Interp::ExponentialInterpolation, 1000, 0.0f, 1.0f, inf},
        {static_cast<Interp>(7), 3, 1.0f, 1.0f, 4.0f},  // outside the enumeration: linear
    };
    for (const TCase& c : cases) {
        skill->SetInterpolation(c.Mode);
        const float result = skill->ComputeLevelValue(c.Level, c.Value, c.Factor);
        // Infinities are compared exactly because the difference of two equal infinities is not a
        // number, which would fail the tolerance check.
        if (std::isinf(c.Expected))
            EXPECT_EQ(result, c.Expected) << static_cast<int>(c.Mode) << " " << c.Level;
        else
            EXPECT_NEAR(result, c.Expected, 1e-5f) << static_cast<int>(c.Mode) << " " << c.Level;
    }
}

TEST(SkillSystem, StartLevelingUpTable) {
    TSystemPtr system = NewSystem();
    TTavolinSkillGroup* group = system->AddGroup();

    TTavolinSkill* handsOn = group->AddSkill();
    TTavolinSkill* child = handsOn->AddSkill();
    handsOn->SetActivated(true);
    // A new skill has level 0 and maximum level 0, so it is already at its limit. With a child to
    // go on to, no process is made: the call moves the activation to the child and returns null.
    EXPECT_EQ(handsOn->StartLevelingUp(), nullptr);
    EXPECT_FALSE(handsOn->Activated());
    EXPECT_TRUE(child->Activated());

    // Without a child the same limit of 0 does not stop the level-up, and the process has no
    // destination.
    TTavolinSkill* lone = group->AddSkill();
    lone->SetValue(4.0f);
    lone->SetFactor(3.0f);
    TTavolinSkillProcess* p = lone->StartLevelingUp();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ToLevel, 1);
    // The new value is computed from the level the skill has now, 0, not from the level 1 it is
    // going to: 4 + 0 x 3 = 4.
    EXPECT_FLOAT_EQ(p->NewValue, 4.0f);  // V + 0 x F
    EXPECT_EQ(p->Destination, nullptr);
    EXPECT_EQ(lone->Level(), 0);  // unchanged until applied

    TTavolinSkill* blocked = group->AddSkill();
    // A disabled child does not count as one to go on to, so this skill gets a process where
    // handsOn above got null.
    blocked->AddSkill()->SetEnabled(false);
    EXPECT_NE(blocked->StartLevelingUp(), nullptr);

    TTavolinSkill* capped = group->AddSkill();
    TTavolinSkill* next = capped->AddSkill();
    capped->SetMaxLevel(3);
    capped->SetLevel(2);
    capped->SetActivated(true);
    TTavolinSkillProcess* last = capped->StartLevelingUp();
    ASSERT_NE(last, nullptr);
    // Applies the process directly instead of waiting for the worker. Going from 2 to 3 reaches
    // the maximum, and that is the moment the activation moves from the skill to its child.
    capped->ApplyProcess(last);
    EXPECT_EQ(capped->Level(), 3);
    EXPECT_TRUE(next->Activated());
    EXPECT_FALSE(capped->Activated());

    TTavolinSkill* endless = group->AddSkill();
    TTavolinSkill* never = endless->AddSkill();
    // A maximum of -1 means no limit: even at level 1000 another level-up starts, and the child
    // never gets its turn.
    endless->SetMaxLevel(-1);
    endless->SetLevel(1000);
    EXPECT_NE(endless->StartLevelingUp(), nullptr);
    EXPECT_FALSE(never->Activated());
}

TEST(SkillSystem, LookupsByNameAndGuid) {
    TSystemPtr system = NewSystem();
    TTavolinSkillGroup* group = system->AddGroup();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix;
    // the rest of the default name is left open.
    EXPECT_EQ(group->Name().rfind("Group-", 0), 0u);
    TTavolinSkill* a = group->AddSkill();
    TTavolinSkill* b = group->AddSkill();
    EXPECT_EQ(a->Name().rfind("Skill-", 0), 0u);
    a->SetName("Archery");
    b->SetName("Bow");
    b->SetNames("de-de", "Bogen");
    EXPECT_EQ(group->FindSkillByName("Bow"), b);
    // The class name, which the file writes as the id attribute, is not what the lookup by name
    // compares.
    EXPECT_EQ(group->FindSkillByName("TTavolinSkill"), nullptr);
    // Id 2 is de-de. Name() reads the text of the current language and does not fall back to
    // another one, so the skill named only in en-us reads as empty.
    system->SetLanguage(2);
    EXPECT_EQ(b->Name(), "Bogen");
    EXPECT_EQ(a->Name(), "");
    // Storing an empty text removes the entry for that language rather than keeping a blank one.
    b->SetNames("de-de", "");
    EXPECT_EQ(b->NameMap()->ContainsKey("de-de"), false);
    // The dictionary below is keyed by the names in the current language. In language 2 both names
    // would now be empty and could not serve as two keys.
    system->SetLanguage(0);
    a->SetActivated(true);
    b->SetActivated(true);
    // The dictionary is made for the caller, who has to free it; the skills in it still belong to
    // the system.
    std::unique_ptr<Fw::TDictionary<std::string, TTavolinSkill*>> map(group->GetActivatedSkills(nullptr));
    EXPECT_EQ(map->Count(), 2);
    EXPECT_EQ(map->Items("Archery"), a);
    TTavolinSkill* nested = a->AddSkill();
    EXPECT_EQ(system->FindSkillByGUID(b->GUID()), b);
    // The system's lookup does not go down to the children of a skill. A nested skill has to be
    // looked up from its parent, as in the next line.
    EXPECT_EQ(system->FindSkillByGUID(nested->GUID()), nullptr);
    EXPECT_EQ(a->FindSkillByGUID(nested->GUID()), nested);
}

// Not before its leveling time has passed; however late after it a busy
// machine lets the worker and the main thread run (bounded by the hang
// guard only).
TEST(SkillSystem, LevelUpIsAppliedOnTheMainThreadInTime) {
    TSystemPtr system = NewSystem();
    TTavolinSkill* skill = system->AddGroup()->AddSkill();
    skill->SetLevelingTime(300);
    // Taken before the level-up starts, so the measured time cannot come out shorter than the
    // leveling time.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(skill->StartLevelingUp(), nullptr);
    // The loop has to call CheckSynchronize because the worker's hand-over runs on this thread
    // only when it is served; sleeping instead would leave the level at 0 until the deadline.
    const auto deadline = start + std::chrono::milliseconds(TavolinTest::EventWaitMs);
    while (skill->Level() == 0 && std::chrono::steady_clock::now() < deadline) Fw::CheckSynchronize(20);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(skill->Level(), 1);
    EXPECT_GE(elapsed, 0.3);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 0);
}

TEST(SkillSystem, DestroyedWhileTheWorkerWaitsForTheMainThread) {
    TSystemPtr system = NewSystem();
    TTavolinSkill* skill = system->AddGroup()->AddSkill();
    skill->SetLevelingTime(0);
    skill->StartLevelingUp();
    // The main thread is busy: the worker finishes the level-up and waits
    // in its hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The process has already left the list, but the level is still 0: the worker does not change
    // the skill itself, it leaves that to the main thread.
    EXPECT_EQ(skill->Level(), 0);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 0);
    // The worker is blocked until this thread serves it. Ending the system by merely waiting for
    // the worker would leave each thread waiting for the other.
    system.reset();  // serves the hand-over, then ends
}

TEST(SkillSystem, DestroyingASkillWithdrawsItsLevelUps) {
    TSystemPtr system = NewSystem();
    TTavolinSkillGroup* group = system->AddGroup();
    TTavolinSkill* a = group->AddSkill();
    TTavolinSkill* b = group->AddSkill();
    // With 100 seconds to go, neither level-up can finish during the test, so a change in the
    // count comes from the removals alone.
    a->SetLevelingTime(100000);
    b->SetLevelingTime(100000);
    b->SetMaxLevel(5);
    a->StartLevelingUp();
    // Names its destination explicitly; a is a sibling of b here, not a child.
    TTavolinSkillProcess* towardsA = b->StartLevelingUp(a);
    ASSERT_NE(towardsA, nullptr);
    ASSERT_EQ(system->Leveling()->ProcessCount(), 2);
    // Deleting a withdraws the process that levels a, but the one of b merely loses its
    // destination and stays queued. A destination left in place would point to a freed skill.
    group->Skills()->Delete(a->Index());
    EXPECT_EQ(system->Leveling()->ProcessCount(), 1);
    EXPECT_EQ(towardsA->Destination, nullptr);
    // A group taken out takes its skills' level-ups with it.
    b->AddSkill()->SetLevelingTime(100000);
    // The maximum of 3 lets the nested skill level up. Its process shows below that taking out a
    // group reaches skills of any depth, not just the group's own.
    b->Skills()->Skills(0)->SetMaxLevel(3);
    b->Skills()->Skills(0)->StartLevelingUp();
    EXPECT_EQ(system->Leveling()->ProcessCount(), 2);
    system->RemoveGroup(group);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 0);
    // RemoveGroup takes the group out of the system without freeing it, so it now belongs to the
    // caller.
    Fw::Free(group);
}

TEST(SkillSystemFile, GoldenAndRoundTripWithPendingLevelUps) {
    // The start value is in nanoseconds. The clock is declared before the system, so it outlives
    // the system, and it is never advanced here: the progress in the file stays exact and the
    // level-up never comes due.
    Fw::TSteppedClock clock(1'000'000'000'000);  // 1 000 000 ms
    Fw::TClockOverride over(clock);
    TSystemPtr system = NewSystem();
    system->SetName("Skills");
    system->SetPosition({12.5f, 3.0f});
    system->SetLanguage(2);
    TTavolinSkillGroup* group = system->AddGroup();
    // Fixed GUIDs replace the generated ones, which would make the saved text differ from run to
    // run.
    group->SetGUID(Fw::TGUID::Create("{00000000-0000-0000-0000-000000000001}"));
    // Drops the generated default name. SetName then stores under the current language 2, which is
    // why the group appears with a de-de text, while the skill below names en-us itself.
    group->NameMap()->Clear();
    group->SetName("Kampf");
    TTavolinSkill* sword = group->AddSkill();
    sword->SetGUID(Fw::TGUID::Create("{00000000-0000-0000-0000-000000000002}"));
    sword->NameMap()->Clear();
    sword->SetNames("en-us", "Sword");
    sword->SetIcon(3);
    sword->SetPosition({0.5f, -2.0f});
    sword->SetValue(1.5f);
    sword->SetFactor(2.0f);
    sword->SetInterpolation(Interp::ExponentialInterpolation);
    sword->SetMaxLevel(5);
    sword->SetLevelingTime(5000);
    sword->SetData(Fw::TValue::FromString("blade"));
    TTavolinSkill* master = sword->AddSkill();
    master->SetGUID(Fw::TGUID::Create("{00000000-0000-0000-0000-000000000003}"));
    master->NameMap()->Clear();
    master->SetEnabled(false);
    // Built by hand so that its start can be set before it is queued: the clock reads 1000000 ms
    // and the start is 998500, which the file holds as a progress of 1500. Skill and destination
    // are the same here.
    auto* process = new TTavolinSkillProcess(sword, sword, 5000, 1, 2.5f);
    process->StartTime = 1'000'000 - 1500;  // started 1.5 s ago
    system->Leveling()->AddProcess(process);

    const std::string text = SaveText(*system);
    const std::string expected =
        kHead + "\r\n"
        "<skillsystem id=\"Skills\" position=\"12.5;3\">\r\n"
        "\t<language>2</language>\r\n"
        "\t<groups>\r\n"
        "\t\t<group guid=\"{00000000-0000-0000-0000-000000000001}\" id=\"TTavolinSkillGroup\" enabled=\"True\" "
        "icon=\"-1\" position=\"0;0\">\r\n"
        "\t\t\t<name type=\"multilingual\">\r\n"
        "\t\t\t\t<lang id=\"de-de\">\r\n"
        "\t\t\t\t\t<![CDATA[Kampf]]>\r\n"
        "\t\t\t\t</lang>\r\n"
        "\t\t\t</name>\r\n"
        "\t\t\t<skills>\r\n"
        "\t\t\t\t<skill guid=\"{00000000-0000-0000-0000-000000000002}\" id=\"TTavolinSkill\" enabled=\"True\" "
        "icon=\"3\" position=\"0.5;-2\">\r\n"
        "\t\t\t\t\t<name type=\"multilingual\">\r\n"
        "\t\t\t\t\t\t<lang id=\"en-us\">\r\n"
        "\t\t\t\t\t\t\t<![CDATA[Sword]]>\r\n"
        "\t\t\t\t\t\t</lang>\r\n"
        "\t\t\t\t\t</name>\r\n"
        "\t\t\t\t\t<skills>\r\n"
        "\t\t\t\t\t\t<skill guid=\"{00000000-0000-0000-0000-000000000003}\" id=\"TTavolinSkill\" "
        "enabled=\"False\" icon=\"-1\" position=\"0;0\">\r\n"
        "\t\t\t\t\t\t\t<name type=\"multilingual\" />\r\n"
        "\t\t\t\t\t\t\t<skills />\r\n"
        "\t\t\t\t\t\t\t<activated>False</activated>\r\n"
        "\t\t\t\t\t\t\t<value>1</value>\r\n"
        "\t\t\t\t\t\t\t<factor>1</factor>\r\n"
        "\t\t\t\t\t\t\t<interpolation>LinearInterpolation</interpolation>\r\n"
        "\t\t\t\t\t\t\t<level>0</level>\r\n"
        "\t\t\t\t\t\t\t<max-level>0</max-level>\r\n"
        "\t\t\t\t\t\t\t<leveling-time>1000</leveling-time>\r\n"
        "\t\t\t\t\t\t\t<data />\r\n"
        "\t\t\t\t\t\t</skill>\r\n"
        "\t\t\t\t\t</skills>\r\n"
        "\t\t\t\t\t<activated>False</activated>\r\n"
        "\t\t\t\t\t<value>1.5</value>\r\n"
        "\t\t\t\t\t<factor>2</factor>\r\n"
        "\t\t\t\t\t<interpolation>ExponentialInterpolation</interpolation>\r\n"
        "\t\t\t\t\t<level>0</level>\r\n"
        "\t\t\t\t\t<max-level>5</max-level>\r\n"
        "\t\t\t\t\t<leveling-time>5000</leveling-time>\r\n"
        "\t\t\t\t\t<data>blade</data>\r\n"
        "\t\t\t\t</skill>\r\n"
        "\t\t\t</skills>\r\n"
        "\t\t</group>\r\n"
        "\t</groups>\r\n"
        "\t<processes>\r\n"
        "\t\t<process skill=\"{00000000-0000-0000-0000-000000000002}\" "
        "dest=\"{00000000-0000-0000-0000-000000000002}\" to-level=\"1\" new-value=\"2.5\" total-time=\"5000\" "
        "progress=\"1500\" />\r\n"
        "\t</processes>\r\n"
        "</skillsystem>\r\n";
    EXPECT_EQ(text, expected);

    TSystemPtr copy = NewSystem();
    LoadText(*copy, text);
    EXPECT_EQ(copy->Name(), "Skills");
    EXPECT_FLOAT_EQ(copy->Position().X, 12.5f);
    EXPECT_EQ(copy->Language(), 2);
    ASSERT_EQ(copy->Groups()->Count(), 1);
    TTavolinSkill* s = copy->FindSkillByGUID(sword->GUID());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetNames("en-us"), "Sword");
    EXPECT_EQ(s->Interpolation(), Interp::ExponentialInterpolation);
    EXPECT_EQ(s->MaxLevel(), 5);
    EXPECT_EQ(s->Icon(), 3);
    EXPECT_FLOAT_EQ(s->Position().Y, -2.0f);
    EXPECT_EQ(s->Data().AsString(), "blade");
    ASSERT_EQ(s->Skills()->Count(), 1);
    EXPECT_FALSE(s->Skills()->Skills(0)->Enabled());
    EXPECT_EQ(copy->Leveling()->ProcessCount(), 1);
    copy->Leveling()->ForEachProcess([&](TTavolinSkillProcess* AProcess) {
        EXPECT_EQ(AProcess->Skill, s);
        // The file holds the elapsed time, not the start. Loading takes 1500 from the present
        // time, and as the clock has not moved, the result is the old start.
        EXPECT_EQ(AProcess->StartTime, 1'000'000 - 1500);
    });
    EXPECT_EQ(SaveText(*copy), text);
}

TEST(SkillSystemFile, ReadingCasesAndMessages) {
    TSystemPtr system = NewSystem();
    EXPECT_EQ(ErrorOf(*system, kHead + "<other/>"), "root node \"skillsystem\" not found!");
    EXPECT_EQ(ErrorOf(*system, kHead + "<skillsystem id=\"S1\"/>"), "skill groups not found!");
    // This input has no groups either, yet the message is about the process: a process naming an
    // unknown skill is reported ahead of the missing groups.
    EXPECT_EQ(ErrorOf(*system, kHead + "<skillsystem><processes><process skill=\"{00000000-0000-0000-0000-"
                                       "0000000000AB}\"/></processes></skillsystem>"),
              "failed to load leveling process - skill not found");
    EXPECT_EQ(system->Groups()->Count(), 0);

    // A comment in "groups" gains a group; lower-case interpolation names
    // read; three numbers in a point read as (0, 0).
    LoadText(*system, kHead +
                          "<skillsystem id=\"S2\" position=\"1;2;3\"><groups><!-- note --><group><skills>"
                          "<skill guid=\"{00000000-0000-0000-0000-00000000000C}\"><interpolation>"
                          "logarithmicinterpolation</interpolation><value>2</value></skill></skills></group>"
                          "</groups><processes><process skill=\"{00000000-0000-0000-0000-00000000000C}\" "
                          "progress=\"99999999999\"/></processes></skillsystem>");
    EXPECT_EQ(system->Name(), "S2");
    EXPECT_EQ(system->Position().X, 0.0f);
    EXPECT_EQ(system->Position().Y, 0.0f);
    // One group is the real one, the other comes from the comment node, which is counted like an
    // element.
    ASSERT_EQ(system->Groups()->Count(), 2);
    TTavolinSkill* skill =
        system->FindSkillByGUID(Fw::TGUID::Create("{00000000-0000-0000-0000-00000000000C}"));
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->Interpolation(), Interp::LogarithmicInterpolation);
    EXPECT_FLOAT_EQ(skill->Value(), 2.0f);
    // Saved after a longer uptime than now: counts as long started.
    system->Leveling()->ForEachProcess([](TTavolinSkillProcess* AProcess) {
        EXPECT_TRUE(AProcess->IsStarted());
        // The present time minus 99999999999 ms would be far below zero; the start is kept at 1 or
        // above instead.
        EXPECT_GE(AProcess->StartTime, 1);
    });

    // A failed read leaves nothing of itself.
    const int groups = system->Groups()->Count();
    EXPECT_THROW(LoadText(*system, kHead + "<skillsystem><groups><group guid=\"nonsense\"/></groups></skillsystem>"),
                 Fw::Exception);
    EXPECT_THROW(LoadText(*system, kHead + "<skillsystem><groups><group><skills><skill><level>many</level></skill></skills></group></groups>"
                                           "</skillsystem>"),
                 Fw::EInvalidCast);
    // The system still has the two groups and the name of the last good load, so a failed load
    // neither adds its own groups nor clears what was there.
    EXPECT_EQ(system->Groups()->Count(), groups);
    EXPECT_EQ(system->Name(), "S2");
}

// The level-ups StartLevelingUp queues name the skill's first child as the
// destination, and skills of any depth level up: a saved system reads back
// with both, and a level-up applied after the load activates the child.
TEST(SkillSystemFile, PendingLevelUpsOfNestedSkillsReadBack) {
    TSystemPtr system = NewSystem();
    TTavolinSkill* sword = system->AddGroup()->AddSkill();
    // Raised above the default of 0, with which StartLevelingUp would pass the activation to the
    // child and queue nothing.
    sword->SetMaxLevel(1);
    sword->SetLevelingTime(100000);
    TTavolinSkill* master = sword->AddSkill();
    master->SetMaxLevel(3);
    master->SetLevelingTime(100000);
    TTavolinSkill* grandMaster = master->AddSkill();
    TTavolinSkillProcess* towardsMaster = sword->StartLevelingUp();
    ASSERT_NE(towardsMaster, nullptr);
    ASSERT_EQ(towardsMaster->Destination, master);
    TTavolinSkillProcess* ofMaster = master->StartLevelingUp();
    ASSERT_NE(ofMaster, nullptr);
    ASSERT_EQ(ofMaster->Destination, grandMaster);
    // Saved once the worker started them, they read back as running, not
    // as long elapsed.
    const auto deadline = TavolinTest::EventDeadline();
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
        // Starts each pass as true and is cleared by any process not yet started, so the loop ends
        // only when one pass finds all of them running.
        started = true;
        system->Leveling()->ForEachProcess([&](TTavolinSkillProcess* AProcess) { started &= AProcess->IsStarted(); });
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started);
    const std::string text = SaveText(*system);

    TSystemPtr copy = NewSystem();
    ASSERT_NO_THROW(LoadText(*copy, text));
    ASSERT_EQ(copy->Leveling()->ProcessCount(), 2);
    TTavolinSkill* copiedSword = copy->FindSkillByGUID(sword->GUID());
    ASSERT_NE(copiedSword, nullptr);
    // The path goes down one level at a time, since the lookup from the system does not find
    // nested skills.
    TTavolinSkill* copiedMaster = copiedSword->FindSkillByGUID(master->GUID());
    ASSERT_NE(copiedMaster, nullptr);
    TTavolinSkill* copiedGrandMaster = copiedMaster->FindSkillByGUID(grandMaster->GUID());
    ASSERT_NE(copiedGrandMaster, nullptr);
    std::vector<std::pair<TTavolinSkill*, TTavolinSkill*>> read;
    copy->Leveling()->ForEachProcess(
        [&](TTavolinSkillProcess* AProcess) { read.emplace_back(AProcess->Skill, AProcess->Destination); });
    // Compares in list order as well, so the processes must read back in the order they were
    // queued.
    EXPECT_EQ(read, (std::vector<std::pair<TTavolinSkill*, TTavolinSkill*>>{{copiedSword, copiedMaster},
                                                                            {copiedMaster, copiedGrandMaster}}));

    // Applying the read level-up hands the activation on to the child.
    copy->Leveling()->ForEachProcess([&](TTavolinSkillProcess* AProcess) {
        // The sword goes from 0 to 1, its maximum, so the activation moves to the master. The
        // master's own process is left alone.
        if (AProcess->Skill == copiedSword) copiedSword->ApplyProcess(AProcess);
    });
    EXPECT_EQ(copiedSword->Level(), 1);
    EXPECT_TRUE(copiedMaster->Activated());
}

// Texts holding the end of a CDATA section, markup, quotes and blanks
// survive a save and a load in every text the file holds.
TEST(SkillSystemFile, TextsWithCdataEndsAndMarkupRoundTrip) {
    // The three characters that close a CDATA section would end it early if written as they are.
    // The samples have them in the middle, alone, after further brackets, next to markup with
    // blanks outside, and between letters of more than one byte.
    const std::string texts[] = {"a]]>b", "]]>", "x]]]]>y", " <b>\"q\" & 'a' ]]> ", "\xC3\xA4]]>\xE2\x82\xAC"};
    TSystemPtr system = NewSystem();
    TTavolinSkillGroup* group = system->AddGroup();
    group->SetNames("en-us", texts[0]);
    group->SetNames("de-de", texts[1]);
    TTavolinSkill* skill = group->AddSkill();
    skill->SetNames("en-us", texts[2]);
    skill->SetNames("de-de", texts[3]);
    skill->SetData(Fw::TValue::FromString(texts[4]));
    TTavolinSkill* child = skill->AddSkill();
    child->SetNames("en-uk", texts[3]);

    std::string text;
    ASSERT_NO_THROW(text = SaveText(*system));
    TSystemPtr copy = NewSystem();
    ASSERT_NO_THROW(LoadText(*copy, text));
    ASSERT_EQ(copy->Groups()->Count(), 1);
    auto* g = static_cast<TTavolinSkillGroup*>(copy->Groups()->Items(0));
    EXPECT_EQ(g->GetNames("en-us"), texts[0]);
    EXPECT_EQ(g->GetNames("de-de"), texts[1]);
    TTavolinSkill* s = copy->FindSkillByGUID(skill->GUID());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetNames("en-us"), texts[2]);
    EXPECT_EQ(s->GetNames("de-de"), texts[3]);
    // This sample has no blanks at its ends, so Trim leaves it as it is and the text must match in
    // full. Blanks at the ends are tested with the names, which have to keep them.
    EXPECT_EQ(s->Data().AsString(), Fw::Trim(texts[4]));
    ASSERT_EQ(s->Skills()->Count(), 1);
    EXPECT_EQ(s->Skills()->Skills(0)->GetNames("en-uk"), texts[3]);
}

// Infinite and not-a-number values (a logarithmic skill levelled from level
// 0 computes log2(0)) are written in a form the file reads back: every
// number of the file, saved to a file and loaded into a new system, is the
// same value, and the second save writes the same text.
TEST(SkillSystemFile, NonFiniteValuesReadBackAsTheSameValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Not-a-number is unequal even to itself, so a plain comparison would fail for a value that
    // was read back correctly.
    const auto same = [](float AExpected, float AActual) {
        return std::isnan(AExpected) ? std::isnan(AActual) : AExpected == AActual;
    };
    struct Case {
        const char* Name;
        float Number;
    };
    // The largest float and the smallest denormal are finite, but they come back equal only if the
    // file holds enough digits and the reader takes such exponents.
    const Case cases[] = {{"inf", inf}, {"minus-inf", -inf}, {"nan", nan}, {"max", std::numeric_limits<float>::max()},
                          {"denormal", std::numeric_limits<float>::denorm_min()}};
    const std::string path = testing::TempDir() + "skills-nonfinite.xml";
    // Level-ups that stay pending however long the machine has been up (a
    // level-up saved before it started counts as started at boot).
    const std::int32_t kNever = std::numeric_limits<std::int32_t>::max();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSystemPtr system = NewSystem();
        TTavolinSkill* skill = system->AddGroup()->AddSkill();
        skill->SetValue(c.Number);
        skill->SetFactor(c.Number);
        // The negated number puts the opposite sign into the same file, so each case with an
        // infinity tests both.
        skill->SetPosition({c.Number, -c.Number});
        skill->SetLevelingTime(kNever);
        system->SetPosition({c.Number, 1.0f});
        // A logarithmic level-up from level 0 is pending with log2(0).
        TTavolinSkill* log = system->AddGroup()->AddSkill();
        log->SetInterpolation(Interp::LogarithmicInterpolation);
        log->SetMaxLevel(-1);
        log->SetLevelingTime(kNever);
        ASSERT_NE(log->StartLevelingUp(), nullptr);
        // Queued after the logarithmic one, so it is the second entry in the checks of the pending
        // processes. Its new value is set directly, as no formula is needed to get the number into
        // the file.
        system->Leveling()->AddProcess(new TTavolinSkillProcess(skill, nullptr, kNever, 1, c.Number));
        ASSERT_NO_THROW(system->SaveToFile(path));

        TSystemPtr copy = NewSystem();
        ASSERT_NO_THROW(copy->LoadFromFile(path));
        TTavolinSkill* s = copy->FindSkillByGUID(skill->GUID());
        ASSERT_NE(s, nullptr);
        EXPECT_PRED2(same, c.Number, s->Value());
        EXPECT_PRED2(same, c.Number, s->Factor());
        EXPECT_PRED2(same, c.Number, s->Position().X);
        EXPECT_PRED2(same, -c.Number, s->Position().Y);
        EXPECT_PRED2(same, c.Number, copy->Position().X);
        std::vector<std::pair<TTavolinSkill*, float>> pending;
        copy->Leveling()->ForEachProcess(
            [&](TTavolinSkillProcess* AProcess) { pending.emplace_back(AProcess->Skill, AProcess->NewValue); });
        // Has to stop the test on failure, because the lines below index both entries.
        ASSERT_EQ(pending.size(), 2u);
        EXPECT_EQ(pending[0].first, copy->FindSkillByGUID(log->GUID()));
        EXPECT_EQ(pending[0].second, -inf);
        EXPECT_EQ(pending[1].first, s);
        EXPECT_PRED2(same, c.Number, pending[1].second);
        // The progress moves on between the saves; everything else is equal.
        const auto withoutProgress = [](std::string AText) {
            // The searched text is 10 characters long, so at + 10 is the first character of the
            // number, which is erased up to the closing quote: progress="1500" becomes
            // progress="". The next search starts one further on, so it does not find the same
            // place again.
            for (std::size_t at = AText.find("progress=\""); at != std::string::npos;
                 at = AText.find("progress=\"", at + 1))
                AText.erase(at + 10, AText.find('"', at + 10) - (at + 10));
            return AText;
        };
        EXPECT_EQ(withoutProgress(SaveText(*copy)), withoutProgress(SaveText(*system)));
    }
    std::remove(path.c_str());
}

}  // namespace SkillSystemTestFile
