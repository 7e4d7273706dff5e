#pragma once
// The skill system: groups of skill trees (every skill can own further
// skills). A skill's value follows its level through one of four
// interpolations; leveling up takes time and is carried out by a worker
// thread that hands every finished level-up to the main thread. A skill at
// its maximum level hands its activation on to its first child.
//
// Skill times are 64-bit milliseconds of the process clock. The skill
// objects have no locks: only the main thread changes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/math/Types.h"
#include "framework/rtl/Generics.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Value.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"

namespace Tavolin {

class TKw_XmlElement;
class TTavolinSkillSystem;
class TTavolinSkillGroup;
class TTavolinSkill;

enum class TTavolinSkillLevelInterpolation : std::uint8_t {
    LinearInterpolation, LogarithmicInterpolation, ExponentialInterpolation, ExponentialMinus1Interpolation
};

class TTavolinCustomSkillCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinCustomSkillCollection, Fw::TOwnedCollection)
public:
    TTavolinCustomSkillCollection(Fw::TPersistent* AOwner, Fw::TClass AItemClass)
        : Fw::TOwnedCollection(AOwner, AItemClass) {}
    virtual TTavolinSkillSystem* SkillSystem() const = 0;
    // Appends one new item per child node of AElement (not cleared first).
    virtual void FromXml(TKw_XmlElement* AElement);
    // The element ATagName under AParent with one element per item.
    virtual TKw_XmlElement* ToXml(const std::string& ATagName, TKw_XmlElement* AParent);
};

class TTavolinSkillGroupCollection : public TTavolinCustomSkillCollection {
    FW_CLASS(TTavolinSkillGroupCollection, TTavolinCustomSkillCollection)
public:
    explicit TTavolinSkillGroupCollection(TTavolinSkillSystem* ASystem);
    TTavolinSkillSystem* SkillSystem() const override { return FSystem; }

private:
    TTavolinSkillSystem* FSystem;
};

class TTavolinSkillCollection : public TTavolinCustomSkillCollection {
    FW_CLASS(TTavolinSkillCollection, TTavolinCustomSkillCollection)
public:
    explicit TTavolinSkillCollection(TTavolinSkillGroup* AGroup);
    TTavolinSkillGroup* Group() const { return FGroup; }
    TTavolinSkillSystem* SkillSystem() const override;
    TTavolinSkill* Skills(int AIndex) const;

private:
    TTavolinSkillGroup* FGroup;
};

class TTavolinCustomSkillEntity : public Fw::TCollectionItem {
    FW_CLASS(TTavolinCustomSkillEntity, Fw::TCollectionItem)
public:
    explicit TTavolinCustomSkillEntity(Fw::TCollection* ACollection);
    ~TTavolinCustomSkillEntity() override;

    const Fw::TGUID& GUID() const { return FGUID; }
    void SetGUID(const Fw::TGUID& AValue) { FGUID = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    TTavolinLanguageMap* NameMap() const { return FNameMap.get(); }
    std::int32_t Icon() const { return FIcon; }
    void SetIcon(std::int32_t AValue) { FIcon = AValue; }
    Fw::TPointF Position() const { return FPosition; }
    void SetPosition(const Fw::TPointF& AValue) { FPosition = AValue; }

    // The name in the system's current language ("" when missing).
    virtual std::string GetName() const;
    virtual void SetName(const std::string& AValue);
    std::string Name() const { return GetName(); }
    // The name in a language ("" when missing); setting "" removes it.
    virtual std::string GetNames(const std::string& ACode) const;
    virtual void SetNames(const std::string& ACode, const std::string& AValue);
    virtual TTavolinSkillSystem* GetSkillSystem() const;
    TTavolinSkillSystem* SkillSystem() const { return GetSkillSystem(); }
    // The display name stays the class name; setting it keeps nothing.
    void SetDisplayName(const std::string&) override {}

    virtual void ReadChildXml(TKw_XmlElement* AElement);
    virtual std::string GetIdentifier() const = 0;
    virtual void FromXml(TKw_XmlElement* AElement);
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);

    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

protected:
    // Writes the entity's own part into AElement.
    virtual void WriteXml(TKw_XmlElement* AElement);

private:
    Fw::TGUID FGUID;
    bool FEnabled = true;
    std::unique_ptr<TTavolinLanguageMap> FNameMap;
    std::int32_t FIcon = -1;
    Fw::TPointF FPosition{0.0f, 0.0f};
};

class TTavolinSkillGroup : public TTavolinCustomSkillEntity {
    FW_CLASS(TTavolinSkillGroup, TTavolinCustomSkillEntity)
public:
    explicit TTavolinSkillGroup(Fw::TCollection* ACollection);
    ~TTavolinSkillGroup() override;
    // Names the entity "<prefix>-<0..9999>" in the current language.
    void AfterConstruction() override;

    TTavolinSkillCollection* Skills() const { return FSkills.get(); }
    void SetSkills(TTavolinSkillCollection* AValue) { FSkills->Assign(AValue); }
    std::string GetIdentifier() const override { return "group"; }

    virtual TTavolinSkill* AddSkill();
    // The first skill whose Name (current language) equals AName.
    virtual TTavolinSkill* FindSkillByName(const std::string& AName) const;
    virtual TTavolinSkill* FindSkillByGUID(const Fw::TGUID& AGUID) const;
    // Creates the map when null; adds or replaces every activated skill of
    // Skills keyed by its Name (its GUID text when the name is empty).
    virtual Fw::TDictionary<std::string, TTavolinSkill*>* GetActivatedSkills(
        Fw::TDictionary<std::string, TTavolinSkill*>* AMap) const;

    void ReadChildXml(TKw_XmlElement* AElement) override;
    void Assign(Fw::TPersistent* ASource) override;
    void BeforeDestruction() override;
    static void RegisterClass();

protected:
    void WriteXml(TKw_XmlElement* AElement) override;
    virtual const char* NamePrefix() const { return "Group"; }
    // "<prefix>-<random 0..9999>".
    std::string RandomName() const;

private:
    std::unique_ptr<TTavolinSkillCollection> FSkills;
};

class TTavolinSkillProcess;

class TTavolinSkill : public TTavolinSkillGroup {
    FW_CLASS(TTavolinSkill, TTavolinSkillGroup)
public:
    explicit TTavolinSkill(Fw::TCollection* ACollection);
    // Pending level-ups of the skill are withdrawn, and it stops being
    // their destination.
    void BeforeDestruction() override;
    std::string GetIdentifier() const override { return "skill"; }

    bool Activated() const { return FActivated; }
    void SetActivated(bool AValue) { FActivated = AValue; }
    float Value() const { return FValue; }
    void SetValue(float AValue) { FValue = AValue; }
    float Factor() const { return FFactor; }
    void SetFactor(float AValue) { FFactor = AValue; }
    TTavolinSkillLevelInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TTavolinSkillLevelInterpolation AValue) { FInterpolation = AValue; }
    std::int32_t Level() const { return FLevel; }
    void SetLevel(std::int32_t AValue) { FLevel = AValue; }
    std::int32_t MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(std::int32_t AValue) { FMaxLevel = AValue; }
    std::int32_t LevelingTime() const { return FLevelingTime; }
    void SetLevelingTime(std::int32_t AValue) { FLevelingTime = AValue; }
    const Fw::TValue& Data() const { return FData; }
    void SetData(const Fw::TValue& AValue) { FData = AValue; }

    // The group or skill owning this skill's collection.
    virtual TTavolinSkillGroup* GetGroup() const;
    TTavolinSkillGroup* Group() const { return GetGroup(); }
    bool CanActivateDestination(const TTavolinSkill* ADestination) const;
    // Sets value and level; hands the activation on when the maximum level
    // is reached and the destination is enabled. Whether it did.
    virtual bool ActivateDestination(std::int32_t ALevel, float AValue, TTavolinSkill* ADestination);
    virtual void ApplyProcess(TTavolinSkillProcess* AProcess);
    // The value at a level; log of 0 and overflowing exponents give
    // infinities.
    virtual float ComputeLevelValue(std::int32_t ALevel, float AValue, float AFactor) const;
    // With the first child skill as destination.
    virtual TTavolinSkillProcess* StartLevelingUp();
    // The queued level-up, or null when the activation was handed on at once.
    virtual TTavolinSkillProcess* StartLevelingUp(TTavolinSkill* ADestination);

    void ReadChildXml(TKw_XmlElement* AElement) override;
    void Assign(Fw::TPersistent* ASource) override;
    static void RegisterClass();

protected:
    void WriteXml(TKw_XmlElement* AElement) override;
    const char* NamePrefix() const override { return "Skill"; }

private:
    bool FActivated = false;
    float FValue = 1.0f;
    float FFactor = 1.0f;
    TTavolinSkillLevelInterpolation FInterpolation = TTavolinSkillLevelInterpolation::LinearInterpolation;
    std::int32_t FLevel = 0;
    std::int32_t FMaxLevel = 0;
    std::int32_t FLevelingTime = 1000;
    Fw::TValue FData;
};

// One pending level-up.
class TTavolinSkillProcess {
public:
    TTavolinSkillProcess(TTavolinSkill* ASkill, TTavolinSkill* ADestination, std::int32_t ATotalTime,
                         std::int32_t AToLevel, float ANewValue)
        : Skill(ASkill), Destination(ADestination), ToLevel(AToLevel), NewValue(ANewValue), TotalTime(ATotalTime) {}
    virtual ~TTavolinSkillProcess() = default;

    bool IsStarted() const { return StartTime > 0; }
    bool IsElapsed() const;
    // Sets StartTime to now unless it is set.
    virtual void Start();
    virtual void FromXml(TTavolinSkillSystem* ASystem, TKw_XmlElement* AElement);
    virtual TKw_XmlElement* ToXml(TKw_XmlElement* AParent);

    TTavolinSkill* Skill;
    TTavolinSkill* Destination;
    std::int32_t ToLevel;
    float NewValue;
    std::int64_t StartTime = 0;
    std::int32_t TotalTime;
};

class TTavolinSkillProcessThread : public Fw::TThread {
public:
    explicit TTavolinSkillProcessThread(bool ACreateSuspended);
    ~TTavolinSkillProcessThread() override;

    virtual void AddProcess(TTavolinSkillProcess* AProcess);
    // Frees every pending process.
    virtual void ClearProcesses();
    // Withdraws the pending level-ups of ASkill and clears it as their
    // destination.
    void Withdraw(const TTavolinSkill* ASkill);
    // The pending processes in list order, under the list's lock.
    template <typename F>
    void ForEachProcess(F AProc) {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& process : FProcesses) AProc(process.get());
    }
    int ProcessCount();
    // Whether the main thread is running one of its hand-overs (ApplyProcess
    // of a finished level-up), for which the worker waits.
    bool InHandOver() const { return FInHandOver.load(); }
    // Ends the worker without waiting for it, for a system freed from inside
    // a hand-over: the worker hands nothing more over, frees the level-ups
    // it still holds and then itself.
    void Abandon();

protected:
    void Execute() override;
    void TerminatedSet() override;
    // Frees a process leaving the list.
    virtual void DoProcessNotify(TTavolinSkillProcess* AProcess);

private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TTavolinSkillProcess>> FProcesses;
    // Finished level-ups waiting for the main thread.
    std::vector<TTavolinSkillProcess*> FHandingOver;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FInHandOver{false};
    std::atomic<bool> FAbandoned{false};
};

class TTavolinSkillSystem : public Fw::TComponent {
    FW_CLASS(TTavolinSkillSystem, Fw::TComponent)
public:
    explicit TTavolinSkillSystem(Fw::TComponent* AOwner);
    ~TTavolinSkillSystem() override;
    // Ends the worker (serving its hand-overs), then frees the groups. Freed
    // from inside a hand-over, it leaves the worker to end on its own.
    void BeforeDestruction() override;

    std::int32_t Language() const { return FLanguage; }
    void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
    TTavolinSkillGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(TTavolinSkillGroupCollection* AValue) { FGroups->Assign(AValue); }
    Fw::TPointF Position() const { return FPosition; }
    void SetPosition(const Fw::TPointF& AValue) { FPosition = AValue; }
    TTavolinSkillProcessThread* Leveling() const { return FLeveling; }

    virtual void SaveToStream(Fw::TStream* AStream);
    // Writes a temporary file beside the target, then renames it.
    virtual void SaveToFile(const std::string& AFileName);
    virtual void LoadFromStream(Fw::TStream* AStream);
    // A missing file does nothing.
    virtual void LoadFromFile(const std::string& AFileName);
    virtual std::string GetCurrentLanguageId() const;
    virtual TTavolinSkillGroup* AddGroup();
    // Takes the group out without destroying it (the caller owns it); the
    // pending level-ups of its skills are withdrawn.
    virtual void RemoveGroup(TTavolinSkillGroup* AGroup);
    // Skills directly in a group only.
    virtual TTavolinSkill* FindSkillByGUID(const Fw::TGUID& AGUID) const;

    // A field emptied when the component is freed (an asset's); null: none.
    void SetFreeWatch(TTavolinSkillSystem** AField) { FFreeWatch = AField; }

    static void RegisterClass();

private:
    void StopLeveling();

    std::int32_t FLanguage = 0;
    std::unique_ptr<TTavolinSkillGroupCollection> FGroups;
    Fw::TPointF FPosition{0.0f, 0.0f};
    TTavolinSkillProcessThread* FLeveling = nullptr;
    TTavolinSkillSystem** FFreeWatch = nullptr;
};

// "x;y" in the en-US number format.
std::string SkillPointToText(const Fw::TPointF& APoint);
// Two parts give x and y (a part that is no number gives 0); any other
// number of parts gives (0, 0).
Fw::TPointF SkillTextToPoint(const std::string& AText);

namespace UtilsSkillSystem {
void Initialize();
void Finalize();
}  // namespace UtilsSkillSystem

}  // namespace Tavolin
