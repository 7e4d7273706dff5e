#pragma once
// The audio library's effect processors: one per DSP type beyond the mixer,
// the oscillator, the low- and high-pass filters and the fader. Internal to
// the library (never exported).
//
// A processor runs a block of interleaved stereo frames in place at 48000 Hz.
// It reads the DSP's parameter values once at the start of every block and
// writes back the values it reports (an envelope, a dominant frequency). The
// system lock is held by the caller around every call, so parameters,
// data and processing never race. A processor is made ready for its values
// on the caller's thread (Prepare: its lines and tables sized), so that
// running it, clearing it or taking on another's state never allocates: the
// thread that mixes only runs what is ready.

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "platform/audio/fmod.h"

namespace TavolinAudio {

constexpr int kEffectRate = 48000;
constexpr int kTransceiverChannels = 32;

// The effect processors' figures in double precision: pi, the rate, and a
// length in milliseconds as samples at that rate.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kEffectRate;
inline double Ms(double ms) { return ms * kRate / 1000.0; }

// Values too small to hear are cut to 0 in feedback paths, so decaying
// tails never reach the slow subnormal range.
inline float Flush(float x) { return std::abs(x) < 1e-25f ? 0.0f : x; }

inline float DbToGain(double db) { return db <= -80.0 ? 0.0f : float(std::pow(10.0, db / 20.0)); }

// A stereo bus written during one mix block and read during the next, so a
// sender and its receiver meet with one block of delay whatever order the
// channels are mixed in.
struct EffectBus {
    std::vector<float> write, read;
    int writeFrames = 0, readFrames = 0;
    // Both sides sized for a block (on the caller's thread, as the bus's
    // return or first transceiver is made); an unprepared bus takes nothing.
    void Prepare();
    void Add(const float* block, int frames, float gain);
    void Swap();
};

// What the effects of one system share: the send/return buses by return id
// and the transceiver channels. Used under the system's lock only.
//
// A return's bus belongs to the return's processor and to the list: the
// processor only lets go of its share as it goes, and the caller's thread
// drops a bus nobody else holds (Sweep). A send names a return by id and
// finds nothing once it is gone.
struct EffectShared {
    int nextReturnId = 0;
    std::vector<std::pair<int, std::shared_ptr<EffectBus>>> returns;
    EffectBus transceivers[kTransceiverChannels];
    // A new return's bus under the next id.
    std::shared_ptr<EffectBus> AddReturn(int& id);
    // The bus of a return id, null for none.
    EffectBus* Return(int id);
    // Called by the mixer before the channels of a block.
    void BeginBlock();
    // On the caller's thread: the buses of returns that have gone.
    void Sweep();
};

class Effect {
public:
    virtual ~Effect() = default;
    // One block of stereo frames in place; values are the DSP's parameters.
    virtual void Process(float* block, int frames, double* values) = 0;
    virtual void Reset() {}
    // Data parameters: 31 where the type has none at that index.
    virtual FMOD_RESULT SetData(int index, const void* data, unsigned int length);
    virtual FMOD_RESULT GetData(int index, void** data, unsigned int* length);
    // A copy of the processor as it stands (its lines, filters and phases),
    // or null for one that reaches what other processors share.
    virtual std::unique_ptr<Effect> Clone() const { return nullptr; }
    // Sizes what it keeps for these values (on the caller's thread); a
    // processor keeps what it holds where it can.
    virtual void Prepare(const double* values) { (void)values; }
    // Whether Prepare would size anything for these values: then a caller
    // makes a processor of the type ready for them away from the lock and
    // puts it in this one's place. Allocates nothing.
    virtual bool Outgrows(const double* values) const {
        (void)values;
        return false;
    }
    // Takes on, in the room its own Prepare made, what the processor of its
    // type it replaces holds, as that one's Prepare would have kept it
    // (nothing where Prepare starts afresh). Allocates nothing.
    virtual void Inherit(const Effect& older) { (void)older; }
    // Takes on the state of another processor of its type (false where it
    // cannot); prepared alike, this allocates nothing.
    virtual bool Assign(const Effect& other) {
        (void)other;
        return false;
    }
    // What it holds scaled as if what it was given had been, per side, and
    // `both` for what it holds of the two sides mixed.
    virtual void Scale(float left, float right, float both) {
        (void)left;
        (void)right;
        (void)both;
    }
    // Whether what it holds goes with it to another place (a meter measures
    // only what it is given there).
    virtual bool Carries() const { return true; }
    // What a frame costs, roughly, against a plain filter's 1.
    virtual int Cost() const { return 1; }
    // How many frames a cleared processor takes, given a sound that comes in
    // from silence, before what it gives is formed (its lines filled, its
    // detectors settled); 0 for one whose output follows its input at once.
    virtual int Settle(const double* values) const {
        (void)values;
        return 0;
    }
    // How many frames back what it gives still depends on what it was given
    // (run over that much of a sound, it gives nearly what it would after all
    // of it): as long as it takes to settle, and where what it gives feeds
    // back on itself or dies away (an echo's repeats, a reverb's tail), as
    // long as that takes to build up or fall well below what it gives.
    virtual int Memory(const double* values) const { return Settle(values); }
    // Goes on over `frames` of silence at a cost that does not grow with
    // them, as running them would leave it (a line moved on, its repeats
    // fallen), or with `roughly`, about as loud as that leaves it (a tail
    // fallen by its decay); false where it cannot, and it is run over them.
    virtual bool Silence(const double* values, int frames, bool roughly) {
        (void)values;
        (void)frames;
        (void)roughly;
        return false;
    }
};

// A processor whose whole state is its own: copied as it is.
template <class T>
class OwnEffect : public Effect {
public:
    std::unique_ptr<Effect> Clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
    bool Assign(const Effect& other) override {
        if (typeid(other) != typeid(T)) return false;
        static_cast<T&>(*this) = static_cast<const T&>(other);
        return true;
    }
};

// The processor of a DSP type, or null for the types the library runs itself.
// The shared state outlives every processor made with it.
std::unique_ptr<Effect> MakeEffect(int type, EffectShared* shared, double* values);

// The kind of a data parameter by its name (the data types of
// FMOD_DSP_GetDataParameterIndex): overall gain -1, 3D attributes -2, side
// chain -3, spectrum -4, anything else 0.
int DataParameterType(const char* name);

// Factories of the processor families (one file each).
std::unique_ptr<Effect> MakeDynamicsEffect(int type, double* values);
std::unique_ptr<Effect> MakeReverbEffect(int type, double* values);

// The bytes of delay lines sized on the calling thread so far: a caller can
// tell whether lines were sized while it held something (never on the
// thread that mixes, which sizes nothing).
long long LineBytesSizedHere();

// A delay line of stereo frames with fractional reads.
struct StereoDelay {
    std::vector<float> buffer;  // interleaved
    int size = 0, pos = 0;
    void Resize(int frames);
    // At least `frames` long, keeping the frames it holds in their order.
    void Grow(int frames);
    // What Grow would have made of a shorter line, in this one (fresh and
    // silent, at least as long): no allocation.
    void TakeFrom(const StereoDelay& shorter);
    void Clear();
    void Scale(float left, float right);
    // As `frames` pushes of silence leave it.
    void PushSilence(int frames);
    inline void Push(float l, float r) {
        buffer[2 * size_t(pos)] = l;
        buffer[2 * size_t(pos) + 1] = r;
        if (++pos == size) pos = 0;
    }
    // The sample written `delay` frames before the last push (delay >= 1).
    inline float Tap(int c, double delay) const {
        const int whole = int(delay);
        const double frac = delay - whole;
        int i = pos - whole;
        while (i < 0) i += size;
        int j = i - 1;
        if (j < 0) j += size;
        const float a = buffer[2 * size_t(i) + size_t(c)], b = buffer[2 * size_t(j) + size_t(c)];
        return float(a + (b - a) * frac);
    }
};

// The SFX reverb of the system's instances: the 12 reverb properties and a dry
// level, wet output only when dry is -80 dB.
std::unique_ptr<Effect> MakeSfxReverb();
constexpr int kSfxReverbParams = 13;

// The system's reverb: instances 0 to 3 of the SFX reverb, each fed by the
// channels' wet levels and heard wet only. Instance 0 also takes the 3D
// reverb zones: each weighs 1 inside its minimum distance from the listener,
// 0 beyond its maximum and linearly in between; the zones' properties
// (averaged by weight) replace the instance's own by the sum of the weights
// (at most 1). Wet levels blend as gains, the other properties linearly.
struct ReverbZone {
    FMOD_VECTOR position{0, 0, 0};
    float minDistance = 0, maxDistance = 0;
    FMOD_REVERB_PROPERTIES properties{};
    bool active = true;
};

// The properties of a reverb that is off: the SFX reverb's defaults at a wet
// level of -80 dB.
FMOD_REVERB_PROPERTIES ReverbOff();
// 31 for a property outside the SFX reverb's range, 29 for NaN.
FMOD_RESULT CheckReverbProperties(const FMOD_REVERB_PROPERTIES& p);
// The weight of a zone at the listener's position.
float ZoneWeight(const ReverbZone& zone, const FMOD_VECTOR& listener);

class SystemReverb {
public:
    static constexpr int kInstances = 4;
    SystemReverb();
    // Makes the instances' processors (on the caller's thread, once
    // properties or zones are set).
    void Prepare();
    FMOD_REVERB_PROPERTIES properties[kInstances];
    // Works out this block's properties and clears the inputs.
    void BeginBlock(int frames, const ReverbZone* zones, int zoneCount, const FMOD_VECTOR& listener);
    // Whether any instance is heard in this block.
    bool Audible() const { return FAnyAudible; }
    inline void Send(int frame, float l, float r, const float* wet) {
        for (int k = 0; k < kInstances; ++k)
            if (FAudible[k] && wet[k] > 0) {
                FInput[k][2 * size_t(frame)] += l * wet[k];
                FInput[k][2 * size_t(frame) + 1] += r * wet[k];
            }
    }
    // Adds the instances' wet output.
    void Render(float* out, int frames);
    // The properties instance k used in the last block.
    const FMOD_REVERB_PROPERTIES& Effective(int k) const { return FEffective[k]; }

private:
    std::unique_ptr<Effect> FReverbs[kInstances];
    double FValues[kInstances][kSfxReverbParams] = {};
    FMOD_REVERB_PROPERTIES FEffective[kInstances];
    std::vector<float> FInput[kInstances];
    bool FAudible[kInstances] = {}, FAnyAudible = false;
};

// In-place complex FFT of a power-of-two size (sign -1 forward, +1 inverse,
// unscaled).
class FFT {
public:
    void Prepare(int size);
    int Size() const { return FSize; }
    void Run(std::complex<float>* data, bool inverse) const;

private:
    int FSize = 0;
    std::vector<std::complex<float>> FTwiddles;
    std::vector<int> FReverse;
};

// Biquad sections in direct form I, two channels.
struct BiquadSection {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    inline float Run(int c, double x) {
        const double y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
        x2[c] = x1[c];
        x1[c] = x;
        y2[c] = y1[c];
        y1[c] = y;
        return float(y);
    }
    void Clear() { *this = BiquadSection{b0, b1, b2, a1, a2}; }
    void Scale(float left, float right) {
        const double g[2] = {left, right};
        for (int c = 0; c < 2; ++c) x1[c] *= g[c], x2[c] *= g[c], y1[c] *= g[c], y2[c] *= g[c];
    }
};

enum class BiquadKind { LowPass, HighPass, LowShelf, HighShelf, Peaking, BandPass, Notch, AllPass };
// Designs a section from the audio cookbook formulas (gain in dB for the
// shelves and the peaking filter).
void DesignSection(BiquadSection& s, BiquadKind kind, double frequency, double q, double gainDb);
// The first-order low- or high-pass (b2 = a2 = 0) by the bilinear transform.
void DesignFirstOrder(BiquadSection& s, bool highPass, double frequency);

}  // namespace TavolinAudio
