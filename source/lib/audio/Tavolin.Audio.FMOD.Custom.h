/*
 * Gives the audio wrappers a common holder for a library handle, and the plain records they pass
 * in and out. Both interface queries go through virtual getters, so a derived wrapper changes an
 * answer by overriding the getter and leaves the forwarding alone. The ownership flag is only
 * stored here; acting on it is the job of the derived destructor. The records carry values between
 * caller and library, and their numbers start at zero.
 */
#pragma once
// The base of the audio library's object wrappers and the records several
// wrappers share.

#include <cstdint>
#include <vector>

#include "framework/math/Types3D.h"
#include "framework/rtl/Interfaces.h"

namespace Tavolin::Audio::FMOD {

// Virtual inheritance keeps a single base object when a wrapper reaches this interface by more
// than one path.
class ITavolinFMODInterface : public virtual Fw::IInterface {
public:
    virtual void* InternalHandle() const = 0;
    virtual void* SystemObject() const = 0;
};

// Holds one library handle. A wrapper made around a handle a query returned
// does not own it; only the wrapper that created its object releases it.
class TTavolinFMODObject : public Fw::TInterfacedObject, public virtual ITavolinFMODInterface {
public:
    explicit TTavolinFMODObject(void* AHandle, bool AOwnsHandle = false)
        : FHandle(AHandle), FOwnsHandle(AOwnsHandle) {}

    void* InternalHandle() const override { return GetInternalHandle(); }
    void* SystemObject() const override { return GetSystemObject(); }

    virtual void* GetInternalHandle() const { return FHandle; }
    // Null means the wrapper has no system to name; a wrapper that can ask the library overrides
    // this.
    virtual void* GetSystemObject() const { return nullptr; }
    bool OwnsHandle() const { return FOwnsHandle; }

protected:
    // Runs after the derived destructor, which therefore still finds the handle in place when it
    // has to release it.
    ~TTavolinFMODObject() override { FHandle = nullptr; }

    void* FHandle = nullptr;
    bool FOwnsHandle = false;
};

struct TTavolinFMODLoopPoints {
    std::uint32_t LoopStart = 0, LoopStartType = 0, LoopEnd = 0, LoopEndType = 0;
};

struct TTavolinFMODMixMatrix {
    // Room for 16 levels, for example 4 outputs by 4 inputs.
    float Matrix[16] = {};
    std::int32_t OutChannels = 0, InChannels = 0, InChannel_Hop = 0;
};

struct TTavolinFMODMixLevelsOutput {
    float FrontLeft = 0, FrontRight = 0, Center = 0, LFE = 0, SurroundLeft = 0, SurroundRight = 0, BackLeft = 0,
          BackRight = 0;
};

struct TTavolinFMOD3DMinMaxDistance {
    float Min = 0, Max = 0;
};

struct TTavolinFMOD3DAttributes {
    Fw::TPoint3D Pos{}, Velocity{}, Alt_Pan_Pos{};
};

struct TTavolinFMOD3DCustomRolloff {
    std::vector<Fw::TPoint3D> Points;
    std::int32_t NumPoints = 0;
};

struct TTavolinFMOD3DConeSettings {
    float InsideConeAngle = 0, OutsideConeAngle = 0, OutsideVolume = 0;
};

struct TTavolinFMOD3DOcclusion {
    float DirectOcclusion = 0, ReverbOcclusion = 0;
};

struct TTavolinFMOD3DDistanceFilter {
    std::int32_t Custom = 0;
    float CustomLevel = 0, CenterFreq = 0;
};

struct TTavolinFMODDelay {
    std::uint64_t DSPClock_Start = 0, DSPClock_End = 0;
    std::int32_t StopChannels = 0;
};

struct TTavolinFMODFadePoints {
    std::uint32_t NumPoints = 0;
    std::vector<std::uint64_t> Point_DSPClock;
    std::vector<float> Point_Volume;
};

}  // namespace Tavolin::Audio::FMOD
