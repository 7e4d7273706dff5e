// The effect processors that need long memories: the SFX reverb (also the
// system's reverb instances), the convolution reverb and the pitch shifter.

#include <algorithm>
#include <cstring>

#include "platform/audio/DSPEffects.h"

namespace TavolinAudio {

namespace {

// A mono delay line of whole samples.
struct Line {
    std::vector<float> data;
    int pos = 0;
    void Resize(int n) {
        data.assign(size_t(std::max(n, 1)), 0.0f);
        pos = 0;
    }
    void Clear() { std::fill(data.begin(), data.end(), 0.0f), pos = 0; }
    void Scale(float g) {
        for (float& x : data) x *= g;
    }
    // The sample written `delay` samples ago (1 .. size).
    inline float Read(int delay) const {
        int i = pos - delay;
        if (i < 0) i += int(data.size());
        return data[size_t(i)];
    }
    inline void Write(float x) {
        data[size_t(pos)] = x;
        if (++pos == int(data.size())) pos = 0;
    }
};

// ---------------------------------------------------------------- SFX reverb

// Early reflections from taps of a pre-delay line starting EARLYDELAY ms
// after the input; the late reverberation LATEDELAY ms after them, through
// four all-pass diffusers (DIFFUSION) into a feedback delay network of eight
// lines (lengths scaled by DENSITY) mixed by an orthogonal Hadamard matrix.
// Each line loses 60 dB per DECAYTIME at low frequencies and per
// DECAYTIME x HFDECAYRATIO % at HFREFERENCE Hz (a one-pole low-pass in the
// loop). The wet sound, EARLYLATEMIX % late, passes a low shelf
// (LOWSHELFFREQUENCY, LOWSHELFGAIN) and a HIGHCUT low-pass, at WETLEVEL dB
// beside the input at DRYLEVEL dB.
class SfxReverb : public OwnEffect<SfxReverb> {
public:
    static constexpr int kLines = 8;
    static constexpr double kLineMs[kLines] = {29.7, 37.1, 41.1, 43.7, 53.9, 59.3, 67.1, 73.3};
    static constexpr double kDiffuserMs[4] = {4.77, 3.59, 12.73, 9.31};
    static constexpr double kTapMs[6] = {0, 3.1, 7.3, 11.9, 17.3, 23.1};

    SfxReverb() {
        FPre.Resize(2 * (int(Ms(300 + 100 + 30)) + 8));
        for (int i = 0; i < kLines; ++i) FLines[i].Resize(int(Ms(kLineMs[i])) + 2);
        for (int i = 0; i < 4; ++i) FDiffusers[i].Resize(int(Ms(kDiffuserMs[i])) + 2);
    }
    void Reset() override {
        FPre.Clear();
        for (auto& l : FLines) l.Clear();
        for (auto& d : FDiffusers) d.Clear();
        for (auto& d : FDamp) d = 0;
        FShelf.Clear();
        FHighCut.Clear();
    }
    // The pre-delay line holds both sides (left at even places); the rest
    // runs on their mix.
    void Scale(float left, float right, float both) override {
        for (size_t i = 0; i + 1 < FPre.data.size(); i += 2) FPre.data[i] *= left, FPre.data[i + 1] *= right;
        for (auto& l : FLines) l.Scale(both);
        for (auto& d : FDiffusers) d.Scale(both);
        for (auto& d : FDamp) d *= both;
        FShelf.Scale(left, right);
        FHighCut.Scale(left, right);
    }
    int Cost() const override { return 24; }
    // The first pass through the diffusers and the longest line of the late part.
    int Settle(const double* v) const override {
        double diffusers = 0;
        for (const double ms : kDiffuserMs) diffusers += ms;
        return int(Ms(std::max(v[1], 0.0) + std::max(v[2], 0.0) + diffusers + kLineMs[kLines - 1])) + 1;
    }
    // And until its tail has fallen by 20 dB (a third of its decay time).
    int Memory(const double* v) const override { return Settle(v) + int(Ms(std::max(v[0], 1.0) / 3)); }
    // Roughly: all it holds fallen as its decay time says over the silence.
    bool Silence(const double* v, int frames, bool roughly) override {
        if (!roughly) return false;
        const double fall = std::pow(10.0, -3.0 * frames / (kRate * std::max(v[0], 1.0) / 1000.0));
        if (fall < 1e-6) Reset();
        else Scale(float(fall), float(fall), float(fall));
        return true;
    }
    void Design(const double* v) {
        std::copy(v, v + 10, FDesigned);
        const double decay = std::max(v[0], 1.0) / 1000.0, hfRatio = std::clamp(v[4] / 100.0, 0.01, 1.0);
        const double density = 0.6 + 0.4 * std::clamp(v[6], 0.0, 100.0) / 100.0;
        const double c = std::cos(2 * kPi * std::clamp(v[3], 1.0, kRate * 0.49) / kRate);
        for (int i = 0; i < kLines; ++i) {
            FLength[i] = std::max(2, int(Ms(kLineMs[i]) * density));
            const double seconds = FLength[i] / kRate;
            FGain[i] = std::pow(10.0, -3.0 * seconds / decay);
            // The one-pole whose gain at the reference frequency is the
            // ratio of the two decays' losses.
            const double ratio = std::pow(10.0, -3.0 * seconds / (decay * hfRatio)) / FGain[i];
            const double r2 = ratio * ratio;
            if (r2 >= 0.999999) {
                FPole[i] = 0;
            } else {
                const double p = 1 - r2 * c, q = 1 - r2;
                FPole[i] = std::clamp((p - std::sqrt(std::max(p * p - q * q, 0.0))) / q, 0.0, 0.999);
            }
        }
        FDiffusion = 0.7 * std::clamp(v[5], 0.0, 100.0) / 100.0;
        for (int i = 0; i < 6; ++i) FTaps[i] = int(std::round(Ms(kTapMs[i] * density)));
        DesignSection(FShelf, BiquadKind::LowShelf, v[7], M_SQRT1_2, v[8]);
        DesignSection(FHighCut, BiquadKind::LowPass, v[9], M_SQRT1_2, 0);
        FHighCutOpen = v[9] >= 20000;
    }
    void Process(float* block, int frames, double* v) override {
        if (!std::equal(v, v + 10, FDesigned)) Design(v);
        const int early = std::max(1, int(std::round(Ms(v[1]))));
        const int late = early + int(std::round(Ms(v[2])));
        const float lateShare = float(std::clamp(v[10], 0.0, 100.0) / 100.0);
        const float wet = DbToGain(v[11]), dry = DbToGain(v[12]);
        const float earlyGain = (1 - lateShare) * 0.5f, lateGain = lateShare * 0.5f;
        const float g = float(FDiffusion);
        for (int n = 0; n < frames; ++n) {
            float* f = block + 2 * n;
            const float inL = f[0], inR = f[1];
            // Early reflections: taps alternating between the sides.
            float eL = 0, eR = 0, tapGain = 1;
            for (int t = 0; t < 6; ++t) {
                const int at = early + FTaps[t];
                eL += FPre.Read(2 * at) * tapGain;       // the pre-delay line holds L, R pairs
                eR += FPre.Read(2 * at - 1) * tapGain;
                tapGain *= -0.8f;
            }
            float x = 0.5f * (FPre.Read(2 * late) + FPre.Read(2 * late - 1));
            FPre.Write(inL);
            FPre.Write(inR);
            for (int d = 0; d < 4; ++d) {
                const int len = int(FDiffusers[d].data.size()) - 1;
                const float delayed = FDiffusers[d].Read(len);
                const float y = -g * x + delayed;
                FDiffusers[d].Write(Flush(x + g * y));
                x = y;
            }
            // The network: read, damp, mix, write back with the input.
            float out[kLines];
            for (int i = 0; i < kLines; ++i) {
                const double y = FLines[i].Read(FLength[i]);
                FDamp[i] = Flush(float(FGain[i] * (1 - FPole[i]) * y + FPole[i] * FDamp[i]));
                out[i] = float(FDamp[i]);
            }
            float h[kLines];
            for (int i = 0; i < kLines; ++i) h[i] = out[i];
            for (int len = 1; len < kLines; len <<= 1)
                for (int i = 0; i < kLines; i += 2 * len)
                    for (int j = i; j < i + len; ++j) {
                        const float a = h[j], b = h[j + len];
                        h[j] = a + b;
                        h[j + len] = a - b;
                    }
            const float norm = 0.35355339f;  // 1 / sqrt(8)
            for (int i = 0; i < kLines; ++i) FLines[i].Write(Flush(h[i] * norm + ((i & 1) ? -x : x)));
            const float lL = out[0] + out[2] + out[4] + out[6], lR = out[1] + out[3] + out[5] + out[7];
            double wl = eL * earlyGain + lL * lateGain, wr = eR * earlyGain + lR * lateGain;
            wl = FShelf.Run(0, wl);
            wr = FShelf.Run(1, wr);
            if (!FHighCutOpen) {
                wl = FHighCut.Run(0, wl);
                wr = FHighCut.Run(1, wr);
            }
            f[0] = inL * dry + float(wl) * wet;
            f[1] = inR * dry + float(wr) * wet;
        }
    }

private:
    Line FPre, FLines[kLines], FDiffusers[4];
    int FLength[kLines] = {}, FTaps[6] = {};
    double FGain[kLines] = {}, FPole[kLines] = {}, FDamp[kLines] = {};
    double FDiffusion = 0;
    double FDesigned[10] = {-1};
    BiquadSection FShelf, FHighCut;
    bool FHighCutOpen = true;
};

// ---------------------------------------------------------------- convolution

// Convolution reverb: the impulse response given as data (a 16-bit channel
// count, 1 or 2, then 16-bit samples at 48000 Hz, interleaved) convolved with
// the input without latency: the first 64 taps directly, the rest in FFT
// partitions of 64, 512 and 4096 frames, each partition size starting where
// its own delay is covered. LINKED mixes both sides before the response (a
// stereo response then gives each side its own channel). WET and DRY in dB.
class Convolution : public OwnEffect<Convolution> {
public:
    static constexpr int kHead = 64;
    static constexpr unsigned kMaxFrames = 20u * kEffectRate;

    void Reset() override {
        for (auto& s : FStages) {
            std::fill(s.window.begin(), s.window.end(), std::complex<float>{});
            for (auto& f : s.history) std::fill(f.begin(), f.end(), std::complex<float>{});
            s.fill = 0, s.slot = 0;
        }
        std::fill(FRing.begin(), FRing.end(), std::complex<float>{});
        std::fill(std::begin(FRecentL), std::end(FRecentL), 0.0f);
        std::fill(std::begin(FRecentR), std::end(FRecentR), 0.0f);
        FRingPos = 0, FRecentPos = 0;
    }
    // Up to the response's loudest frame (past a silence it may start with).
    int Settle(const double*) const override { return FLoudestAt + 1; }
    int Cost() const override { return 16; }
    // Time-domain parts per side; the spectra of both sides together by their mean.
    void Scale(float left, float right, float both) override {
        for (auto& s : FStages) {
            for (auto& x : s.window) x = {x.real() * left, x.imag() * right};
            for (int c = 0; c < 2; ++c)
                for (auto& x : s.history[c]) x *= FStereo ? (c ? right : left) : both;
        }
        for (auto& x : FRing) x = {x.real() * left, x.imag() * right};
        for (float& x : FRecentL) x *= left;
        for (float& x : FRecentR) x *= right;
    }
    // The whole response.
    int Memory(const double*) const override { return std::max(int(FFrames), FLoudestAt + 1); }

    FMOD_RESULT SetData(int index, const void* data, unsigned int length) override {
        if (index != 0) return FMOD_ERR_UNSUPPORTED;
        if (!data || length < 4) return FMOD_ERR_INVALID_PARAM;
        std::int16_t channels = 0;
        std::memcpy(&channels, data, 2);
        if (channels < 1 || channels > 2) return FMOD_ERR_INVALID_PARAM;
        const unsigned frames = (length - 2) / (2u * unsigned(channels));
        if (frames == 0) return FMOD_ERR_INVALID_PARAM;
        if (frames > kMaxFrames) return FMOD_ERR_INVALID_PARAM;
        FBytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        std::vector<float> ir[2];
        for (int c = 0; c < channels; ++c) ir[c].resize(frames);
        const unsigned char* p = static_cast<const unsigned char*>(data) + 2;
        for (unsigned i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) {
                std::int16_t s;
                std::memcpy(&s, p + 2 * (size_t(i) * size_t(channels) + size_t(c)), 2);
                ir[c][i] = float(s) / 32768.0f;
            }
        Build(ir, channels);
        return FMOD_OK;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        if (index != 0) return FMOD_ERR_UNSUPPORTED;
        if (data) *data = FBytes.empty() ? nullptr : FBytes.data();
        if (length) *length = unsigned(FBytes.size());
        return FMOD_OK;
    }

    void Process(float* block, int frames, double* v) override {
        const float wet = DbToGain(v[1]), dry = DbToGain(v[2]);
        const bool linked = v[3] != 0;
        if (FFrames == 0) {
            for (int i = 0; i < 2 * frames; ++i) block[i] *= dry;
            return;
        }
        for (int n = 0; n < frames; ++n) {
            float* f = block + 2 * n;
            const float l = f[0], r = f[1];
            const std::complex<float> x = linked ? std::complex<float>(0.5f * (l + r), 0.5f * (l + r))
                                                 : std::complex<float>(l, r);
            // The last kHead inputs in time order at [pos + 1, pos + kHead]
            // (each written twice), against the head reversed.
            FRecentPos = (FRecentPos + 1) & (kHead - 1);
            FRecentL[FRecentPos] = FRecentL[FRecentPos + kHead] = x.real();
            FRecentR[FRecentPos] = FRecentR[FRecentPos + kHead] = x.imag();
            const float* wl = FRecentL + FRecentPos + 1;
            const float* wr = FRecentR + FRecentPos + 1;
            float accL[8] = {}, accR[8] = {};
            for (int k = 0; k < kHead; k += 8)
                for (int j = 0; j < 8; ++j) {
                    accL[j] += FHeadReversed[0][k + j] * wl[k + j];
                    accR[j] += FHeadReversed[1][k + j] * wr[k + j];
                }
            float yl = 0, yr = 0;
            for (int j = 0; j < 8; ++j) yl += accL[j], yr += accR[j];
            std::complex<float>& tail = FRing[size_t(FRingPos)];
            yl += tail.real();
            yr += tail.imag();
            tail = {};
            for (auto& s : FStages) {
                s.window[size_t(s.size + s.fill)] = x;
                if (++s.fill == s.size) RunStage(s);
            }
            if (++FRingPos == int(FRing.size())) FRingPos = 0;
            f[0] = l * dry + yl * wet;
            f[1] = r * dry + yr * wet;
        }
    }

private:
    struct Stage {
        int size = 0, start = 0, parts = 0, fill = 0, slot = 0;
        FFT fft;
        std::vector<std::complex<float>> response[2];  // parts x stride, per side
        std::vector<std::complex<float>> history[2];   // past input spectra (per side for a stereo response)
        std::vector<std::complex<float>> window, work, sum, sides;
    };

    void Build(std::vector<float>* ir, int channels) {
        FFrames = unsigned(ir[0].size());
        FLoudestAt = 0;
        float loudest = 0;
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < ir[c].size(); ++i)
                if (std::abs(ir[c][i]) > loudest) loudest = std::abs(ir[c][i]), FLoudestAt = int(i);
        FStereo = channels == 2;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < kHead; ++k) {
                const std::vector<float>& src = ir[FStereo ? c : 0];
                FHeadReversed[c][kHead - 1 - k] = size_t(k) < src.size() ? src[size_t(k)] : 0.0f;
            }
        FStages.clear();
        int start = kHead, size = kHead, ringNeed = 1;
        while (unsigned(start) < FFrames) {
            int parts = (FFrames - unsigned(start) + unsigned(size) - 1) / unsigned(size);
            if (size < 4096) parts = std::min(parts, (8 * size - start) / size);
            Stage& s = FStages.emplace_back();
            s.size = size, s.start = start, s.parts = parts;
            const int n = 2 * size;
            s.fft.Prepare(n);
            s.window.assign(size_t(n), {});
            s.work.assign(size_t(n), {});
            s.sum.assign(size_t(n), {});
            // A stereo response keeps the lower half of each spectrum (the
            // sides are real, so the rest mirrors it).
            const size_t stride = size_t(Stride(n));
            s.sides.assign(2 * stride, {});
            for (int c = 0; c < (FStereo ? 2 : 1); ++c) {
                s.response[c].assign(size_t(parts) * stride, {});
                s.history[c].assign(size_t(parts) * stride, {});
                for (int p = 0; p < parts; ++p) {
                    std::fill(s.work.begin(), s.work.end(), std::complex<float>{});
                    for (int k = 0; k < size; ++k) {
                        const size_t at = size_t(start) + size_t(p) * size_t(size) + size_t(k);
                        s.work[size_t(k)] = at < FFrames ? ir[c][at] : 0.0f;
                    }
                    s.fft.Run(s.work.data(), false);
                    for (size_t k = 0; k < stride; ++k) s.response[c][size_t(p) * stride + k] = s.work[k] / float(n);
                }
            }
            ringNeed = std::max(ringNeed, start + 2);
            start += parts * size;
            if (size < 4096 && start >= 8 * size) size *= 8;
        }
        FRing.assign(size_t(ringNeed), {});
        Reset();
    }

    int Stride(int n) const { return FStereo ? n / 2 + 1 : n; }

    void RunStage(Stage& s) {
        const int n = 2 * s.size;
        std::copy(s.window.begin(), s.window.end(), s.work.begin());
        s.fft.Run(s.work.data(), false);
        const size_t stride = size_t(Stride(n));
        if (FStereo) {
            // Two real signals in one transform: split them.
            std::complex<float>* xl = &s.history[0][size_t(s.slot) * stride];
            std::complex<float>* xr = &s.history[1][size_t(s.slot) * stride];
            for (int k = 0; k < int(stride); ++k) {
                const std::complex<float> a = s.work[size_t(k)], b = std::conj(s.work[size_t((n - k) & (n - 1))]);
                const std::complex<float> d = a - b;
                xl[k] = 0.5f * (a + b);
                xr[k] = {0.5f * d.imag(), -0.5f * d.real()};  // (a - b) / 2i
            }
        } else {
            std::copy(s.work.begin(), s.work.end(), s.history[0].begin() + std::ptrdiff_t(size_t(s.slot) * stride));
        }
        // Complex products written out on the float pairs: the compiler's
        // own complex multiply checks for infinities and does not vectorise.
        if (FStereo) {
            std::fill(s.sides.begin(), s.sides.end(), std::complex<float>{});
            float* left = reinterpret_cast<float*>(s.sides.data());
            float* right = left + 2 * stride;
            for (int p = 0; p < s.parts; ++p) {
                const int slot = (s.slot - p + s.parts) % s.parts;
                const float* h0 = reinterpret_cast<const float*>(&s.response[0][size_t(p) * stride]);
                const float* x0 = reinterpret_cast<const float*>(&s.history[0][size_t(slot) * stride]);
                const float* h1 = reinterpret_cast<const float*>(&s.response[1][size_t(p) * stride]);
                const float* x1 = reinterpret_cast<const float*>(&s.history[1][size_t(slot) * stride]);
                for (size_t k = 0; k < 2 * stride; k += 2) {
                    left[k] += h0[k] * x0[k] - h0[k + 1] * x0[k + 1];
                    left[k + 1] += h0[k] * x0[k + 1] + h0[k + 1] * x0[k];
                    right[k] += h1[k] * x1[k] - h1[k + 1] * x1[k + 1];
                    right[k + 1] += h1[k] * x1[k + 1] + h1[k + 1] * x1[k];
                }
            }
            // Both sides back into one transform: left + i right, the upper
            // half mirrored from the lower.
            for (size_t k = 0; k < stride; ++k) {
                const std::complex<float> l = s.sides[k], r = s.sides[stride + k];
                s.sum[k] = {l.real() - r.imag(), l.imag() + r.real()};
                if (k > 0 && k < stride - 1) s.sum[size_t(n) - k] = {l.real() + r.imag(), r.real() - l.imag()};
            }
        } else {
            std::fill(s.sum.begin(), s.sum.end(), std::complex<float>{});
            float* sum = reinterpret_cast<float*>(s.sum.data());
            for (int p = 0; p < s.parts; ++p) {
                const int slot = (s.slot - p + s.parts) % s.parts;
                const float* h0 = reinterpret_cast<const float*>(&s.response[0][size_t(p) * stride]);
                const float* x0 = reinterpret_cast<const float*>(&s.history[0][size_t(slot) * stride]);
                for (size_t k = 0; k < 2 * stride; k += 2) {
                    sum[k] += h0[k] * x0[k] - h0[k + 1] * x0[k + 1];
                    sum[k + 1] += h0[k] * x0[k + 1] + h0[k + 1] * x0[k];
                }
            }
        }
        s.slot = (s.slot + 1) % s.parts;
        s.fft.Run(s.sum.data(), true);
        // The last half is the convolution of this block, due from
        // start - size frames after the next one.
        const int ring = int(FRing.size());
        int at = (FRingPos + 1 + s.start - s.size) % ring;
        for (int k = 0; k < s.size; ++k) {
            FRing[size_t(at)] += s.sum[size_t(s.size + k)];
            if (++at == ring) at = 0;
        }
        std::copy(s.window.begin() + s.size, s.window.end(), s.window.begin());
        s.fill = 0;
    }

    unsigned FFrames = 0;
    int FLoudestAt = 0;  // the frame of the response's loudest sample
    bool FStereo = false;
    std::vector<unsigned char> FBytes;
    float FHeadReversed[2][kHead] = {};
    float FRecentL[2 * kHead] = {}, FRecentR[2 * kHead] = {};
    int FRecentPos = 0;
    std::vector<Stage> FStages;
    std::vector<std::complex<float>> FRing;
    int FRingPos = 0;
};

// ---------------------------------------------------------------- pitch shift

// Pitch shift: a phase vocoder over windows of the FFT size (parameter 1, a
// power of two from 256 to 4096) with an overlap of OVERLAP (data: a 32-bit
// count of 2, 4, 8, 16 or 32 windows per window length; 4 until set): every bin's measured
// frequency moves to the bin PITCH times higher and the output is added back
// under the Hann window. The output lags the input by one window.
class PitchShift : public OwnEffect<PitchShift> {
public:
    void Prepare(const double* v) override {
        const int size = SizeOf(v);
        if (size != FSize || FOverlap != FOverlapSet) Build(size);
    }
    // As it was made: every buffer silent, the first window still to fill.
    void Reset() override {
        for (auto& s : FSides)
            for (auto* v : {&s.in, &s.out, &s.accumulator, &s.lastPhase, &s.sumPhase, &s.magnitude, &s.frequency})
                std::fill(v->begin(), v->end(), 0.0f);
        if (FSize > 0) FRover = FSize - FSize / FOverlap;
    }
    void Scale(float left, float right, float) override {
        const float g[2] = {left, right};
        for (int c = 0; c < 2; ++c)
            for (auto* v : {&FSides[c].in, &FSides[c].out, &FSides[c].accumulator, &FSides[c].magnitude})
                for (float& x : *v) x *= g[c];
    }
    int Cost() const override { return 24; }
    // A window to fill and one to be added back whole.
    int Settle(const double* v) const override {
        int size = 256;
        while (size < 4096 && size < int(v[1])) size <<= 1;
        return 2 * size;
    }
    FMOD_RESULT SetData(int index, const void* data, unsigned int length) override {
        if (index != 2) return FMOD_ERR_UNSUPPORTED;
        int overlap = 0;
        if (!data || length != sizeof overlap) return FMOD_ERR_INVALID_PARAM;
        std::memcpy(&overlap, data, sizeof overlap);
        if (overlap < 2 || overlap > 32 || (overlap & (overlap - 1)) != 0) return FMOD_ERR_INVALID_PARAM;
        if (overlap != FOverlapSet && (FOverlapSet = overlap, FSize > 0)) Build(FSize);
        return FMOD_OK;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        if (index != 2) return FMOD_ERR_UNSUPPORTED;
        if (data) *data = &FOverlapSet;
        if (length) *length = sizeof FOverlapSet;
        return FMOD_OK;
    }
    void Process(float* block, int frames, double* v) override {
        // Unprepared for these values: it passes the sound on.
        if (SizeOf(v) != FSize || FOverlap != FOverlapSet) return;
        const double pitch = std::clamp(v[0], 0.5, 2.0);
        const int hop = FSize / FOverlap, latency = FSize - hop;
        for (int n = 0; n < frames; ++n) {
            for (int c = 0; c < 2; ++c) {
                Side& s = FSides[c];
                s.in[size_t(FRover)] = block[2 * n + c];
                block[2 * n + c] = s.out[size_t(FRover - latency)];
            }
            if (++FRover >= FSize) {
                FRover = latency;
                for (auto& s : FSides) Frame(s, pitch, hop);
            }
        }
    }

private:
    struct Side {
        std::vector<float> in, out, accumulator, lastPhase, sumPhase, magnitude, frequency;
    };

    static int SizeOf(const double* v) {
        int size = 256;
        while (size < 4096 && size < int(v[1])) size <<= 1;
        return size;
    }
    void Build(int size) {
        FSize = size;
        FOverlap = FOverlapSet;
        FTransform.Prepare(size);
        FWork.assign(size_t(size), {});
        FWindow.resize(size_t(size));
        for (int k = 0; k < size; ++k) FWindow[size_t(k)] = float(0.5 - 0.5 * std::cos(2 * kPi * k / size));
        for (auto& s : FSides) {
            s.in.assign(size_t(size), 0.0f);
            s.out.assign(size_t(size), 0.0f);
            s.accumulator.assign(2 * size_t(size), 0.0f);
            for (auto* v : {&s.lastPhase, &s.sumPhase, &s.magnitude, &s.frequency})
                v->assign(size_t(size / 2 + 1), 0.0f);
        }
        FRover = size - size / FOverlap;
    }

    void Frame(Side& s, double pitch, int hop) {
        const int n = FSize, half = n / 2;
        const double expected = 2 * kPi * hop / n, binHz = kRate / n;
        for (int k = 0; k < n; ++k) FWork[size_t(k)] = {s.in[size_t(k)] * FWindow[size_t(k)], 0.0f};
        FTransform.Run(FWork.data(), false);
        std::vector<float>& synthMagnitude = FSynthMagnitude;
        std::vector<float>& synthFrequency = FSynthFrequency;
        std::fill(synthMagnitude.begin(), synthMagnitude.end(), 0.0f);
        std::fill(synthFrequency.begin(), synthFrequency.end(), 0.0f);
        for (int k = 0; k <= half; ++k) {
            const std::complex<float> x = FWork[size_t(k)];
            const double magnitude = 2 * std::abs(x), phase = std::arg(x);
            double delta = phase - s.lastPhase[size_t(k)] - k * expected;
            s.lastPhase[size_t(k)] = float(phase);
            delta -= 2 * kPi * std::floor(delta / (2 * kPi) + 0.5);
            const double trueFrequency = (k + delta * FOverlap / (2 * kPi)) * binHz;
            const int target = int(k * pitch + 0.5);
            // Where bins meet (pitch below 1) the strongest keeps the bin.
            if (target <= half && magnitude > synthMagnitude[size_t(target)]) {
                synthMagnitude[size_t(target)] = float(magnitude);
                synthFrequency[size_t(target)] = float(trueFrequency * pitch);
            }
        }
        for (int k = 0; k <= half; ++k) {
            const double deviation = synthFrequency[size_t(k)] / binHz - k;
            s.sumPhase[size_t(k)] += float(k * expected + 2 * kPi * deviation / FOverlap);
            FWork[size_t(k)] = std::polar(synthMagnitude[size_t(k)], s.sumPhase[size_t(k)]);
        }
        for (int k = half + 1; k < n; ++k) FWork[size_t(k)] = {};
        FTransform.Run(FWork.data(), true);
        // Overlapped Hann windows sum to FOverlap / 2.
        const float scale = 2.0f / (float(half) * float(FOverlap));
        for (int k = 0; k < n; ++k)
            s.accumulator[size_t(k)] += FWindow[size_t(k)] * FWork[size_t(k)].real() * scale;
        std::copy(s.accumulator.begin(), s.accumulator.begin() + hop, s.out.begin());
        std::copy(s.accumulator.begin() + hop, s.accumulator.end(), s.accumulator.begin());
        std::fill(s.accumulator.end() - hop, s.accumulator.end(), 0.0f);
        std::copy(s.in.begin() + hop, s.in.end(), s.in.begin());
        // Keep the sums of phase bounded.
        for (float& p : s.sumPhase) p = float(std::remainder(double(p), 2 * kPi));
    }

    int FSize = 0, FRover = 0, FOverlap = 4, FOverlapSet = 4;
    FFT FTransform;
    std::vector<std::complex<float>> FWork;
    std::vector<float> FWindow, FSynthMagnitude, FSynthFrequency;
    Side FSides[2];

public:
    PitchShift() {
        FSynthMagnitude.resize(2049);
        FSynthFrequency.resize(2049);
    }
};

}  // namespace

std::unique_ptr<Effect> MakeReverbEffect(int type, double* values) {
    (void)values;
    switch (type) {
        case 13: return std::make_unique<PitchShift>();
        case 19: return std::make_unique<SfxReverb>();
        case 32: return std::make_unique<Convolution>();
        default: return nullptr;
    }
}

std::unique_ptr<Effect> MakeSfxReverb() { return std::make_unique<SfxReverb>(); }

// ---------------------------------------------------------------- the system's reverb

namespace {
constexpr float kRanges[12][2] = {{100, 20000}, {0, 300}, {0, 100},   {20, 20000}, {10, 100}, {10, 100},
                                  {10, 100},    {20, 1000}, {-36, 12}, {20, 20000}, {0, 100}, {-80, 20}};

const float* Fields(const FMOD_REVERB_PROPERTIES& p) { return &p.DecayTime; }
float* Fields(FMOD_REVERB_PROPERTIES& p) { return &p.DecayTime; }
}  // namespace

FMOD_REVERB_PROPERTIES ReverbOff() { return {1500, 20, 40, 5000, 50, 50, 50, 250, 0, 20000, 50, -80}; }

FMOD_RESULT CheckReverbProperties(const FMOD_REVERB_PROPERTIES& p) {
    const float* f = Fields(p);
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(f[i])) return FMOD_ERR_INVALID_FLOAT;
    for (int i = 0; i < 12; ++i)
        if (f[i] < kRanges[i][0] || f[i] > kRanges[i][1]) return FMOD_ERR_INVALID_PARAM;
    return FMOD_OK;
}

float ZoneWeight(const ReverbZone& zone, const FMOD_VECTOR& listener) {
    if (!zone.active) return 0;
    const double dx = double(listener.x) - zone.position.x, dy = double(listener.y) - zone.position.y,
                 dz = double(listener.z) - zone.position.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d <= zone.minDistance) return 1;
    if (d >= zone.maxDistance) return 0;
    return float((zone.maxDistance - d) / (double(zone.maxDistance) - zone.minDistance));
}

SystemReverb::SystemReverb() {
    for (int k = 0; k < kInstances; ++k) {
        properties[k] = ReverbOff();
        FEffective[k] = properties[k];
    }
}

void SystemReverb::Prepare() {
    for (int k = 0; k < kInstances; ++k) {
        if (!FReverbs[k]) FReverbs[k] = MakeSfxReverb();
        if (FInput[k].size() < 2 * 1024) FInput[k].assign(2 * 1024, 0.0f);
    }
}

void SystemReverb::BeginBlock(int frames, const ReverbZone* zones, int zoneCount, const FMOD_VECTOR& listener) {
    for (int k = 0; k < kInstances; ++k) FEffective[k] = properties[k];
    // The zones into instance 0.
    double total = 0, wetGain = 0, mix[12] = {};
    for (int z = 0; z < zoneCount; ++z) {
        const double w = ZoneWeight(zones[z], listener);
        if (w <= 0) continue;
        total += w;
        const float* f = Fields(zones[z].properties);
        for (int i = 0; i < 11; ++i) mix[i] += w * f[i];
        wetGain += w * DbToGain(f[11]);
    }
    if (total > 0) {
        const double share = std::min(total, 1.0);
        float* e = Fields(FEffective[0]);
        for (int i = 0; i < 11; ++i) e[i] = float(e[i] + (mix[i] / total - e[i]) * share);
        const double gain = DbToGain(e[11]) + (wetGain / total - DbToGain(e[11])) * share;
        e[11] = gain > 1e-4 ? float(20 * std::log10(gain)) : -80.0f;
    }
    FAnyAudible = false;
    for (int k = 0; k < kInstances; ++k) {
        const bool was = FAudible[k];
        FAudible[k] = FEffective[k].WetLevel > -80;
        // An instance that falls silent forgets its tail, so that it does not
        // come back when the instance is heard again.
        if (was && !FAudible[k] && FReverbs[k]) FReverbs[k]->Reset();
        if (!FAudible[k]) continue;
        if (!FReverbs[k] || int(FInput[k].size()) < 2 * frames) {
            FAudible[k] = false;  // not made yet: properties set without preparing it
            continue;
        }
        FAnyAudible = true;
        std::fill(FInput[k].begin(), FInput[k].begin() + 2 * frames, 0.0f);
    }
}

void SystemReverb::Render(float* out, int frames) {
    for (int k = 0; k < kInstances; ++k) {
        if (!FAudible[k]) continue;
        const float* f = Fields(FEffective[k]);
        for (int i = 0; i < 12; ++i) FValues[k][i] = f[i];
        FValues[k][12] = -80;  // wet only
        FReverbs[k]->Process(FInput[k].data(), frames, FValues[k]);
        for (int i = 0; i < 2 * frames; ++i) out[i] += FInput[k][size_t(i)];
    }
}

}  // namespace TavolinAudio
