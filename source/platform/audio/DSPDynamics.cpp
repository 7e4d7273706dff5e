// The effect processors of dynamics and analysis: compressor, limiter,
// normalizer, envelope follower, FFT and loudness meter.

#include <algorithm>
#include <cstring>

#include "platform/audio/DSPEffects.h"

namespace TavolinAudio {

namespace {

// The one-pole coefficient of a time constant in ms (0 = instant).
double Coefficient(double ms) { return ms <= 0 ? 1.0 : 1.0 - std::exp(-1000.0 / (ms * kRate)); }

double ToDb(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-20)); }

// Compressor: the level is the mean square over about 10 ms (linked: the
// louder side for both); above THRESHOLD dB the gain computer gives
// threshold + (level - threshold) / RATIO, and the gain reduction moves to
// that with ATTACK when it grows and RELEASE when it shrinks; GAINMAKEUP dB
// follows.
class Compressor : public OwnEffect<Compressor> {
public:
    void Reset() override {
        FMeanSquare[0] = FMeanSquare[1] = 0;
        FReduction[0] = FReduction[1] = 0;
    }
    // The level it measures and the reduction that follows it, near where they go.
    int Settle(const double* v) const override { return int(Ms(5 * (10.0 + std::max(v[2], 0.0)))); }
    void Scale(float left, float right, float) override {
        FMeanSquare[0] *= double(left) * left;
        FMeanSquare[1] *= double(right) * right;
    }
    void Process(float* block, int frames, double* v) override {
        const double threshold = v[0], ratio = std::max(v[1], 1.0);
        const double attack = Coefficient(v[2]), release = Coefficient(v[3]);
        const double makeup = std::pow(10.0, v[4] / 20.0);
        const bool linked = v[6] != 0;
        const double level = Coefficient(10.0);
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            for (int c = 0; c < 2; ++c) FMeanSquare[c] += level * (double(f[c]) * f[c] - FMeanSquare[c]);
            double targets[2];
            for (int c = 0; c < 2; ++c) {
                const double ms = linked ? std::max(FMeanSquare[0], FMeanSquare[1]) : FMeanSquare[c];
                const double db = ToDb(ms);
                targets[c] = db > threshold ? (db - threshold) * (1 - 1 / ratio) : 0.0;
            }
            for (int c = 0; c < 2; ++c) {
                const double k = targets[c] > FReduction[c] ? attack : release;
                FReduction[c] += k * (targets[c] - FReduction[c]);
                f[c] = float(f[c] * std::pow(10.0, -FReduction[c] / 20.0) * makeup);
            }
        }
    }

private:
    double FMeanSquare[2] = {}, FReduction[2] = {};
};

// Limiter: MAXIMIZERGAIN dB before, then a gain that drops at once to keep
// every sample within CEILING dB and recovers over RELEASETIME ms; MODE
// (linked) uses the louder side for both.
class Limiter : public OwnEffect<Limiter> {
public:
    void Reset() override { FGain[0] = FGain[1] = 1; }
    void Process(float* block, int frames, double* v) override {
        const double recover = std::exp(-1000.0 / (std::max(v[0], 1.0) * kRate));
        const double ceiling = std::pow(10.0, v[1] / 20.0), pre = std::pow(10.0, v[2] / 20.0);
        const bool linked = v[3] != 0;
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            const double x[2] = {f[0] * pre, f[1] * pre};
            const double peaks[2] = {std::abs(x[0]), std::abs(x[1])};
            for (int c = 0; c < 2; ++c) {
                const double peak = linked ? std::max(peaks[0], peaks[1]) : peaks[c];
                const double target = peak > ceiling ? ceiling / peak : 1.0;
                FGain[c] = std::min(1.0 - (1.0 - FGain[c]) * recover, target);
                f[c] = float(std::clamp(x[c] * FGain[c], -ceiling, ceiling));
            }
        }
    }

private:
    double FGain[2] = {1, 1};
};

// Normalize: the peak, falling over FADETIME ms, is brought up to full scale,
// never by more than MAXAMP and never by more than the level THRESHOLD would.
class Normalize : public OwnEffect<Normalize> {
public:
    void Reset() override { FPeak = 0; }
    void Scale(float left, float right, float) override { FPeak *= std::max(left, right); }
    // A peak of a sound down to 50 Hz.
    int Settle(const double*) const override { return int(Ms(20)); }
    void Process(float* block, int frames, double* v) override {
        const double fall = v[0] <= 0 ? 0.0 : std::exp(-1000.0 / (v[0] * kRate));
        const double threshold = std::max(v[1], 1e-6), maxAmp = v[2];
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            FPeak = std::max({double(std::abs(f[0])), double(std::abs(f[1])), FPeak * fall});
            const double gain = std::min(maxAmp, 1.0 / std::max(FPeak, threshold));
            f[0] = float(f[0] * gain);
            f[1] = float(f[1] * gain);
        }
    }

private:
    double FPeak = 0;
};

// Envelope follower: the peak of both sides with ATTACK and RELEASE ms,
// reported through ENVELOPE (0 .. 1); the audio passes unchanged.
class EnvelopeFollower : public OwnEffect<EnvelopeFollower> {
public:
    void Reset() override { FEnvelope = 0; }
    bool Carries() const override { return false; }
    void Process(float* block, int frames, double* v) override {
        const double attack = Coefficient(v[0]), release = Coefficient(v[1]);
        for (int i = 0; i < frames; ++i) {
            const double x = std::max(std::abs(block[2 * i]), std::abs(block[2 * i + 1]));
            FEnvelope += (x > FEnvelope ? attack : release) * (x - FEnvelope);
        }
        v[2] = std::clamp(FEnvelope, 0.0, 1.0);
    }

private:
    double FEnvelope = 0;
};

// FFT: after every block, the spectrum of the last WINDOWSIZE frames of each
// side (a power of two from 128 to 16384) under WINDOWTYPE 0 rectangle,
// 1 triangle, 2 Hamming, 3 Hann, 4 Blackman, 5 Blackman-Harris; magnitudes
// scaled so that a sine of amplitude a reads a. DOMINANT_FREQ is the loudest
// bin of both sides, refined between its neighbours.
class Analyzer : public OwnEffect<Analyzer> {
public:
    bool Carries() const override { return false; }
    void Prepare(const double* v) override {
        const int size = SizeOf(v), window = std::clamp(int(v[1]), 0, 5);
        if (size != FSize || window != FWindowType) Build(size, window);
    }
    void Reset() override {
        for (auto& h : FHistory) std::fill(h.begin(), h.end(), 0.0f);
        FPos = 0;
    }
    void Process(float* block, int frames, double* v) override {
        // Unprepared for these values: it passes the sound on unmeasured.
        if (SizeOf(v) != FSize || std::clamp(int(v[1]), 0, 5) != FWindowType) return;
        for (int i = 0; i < frames; ++i) {
            FHistory[0][size_t(FPos)] = block[2 * i];
            FHistory[1][size_t(FPos)] = block[2 * i + 1];
            if (++FPos == FSize) FPos = 0;
        }
        const int half = FSize / 2;
        std::fill(FSum.begin(), FSum.end(), 0.0f);
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < FSize; ++k)
                FWork[size_t(k)] = {FHistory[c][size_t((FPos + k) % FSize)] * FWindow[size_t(k)], 0.0f};
            FTransform.Run(FWork.data(), false);
            for (int k = 0; k < half; ++k) {
                FSpectrum[c][size_t(k)] = std::abs(FWork[size_t(k)]) * FScale;
                FSum[size_t(k)] += FSpectrum[c][size_t(k)];
            }
        }
        int best = 1;
        for (int k = 1; k < half - 1; ++k)
            if (FSum[size_t(k)] > FSum[size_t(best)]) best = k;
        double offset = 0;
        const double a = FSum[size_t(best - 1)], b = FSum[size_t(best)], c = FSum[size_t(best + 1)];
        if (b > 0 && (a - 2 * b + c) != 0) offset = std::clamp(0.5 * (a - c) / (a - 2 * b + c), -0.5, 0.5);
        v[3] = FSum[size_t(best)] > 1e-9f ? (best + offset) * kRate / FSize : 0.0;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        if (index != 2) return FMOD_ERR_UNSUPPORTED;
        FData.length = FSize / 2;
        FData.numchannels = 2;
        for (int c = 0; c < 2; ++c) FData.spectrum[c] = FSpectrum[c].data();
        if (data) *data = &FData;
        if (length) *length = sizeof FData;
        return FMOD_OK;
    }

private:
    static int SizeOf(const double* v) {
        int size = 128;
        while (size < 16384 && size < int(v[0])) size <<= 1;
        return size;
    }
    void Build(int size, int type) {
        FSize = size;
        FWindowType = type;
        FPos = 0;
        FTransform.Prepare(size);
        FWork.assign(size_t(size), {});
        FWindow.resize(size_t(size));
        double sum = 0;
        for (int k = 0; k < size; ++k) {
            const double x = double(k) / size, w2 = 2 * kPi * x;
            double w = 1;
            switch (type) {
                case 1: w = 1 - std::abs(2 * x - 1); break;
                case 2: w = 0.54 - 0.46 * std::cos(w2); break;
                case 3: w = 0.5 - 0.5 * std::cos(w2); break;
                case 4: w = 0.42 - 0.5 * std::cos(w2) + 0.08 * std::cos(2 * w2); break;
                case 5:
                    w = 0.35875 - 0.48829 * std::cos(w2) + 0.14128 * std::cos(2 * w2) - 0.01168 * std::cos(3 * w2);
                    break;
                default: break;
            }
            FWindow[size_t(k)] = float(w);
            sum += w;
        }
        FScale = float(2.0 / sum);
        for (int c = 0; c < 2; ++c) {
            FHistory[c].assign(size_t(size), 0.0f);
            FSpectrum[c].assign(size_t(size / 2), 0.0f);
        }
        FSum.assign(size_t(size / 2), 0.0f);
    }

    int FSize = 0, FWindowType = -1, FPos = 0;
    float FScale = 1;
    FFT FTransform;
    std::vector<std::complex<float>> FWork;
    std::vector<float> FWindow, FHistory[2], FSpectrum[2], FSum;
    FMOD_DSP_PARAMETER_FFT FData{};
};

// Loudness meter, as EBU R 128 measures it: K-weighted mean squares summed
// over the sides by their weights, momentary over 400 ms, short-term over
// 3 s, integrated over the 400 ms blocks taken every 100 ms that pass the
// absolute gate of -70 LUFS and the relative gate 10 LU below their mean.
// STATE: 0 measures, 1 pauses, 2 resets the integrated loudness, 3 the peak,
// 4 everything; a reset goes back to 0 once done. The true peak is taken at
// four times the rate (windowed-sinc interpolation over 12 samples).
class LoudnessMeter : public OwnEffect<LoudnessMeter> {
public:
    static constexpr int kSub = kEffectRate / 10;  // 100 ms
    static constexpr double kLowest = -70.0, kBinWidth = 0.05;
    static constexpr int kBins = 1600;             // -70 .. +10 LUFS

    LoudnessMeter() {
        for (float& w : FWeighting.channelweight) w = 1;
        FCounts.assign(kBins, 0);
        FEnergies.assign(kBins, 0.0);
        ResetAll();
        // The K-weighting at 48000 Hz: the head's high shelf, then the
        // revised low-frequency B-curve high-pass.
        FShelf.b0 = 1.53512485958697, FShelf.b1 = -2.69169618940638, FShelf.b2 = 1.19839281085285;
        FShelf.a1 = -1.69065929318241, FShelf.a2 = 0.73248077421585;
        FHighPass.b0 = 1, FHighPass.b1 = -2, FHighPass.b2 = 1;
        FHighPass.a1 = -1.99004745483398, FHighPass.a2 = 0.99007225036621;
        for (int phase = 1; phase < 4; ++phase) {
            double sum = 0;
            for (int j = 0; j < kTaps; ++j) {
                const double u = (kTaps / 2 - 1) + phase / 4.0 - j;
                const double sinc = u == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
                const double window = 0.5 * (1 + std::cos(kPi * u / (kTaps / 2)));
                FInterpolate[phase - 1][j] = sinc * window;
                sum += FInterpolate[phase - 1][j];
            }
            for (double& c : FInterpolate[phase - 1]) c /= sum;
        }
    }
    void Reset() override { ResetAll(); }
    bool Carries() const override { return false; }
    void Process(float* block, int frames, double* v) override {
        const int state = int(v[0]);
        if (state == 2 || state == 4) ResetIntegrated();
        if (state == 3 || state == 4) FInfo.maxtruepeak = -200, FInfo.maxmomentaryloudness = -200, FPeak = 0;
        if (state == 4) ResetAll();
        if (state >= 2) v[0] = 0;
        if (state == 1) return;
        const double w0 = FWeighting.channelweight[0], w1 = FWeighting.channelweight[1];
        for (int i = 0; i < frames; ++i) {
            const float l = block[2 * i], r = block[2 * i + 1];
            TruePeak(0, l);
            TruePeak(1, r);
            const double kl = FHighPass.Run(0, FShelf.Run(0, l)), kr = FHighPass.Run(1, FShelf.Run(1, r));
            FSubEnergy += w0 * kl * kl + w1 * kr * kr;
            if (++FSubFill == kSub) EndSubBlock();
        }
        FInfo.maxtruepeak = float(ToDb(FPeak * FPeak));
    }
    FMOD_RESULT SetData(int index, const void* data, unsigned int length) override {
        if (index != 1) return FMOD_ERR_UNSUPPORTED;
        if (!data || length != sizeof FWeighting) return FMOD_ERR_INVALID_PARAM;
        FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE w;
        std::memcpy(&w, data, sizeof w);
        for (float x : w.channelweight)
            if (!std::isfinite(x) || x < 0) return FMOD_ERR_INVALID_PARAM;
        FWeighting = w;
        return FMOD_OK;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        void* what = nullptr;
        unsigned int size = 0;
        if (index == 1) what = &FWeighting, size = sizeof FWeighting;
        if (index == 2) what = &FInfo, size = sizeof FInfo;
        if (!what) return FMOD_ERR_UNSUPPORTED;
        if (data) *data = what;
        if (length) *length = size;
        return FMOD_OK;
    }

private:
    static constexpr int kTaps = 12;
    // The sample and the three points after the one before it, at 4x.
    void TruePeak(int c, float x) {
        FTapPos[c] = (FTapPos[c] + 1) % kTaps;
        FTaps[c][FTapPos[c]] = FTaps[c][FTapPos[c] + kTaps] = x;
        const float* w = FTaps[c] + FTapPos[c] + 1;  // oldest first
        double peak = std::abs(x);
        for (int phase = 0; phase < 3; ++phase) {
            double y = 0;
            for (int j = 0; j < kTaps; ++j) y += FInterpolate[phase][j] * w[j];
            peak = std::max(peak, std::abs(y));
        }
        FPeak = std::max(FPeak, peak);
    }
    void ResetIntegrated() {
        std::fill(FCounts.begin(), FCounts.end(), 0);
        std::fill(FEnergies.begin(), FEnergies.end(), 0.0);
        FInfo.integratedloudness = -200;
        FInfo.loudness10thpercentile = FInfo.loudness95thpercentile = -200;
        std::fill(std::begin(FInfo.loudnesshistogram), std::end(FInfo.loudnesshistogram), 0.0f);
    }
    void ResetAll() {
        ResetIntegrated();
        FShelf.Clear();
        FHighPass.Clear();
        std::fill(std::begin(FSubs), std::end(FSubs), 0.0);
        FSubCount = 0, FSubFill = 0, FSubEnergy = 0, FPeak = 0;
        std::fill(&FTaps[0][0], &FTaps[0][0] + 2 * 2 * kTaps, 0.0f);
        FInfo.momentaryloudness = FInfo.shorttermloudness = -200;
        FInfo.maxtruepeak = FInfo.maxmomentaryloudness = -200;
    }
    static float Lufs(double meanSquare) { return float(-0.691 + ToDb(meanSquare)); }
    double Mean(int count) const {
        const int n = std::min(count, FSubCount);
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += FSubs[(FSubCount - 1 - k) % 30];
        return n > 0 ? sum / (double(n) * kSub) : 0.0;
    }
    void EndSubBlock() {
        FSubs[FSubCount % 30] = FSubEnergy;
        ++FSubCount;
        FSubEnergy = 0;
        FSubFill = 0;
        const double momentary = Mean(4);
        FInfo.momentaryloudness = Lufs(momentary);
        FInfo.shorttermloudness = Lufs(Mean(30));
        if (FSubCount < 4) return;
        FInfo.maxmomentaryloudness = std::max(FInfo.maxmomentaryloudness, FInfo.momentaryloudness);
        // A gating block: into the histogram of block loudness.
        const double lufs = Lufs(momentary);
        if (lufs <= kLowest) return;
        const int bin = std::clamp(int((lufs - kLowest) / kBinWidth), 0, kBins - 1);
        ++FCounts[size_t(bin)];
        FEnergies[size_t(bin)] += momentary;
        Integrate();
    }
    void Integrate() {
        double sum = 0;
        long count = 0;
        for (int b = 0; b < kBins; ++b) sum += FEnergies[size_t(b)], count += FCounts[size_t(b)];
        if (count == 0) return;
        const double relative = Lufs(sum / double(count)) - 10.0;
        const int first = std::clamp(int(std::ceil((relative - kLowest) / kBinWidth)), 0, kBins);
        double gated = 0;
        long gatedCount = 0;
        for (int b = first; b < kBins; ++b) gated += FEnergies[size_t(b)], gatedCount += FCounts[size_t(b)];
        FInfo.integratedloudness = gatedCount > 0 ? Lufs(gated / double(gatedCount)) : -200.0f;
        // Percentiles and the 1 LU histogram of the gated blocks.
        std::fill(std::begin(FInfo.loudnesshistogram), std::end(FInfo.loudnesshistogram), 0.0f);
        long seen = 0;
        bool tenth = false, ninetyFifth = false;
        for (int b = first; b < kBins; ++b) {
            const double at = kLowest + (b + 0.5) * kBinWidth;
            const int coarse = int(std::floor(at + 66.0));
            if (coarse >= 0 && coarse < 66) FInfo.loudnesshistogram[coarse] += float(FCounts[size_t(b)]);
            seen += FCounts[size_t(b)];
            if (!tenth && seen * 10 >= gatedCount) FInfo.loudness10thpercentile = float(at), tenth = true;
            if (!ninetyFifth && seen * 100 >= gatedCount * 95) FInfo.loudness95thpercentile = float(at), ninetyFifth = true;
        }
    }

    BiquadSection FShelf, FHighPass;
    FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE FWeighting{};
    FMOD_DSP_LOUDNESS_METER_INFO_TYPE FInfo{};
    double FSubs[30] = {};
    int FSubCount = 0, FSubFill = 0;
    double FSubEnergy = 0, FPeak = 0;
    double FInterpolate[3][kTaps] = {};
    float FTaps[2][2 * kTaps] = {};
    int FTapPos[2] = {};
    std::vector<long> FCounts;
    std::vector<double> FEnergies;
};

}  // namespace

std::unique_ptr<Effect> MakeDynamicsEffect(int type, double* values) {
    (void)values;
    switch (type) {
        case 10: return std::make_unique<Normalize>();
        case 11: return std::make_unique<Limiter>();
        case 18: return std::make_unique<Compressor>();
        case 29: return std::make_unique<Analyzer>();
        case 30: return std::make_unique<LoudnessMeter>();
        case 31: return std::make_unique<EnvelopeFollower>();
        default: return nullptr;
    }
}

}  // namespace TavolinAudio
