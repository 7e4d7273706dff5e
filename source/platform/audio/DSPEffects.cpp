// The effect processors of delays, modulation, filters, gain, routing and
// panning, the shared buses, the FFT and the filter designs.

#include "platform/audio/DSPEffects.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TavolinAudio {

// ---------------------------------------------------------------- shared

void EffectBus::Prepare() {
    if (write.size() < 2 * 1024) write.assign(2 * 1024, 0.0f);
    if (read.size() < 2 * 1024) read.assign(2 * 1024, 0.0f);
}

void EffectBus::Add(const float* block, int frames, float gain) {
    if (int(write.size()) < 2 * frames) return;
    for (int i = 0; i < 2 * frames; ++i) write[size_t(i)] += block[i] * gain;
    writeFrames = std::max(writeFrames, frames);
}

void EffectBus::Swap() {
    // The side that becomes the one written to is cleared as far as it was
    // written (beyond, it is silent already).
    const int stale = readFrames;
    std::swap(write, read);
    readFrames = writeFrames;
    writeFrames = 0;
    std::fill(write.begin(), write.begin() + std::min<std::ptrdiff_t>(2 * std::ptrdiff_t(stale), std::ptrdiff_t(write.size())),
              0.0f);
}

std::shared_ptr<EffectBus> EffectShared::AddReturn(int& id) {
    id = nextReturnId++;
    auto bus = std::make_shared<EffectBus>();
    bus->Prepare();
    returns.emplace_back(id, bus);
    return bus;
}

EffectBus* EffectShared::Return(int id) {
    for (auto& r : returns)
        if (r.first == id) return r.second.get();
    return nullptr;
}

void EffectShared::BeginBlock() {
    for (auto& r : returns) r.second->Swap();
    for (auto& t : transceivers) t.Swap();
}

void EffectShared::Sweep() {
    // A bus whose return has gone (the list holds its only reference).
    std::erase_if(returns, [](const auto& r) { return r.second.use_count() == 1; });
}

FMOD_RESULT Effect::SetData(int, const void*, unsigned int) { return FMOD_ERR_UNSUPPORTED; }
FMOD_RESULT Effect::GetData(int, void**, unsigned int*) { return FMOD_ERR_UNSUPPORTED; }

int DataParameterType(const char* name) {
    const std::string n(name);
    auto ends = [&n](const char* tail) {
        const size_t t = std::strlen(tail);
        return n.size() >= t && n.compare(n.size() - t, t, tail) == 0;
    };
    if (ends("OVERALL_GAIN")) return -1;
    if (ends("3D_POSITION")) return -2;
    if (ends("USESIDECHAIN")) return -3;
    if (ends("SPECTRUMDATA")) return -4;
    return 0;
}

namespace {
thread_local long long tLineBytes = 0;
}  // namespace

long long LineBytesSizedHere() { return tLineBytes; }

void StereoDelay::Resize(int frames) {
    size = std::max(frames, 2);
    tLineBytes += 2 * (long long)size * (long long)sizeof(float);
    buffer.assign(2 * size_t(size), 0.0f);
    pos = 0;
}

void StereoDelay::Grow(int frames) {
    if (frames <= size) return;
    tLineBytes += 2 * (long long)frames * (long long)sizeof(float);
    std::vector<float> grown(2 * size_t(frames), 0.0f);
    // Oldest first, the newest frame last: the next one goes to the start.
    for (int k = 0; k < size; ++k) {
        const int from = (pos + k) % size, to = frames - size + k;
        grown[2 * size_t(to)] = buffer[2 * size_t(from)];
        grown[2 * size_t(to) + 1] = buffer[2 * size_t(from) + 1];
    }
    buffer.swap(grown);
    size = frames;
    pos = 0;
}

void StereoDelay::TakeFrom(const StereoDelay& shorter) {
    if (shorter.size > size || shorter.buffer.size() < 2 * size_t(shorter.size)) return;
    // Oldest first (from its write position on), the newest frame last.
    const auto from = shorter.buffer.begin();
    const auto to = buffer.begin() + 2 * std::ptrdiff_t(size - shorter.size);
    const std::ptrdiff_t older = 2 * std::ptrdiff_t(shorter.size - shorter.pos);
    std::copy(from + 2 * std::ptrdiff_t(shorter.pos), from + 2 * std::ptrdiff_t(shorter.size), to);
    std::copy(from, from + 2 * std::ptrdiff_t(shorter.pos), to + older);
    pos = 0;
}

void StereoDelay::Clear() {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    pos = 0;
}

void StereoDelay::PushSilence(int frames) {
    if (size <= 0 || frames <= 0) return;
    const int n = std::min(frames, size);
    for (int k = 0; k < n; ++k) {
        const int at = (pos + k) % size;
        buffer[2 * size_t(at)] = buffer[2 * size_t(at) + 1] = 0.0f;
    }
    pos = int((pos + std::int64_t(frames)) % size);
}

void StereoDelay::Scale(float left, float right) {
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
        buffer[i] *= left;
        buffer[i + 1] *= right;
    }
}

// ---------------------------------------------------------------- FFT

void FFT::Prepare(int size) {
    if (size == FSize) return;
    FSize = size;
    // Per level, the twiddles of its butterflies in a row: forward at
    // [half - 1, len - 1), the inverse after all the forward ones.
    FTwiddles.assign(2 * size_t(size), {});
    for (int len = 2; len <= size; len <<= 1) {
        const int half = len / 2;
        for (int k = 0; k < half; ++k) {
            const std::complex<float> w = std::polar(1.0f, float(-2 * kPi * k / len));
            FTwiddles[size_t(half - 1 + k)] = w;
            FTwiddles[size_t(size + half - 1 + k)] = std::conj(w);
        }
    }
    FReverse.resize(size_t(size));
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        FReverse[size_t(i)] = r;
    }
}

void FFT::Run(std::complex<float>* data, bool inverse) const {
    const int n = FSize;
    for (int i = 0; i < n; ++i)
        if (i < FReverse[size_t(i)]) std::swap(data[i], data[FReverse[size_t(i)]]);
    float* d = reinterpret_cast<float*>(data);
    const float* table = reinterpret_cast<const float*>(FTwiddles.data()) + (inverse ? 2 * n : 0);
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const float* w = table + 2 * (half - 1);
        for (int start = 0; start < n; start += len) {
            float* a = d + 2 * start;
            float* b = a + 2 * half;
            for (int k = 0; k < 2 * half; k += 2) {
                const float tr = w[k] * b[k] - w[k + 1] * b[k + 1];
                const float ti = w[k] * b[k + 1] + w[k + 1] * b[k];
                b[k] = a[k] - tr;
                b[k + 1] = a[k + 1] - ti;
                a[k] += tr;
                a[k + 1] += ti;
            }
        }
    }
}

// ---------------------------------------------------------------- filter designs

void DesignSection(BiquadSection& s, BiquadKind kind, double frequency, double q, double gainDb) {
    frequency = std::clamp(frequency, 1.0, kRate * 0.49);
    q = std::max(q, 0.01);
    const double w = 2 * kPi * frequency / kRate, cw = std::cos(w), sw = std::sin(w);
    const double alpha = sw / (2 * q);
    const double A = std::pow(10.0, gainDb / 40.0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
        case BiquadKind::LowPass:
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::HighPass:
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::BandPass:
            b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::Notch:
            b0 = 1, b1 = -2 * cw, b2 = 1, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::AllPass:
            b0 = 1 - alpha, b1 = -2 * cw, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::Peaking:
            b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A;
            a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
            break;
        case BiquadKind::LowShelf: {
            const double r = 2 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1) - (A - 1) * cw + r), b1 = 2 * A * ((A - 1) - (A + 1) * cw),
            b2 = A * ((A + 1) - (A - 1) * cw - r);
            a0 = (A + 1) + (A - 1) * cw + r, a1 = -2 * ((A - 1) + (A + 1) * cw), a2 = (A + 1) + (A - 1) * cw - r;
            break;
        }
        case BiquadKind::HighShelf: {
            const double r = 2 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1) + (A - 1) * cw + r), b1 = -2 * A * ((A - 1) + (A + 1) * cw),
            b2 = A * ((A + 1) + (A - 1) * cw - r);
            a0 = (A + 1) - (A - 1) * cw + r, a1 = 2 * ((A - 1) - (A + 1) * cw), a2 = (A + 1) - (A - 1) * cw - r;
            break;
        }
    }
    s.b0 = b0 / a0, s.b1 = b1 / a0, s.b2 = b2 / a0, s.a1 = a1 / a0, s.a2 = a2 / a0;
}

void DesignFirstOrder(BiquadSection& s, bool highPass, double frequency) {
    frequency = std::clamp(frequency, 1.0, kRate * 0.49);
    const double k = std::tan(kPi * frequency / kRate);
    const double a0 = k + 1;
    if (highPass) {
        s.b0 = 1 / a0, s.b1 = -1 / a0;
    } else {
        s.b0 = k / a0, s.b1 = k / a0;
    }
    s.b2 = 0, s.a1 = (k - 1) / a0, s.a2 = 0;
}

namespace {

// ---------------------------------------------------------------- delays and modulation

// The repeats of a line fed back at `percent` % until a repeat is 60 dB
// below the first, and the frames they take at `every` frames apart (at
// most 10 s).
int RepeatsMemory(double every, double percent) {
    const double f = std::clamp(percent / 100.0, 0.0, 0.999);
    const double repeats = f <= 0 ? 1.0 : std::ceil(std::log(0.001) / std::log(f));
    return int(std::min(every * repeats, Ms(10000)));
}

// The frames of a delay of `ms` read a whole number back, at least one.
int WholeDelay(double ms) { return int(std::max(1.0, std::round(Ms(ms)))); }

// Echo: copies every DELAY ms, each FEEDBACK % of the one before, at WETLEVEL
// beside the input at DRYLEVEL.
class Echo : public OwnEffect<Echo> {
public:
    // Its line as long as its delay (grown as the delay grows, never shrunk).
    Echo() { FLine.Resize(2); }
    void Prepare(const double* v) override { FLine.Grow(WholeDelay(v[0]) + 2); }
    bool Outgrows(const double* v) const override { return WholeDelay(v[0]) + 2 > FLine.size; }
    void Inherit(const Effect& older) override {
        const auto* echo = dynamic_cast<const Echo*>(&older);
        if (!echo) return;
        FLine.TakeFrom(echo->FLine);
        // The line keeps its frames' ages, so what the older one owed its
        // reads stands.
        if (echo->FLine.size <= FLine.size && echo->FLine.buffer.size() >= 2 * size_t(echo->FLine.size)) {
            FOwedSkip = echo->FOwedSkip;
            FOwed = echo->FOwed;
            FOwedDelay = echo->FOwedDelay;
            FOwedGain = echo->FOwedGain;
        }
    }
    void Reset() override {
        FLine.Clear();
        FOwed = FOwedSkip = 0;
    }
    void Scale(float left, float right, float) override { FLine.Scale(left, right); }
    int Settle(const double* v) const override { return WholeDelay(v[0]); }
    int Memory(const double* v) const override { return RepeatsMemory(Settle(v), v[1]); }
    // On silence each frame of the line comes back a delay later at the
    // feedback: after q whole delays and r frames, the last delay of the
    // line is the one before turned by r frames, fallen by q repeats (its
    // first r frames by one more). The smaller part of the turn is copied,
    // fallen as it goes; the larger stays where it is and falls as it is
    // read, so that the silence costs at most half a delay's frames however
    // long the line.
    bool Silence(const double* v, int frames, bool) override {
        const int delay = std::min(WholeDelay(v[0]), FLine.size - 1);
        if (frames <= 0 || delay <= 0) return true;
        PayOwed();
        const double feedback = std::clamp(v[1] / 100.0, 0.0, 1.0);
        const int q = frames / delay, r = frames % delay, size = FLine.size;
        const float older = float(std::pow(feedback, q)), newer = float(std::pow(feedback, q + 1));
        float* b = FLine.buffer.data();
        if (r <= delay - r) {
            // The first r frames of the last delay after its end (each copy
            // lands behind what is still to be copied).
            for (int k = 0; k < r; ++k) {
                const int from = ((FLine.pos - delay + k) % size + size) % size, to = (FLine.pos + k) % size;
                b[2 * size_t(to)] = Flush(b[2 * size_t(from)] * newer);
                b[2 * size_t(to) + 1] = Flush(b[2 * size_t(from) + 1] * newer);
            }
            FLine.pos = (FLine.pos + r) % size;
            FOwedSkip = 0;
            FOwed = delay - r;
            FOwedGain = older;
        } else {
            // Its last delay - r frames a delay earlier, before its first r
            // (each copy lands ahead of what is still to be copied: last first).
            for (int k = delay - r - 1; k >= 0; --k) {
                const int from = ((FLine.pos - delay + r + k) % size + size) % size,
                          to = ((from - delay) % size + size) % size;
                b[2 * size_t(to)] = Flush(b[2 * size_t(from)] * older);
                b[2 * size_t(to) + 1] = Flush(b[2 * size_t(from) + 1] * older);
            }
            FLine.pos = ((FLine.pos - delay + r) % size + size) % size;
            FOwedSkip = delay - r;
            FOwed = r;
            FOwedGain = newer;
        }
        FOwedDelay = delay;
        if (FOwed == 0 || FOwedGain == 1.0f) FOwed = FOwedSkip = 0;
        return true;
    }
    void Process(float* block, int frames, double* v) override {
        const int delay = int(std::min(WholeDelay(v[0]), FLine.size - 1));
        if (FOwed > 0 && delay != FOwedDelay) PayOwed();
        const float feedback = float(v[1] / 100.0), dry = DbToGain(v[2]), wet = DbToGain(v[3]);
        // A whole number of frames back: each frame reads the line's sample
        // as it is, one on from the last.
        int read = FLine.pos - delay;
        while (read < 0) read += FLine.size;
        int i = 0;
        if (FOwed > 0) {
            // The frames a silence left fallen: as they are read.
            const int owing = std::min(frames, FOwedSkip + FOwed);
            Run<true>(block, 0, owing, read, feedback, dry, wet);
            i = owing;
        }
        // In runs where neither the read nor the write comes round the line
        // and nothing read was written in the run (at most a delay long).
        while (i < frames) {
            const int n = std::min({frames - i, FLine.size - read, FLine.size - FLine.pos, delay});
            if (n < 2) {
                Run<false>(block, i, i + 1, read, feedback, dry, wet);
                ++i;
                continue;
            }
            RunSpan(FLine.buffer.data() + 2 * size_t(read), FLine.buffer.data() + 2 * size_t(FLine.pos),
                    block + 2 * i, n, feedback, dry, wet);
            i += n;
            if ((read += n) == FLine.size) read = 0;
            if ((FLine.pos += n) == FLine.size) FLine.pos = 0;
        }
    }

private:
    // `n` frames as Run works them out, each frame's repeat read `from` the
    // line, what goes back written `to` it and what comes out in place of
    // the block's frame.
    static void RunSpan(const float* from, float* to, float* block, int n, float feedback, float dry, float wet) {
        int k = 0;
#if defined(__SSE2__)
        // Two frames at a time, each sample as the plain loop has it (a
        // sum below the flush level, but not a NaN, to 0).
        const __m128 fb = _mm_set1_ps(feedback), d = _mm_set1_ps(dry), w = _mm_set1_ps(wet);
        const __m128 tiny = _mm_set1_ps(1e-25f);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; k + 2 <= n; k += 2) {
            const __m128 line = _mm_loadu_ps(from + 2 * k), in = _mm_loadu_ps(block + 2 * k);
            const __m128 back = _mm_add_ps(in, _mm_mul_ps(line, fb));
            _mm_storeu_ps(to + 2 * k, _mm_and_ps(back, _mm_cmpnlt_ps(_mm_and_ps(back, magnitude), tiny)));
            _mm_storeu_ps(block + 2 * k, _mm_add_ps(_mm_mul_ps(in, d), _mm_mul_ps(line, w)));
        }
#endif
        for (; k < n; ++k) {
            const float dl = from[2 * k], dr = from[2 * k + 1];
            float* f = block + 2 * k;
            to[2 * k] = Flush(f[0] + dl * feedback);
            to[2 * k + 1] = Flush(f[1] + dr * feedback);
            f[0] = f[0] * dry + dl * wet;
            f[1] = f[1] * dry + dr * wet;
        }
    }

    template <bool kOwing>
    void Run(float* block, int i, int end, int& read, float feedback, float dry, float wet) {
        for (; i < end; ++i) {
            float* f = block + 2 * i;
            float dl = FLine.buffer[2 * size_t(read)], dr = FLine.buffer[2 * size_t(read) + 1];
            if constexpr (kOwing) {
                if (FOwedSkip > 0) {
                    --FOwedSkip;
                } else if (FOwed > 0) {
                    --FOwed;
                    dl = Flush(dl * FOwedGain);
                    dr = Flush(dr * FOwedGain);
                }
            }
            if (++read == FLine.size) read = 0;
            FLine.Push(Flush(f[0] + dl * feedback), Flush(f[1] + dr * feedback));
            f[0] = f[0] * dry + dl * wet;
            f[1] = f[1] * dry + dr * wet;
        }
    }
    // The fall a silence left to the reads, put in the line now.
    void PayOwed() {
        if (FOwed > 0) {
            const int size = FLine.size;
            int at = ((FLine.pos - FOwedDelay + FOwedSkip) % size + size) % size;
            for (int k = 0; k < FOwed; ++k) {
                FLine.buffer[2 * size_t(at)] = Flush(FLine.buffer[2 * size_t(at)] * FOwedGain);
                FLine.buffer[2 * size_t(at) + 1] = Flush(FLine.buffer[2 * size_t(at) + 1] * FOwedGain);
                if (++at == size) at = 0;
            }
        }
        FOwed = FOwedSkip = 0;
    }

    StereoDelay FLine;
    // What a silence left to the line's reads: the next FOwedSkip frames
    // read as they are, the FOwed after them at FOwedGain, for a delay of
    // FOwedDelay frames.
    int FOwedSkip = 0, FOwed = 0, FOwedDelay = 0;
    float FOwedGain = 1;
};

// IT echo: left and right lines of their own; PANDELAY 1 crosses the
// feedback between the sides (ping-pong). WETDRYMIX is the wet share in %.
class ItEcho : public OwnEffect<ItEcho> {
public:
    ItEcho() { FLine.Resize(int(Ms(2000)) + 2); }
    void Reset() override { FLine.Clear(); }
    void Scale(float left, float right, float) override { FLine.Scale(left, right); }
    int Settle(const double* v) const override {
        return int(std::max({1.0, std::round(Ms(v[2])), std::round(Ms(v[3]))}));
    }
    int Memory(const double* v) const override { return RepeatsMemory(Settle(v), v[1]); }
    void Process(float* block, int frames, double* v) override {
        const float mix = float(v[0] / 100.0), feedback = float(v[1] / 100.0);
        const double left = std::max(1.0, std::round(Ms(v[2]))), right = std::max(1.0, std::round(Ms(v[3])));
        const bool pingPong = v[4] >= 0.5;
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            const float dl = FLine.Tap(0, left), dr = FLine.Tap(1, right);
            if (pingPong)
                FLine.Push(Flush(f[0] + dr * feedback), Flush(f[1] + dl * feedback));
            else
                FLine.Push(Flush(f[0] + dl * feedback), Flush(f[1] + dr * feedback));
            f[0] = f[0] * (1 - mix) + dl * mix;
            f[1] = f[1] * (1 - mix) + dr * mix;
        }
    }

private:
    StereoDelay FLine;
};

// Delay: each channel late by its own CHn ms, at most MAXDELAY ms (the lines
// are as long as MAXDELAY and are made again when it changes).
class Delay : public OwnEffect<Delay> {
public:
    void Prepare(const double* v) override {
        if (v[16] == FMaxDelay) return;
        FMaxDelay = v[16];
        FLine.Resize(int(std::ceil(Ms(FMaxDelay))) + 2);
    }
    bool Outgrows(const double* v) const override { return v[16] != FMaxDelay; }
    void Reset() override { FLine.Clear(); }
    void Scale(float left, float right, float) override { FLine.Scale(left, right); }
    int Settle(const double* v) const override {
        const double top = std::floor(Ms(v[16]));
        return int(std::min(std::max(std::round(Ms(v[0])), std::round(Ms(v[1]))), top)) + 1;
    }
    bool Silence(const double*, int frames, bool) override {
        FLine.PushSilence(frames);
        return true;
    }
    void Process(float* block, int frames, double* v) override {
        // The line as its last preparation sized it.
        const double top = std::min(std::floor(Ms(FMaxDelay)), double(FLine.size - 2));
        const double dl = std::min(std::round(Ms(v[0])), top), dr = std::min(std::round(Ms(v[1])), top);
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            const float l = f[0], r = f[1];
            const float outL = dl < 1 ? l : FLine.Tap(0, dl), outR = dr < 1 ? r : FLine.Tap(1, dr);
            FLine.Push(l, r);
            f[0] = outL;
            f[1] = outR;
        }
    }

private:
    double FMaxDelay = -1;
    StereoDelay FLine;
};

// Flange: the input beside a copy whose delay sweeps from 0 to DEPTH x 10 ms
// at RATE Hz; MIX % of the copy.
class Flange : public OwnEffect<Flange> {
public:
    Flange() { FLine.Resize(int(Ms(10)) + 4); }
    void Reset() override {
        FLine.Clear();
        FPhase = 0;
    }
    void Scale(float left, float right, float) override { FLine.Scale(left, right); }
    int Settle(const double* v) const override { return int(Ms(10.0 * v[1])) + 2; }
    void Process(float* block, int frames, double* v) override {
        const float mix = float(v[0] / 100.0);
        const double depth = Ms(10.0 * v[1]), step = v[2] / kRate;
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            const double d = 1 + depth * 0.5 * (1 - std::cos(2 * kPi * FPhase));
            const float wl = FLine.Tap(0, d), wr = FLine.Tap(1, d);
            FLine.Push(f[0], f[1]);
            f[0] = f[0] * (1 - mix) + wl * mix;
            f[1] = f[1] * (1 - mix) + wr * mix;
            FPhase += step;
            FPhase -= std::floor(FPhase);
        }
    }

private:
    StereoDelay FLine;
    double FPhase = 0;
};

// Chorus: a copy delayed 5 ms plus DEPTH ms swept by a sine at RATE Hz, the
// right side a quarter period behind; MIX % of the copy.
class Chorus : public OwnEffect<Chorus> {
public:
    Chorus() { FLine.Resize(int(Ms(106)) + 4); }
    void Reset() override {
        FLine.Clear();
        FPhase = 0;
    }
    void Scale(float left, float right, float) override { FLine.Scale(left, right); }
    int Settle(const double* v) const override { return int(Ms(5) + Ms(v[2])) + 2; }
    void Process(float* block, int frames, double* v) override {
        const float mix = float(v[0] / 100.0);
        const double step = v[1] / kRate, depth = Ms(v[2]), base = Ms(5);
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            const double dl = base + depth * 0.5 * (1 + std::sin(2 * kPi * FPhase));
            const double dr = base + depth * 0.5 * (1 + std::cos(2 * kPi * FPhase));
            const float wl = FLine.Tap(0, dl), wr = FLine.Tap(1, dr);
            FLine.Push(f[0], f[1]);
            f[0] = f[0] * (1 - mix) + wl * mix;
            f[1] = f[1] * (1 - mix) + wr * mix;
            FPhase += step;
            FPhase -= std::floor(FPhase);
        }
    }

private:
    StereoDelay FLine;
    double FPhase = 0;
};

// Tremolo: the gain 1 - DEPTH x (1 - lfo), lfo in [0, 1] at FREQUENCY Hz,
// lowest at phase 0. SHAPE blends a triangle (0) into a sine (1); SQUARE is
// the flatness (1 keeps the shape, towards 0 it becomes a square); DUTY is the
// share of the period spent rising; SKEW bends the phase towards the start
// (< 0) or the end (> 0); PHASE offsets both sides, SPREAD the right one
// against the left by up to half a period.
class Tremolo : public OwnEffect<Tremolo> {
public:
    void Reset() override { FPhase = 0; }
    // skew is the exponent 2^SKEW, flat the flatness (at least 0.001).
    static double Lfo(double p, double shape, double skew, double duty, double flat) {
        p = p < duty ? 0.5 * p / duty : 0.5 + 0.5 * (p - duty) / (1 - duty);
        if (skew != 1) p = std::pow(p, skew);
        const double sine = -std::cos(2 * kPi * p), tri = 1 - 4 * std::abs(p - 0.5);
        double w = shape * sine + (1 - shape) * tri;
        if (flat != 1) w = (w < 0 ? -1 : 1) * std::pow(std::abs(w), flat);
        return 0.5 * (w + 1);
    }
    void Process(float* block, int frames, double* v) override {
        const double step = v[0] / kRate, depth = v[1], shape = v[2], skew = std::exp2(v[3]);
        const double duty = std::clamp(v[4], 0.001, 0.999), square = std::max(v[5], 0.001);
        const double phase = v[6], spread = v[7] * 0.5;
        for (int i = 0; i < frames; ++i) {
            double pl = FPhase + phase, pr = FPhase + phase + spread;
            pl -= std::floor(pl);
            pr -= std::floor(pr);
            block[2 * i] *= float(1 - depth * (1 - Lfo(pl, shape, skew, duty, square)));
            block[2 * i + 1] *= float(1 - depth * (1 - Lfo(pr, shape, skew, duty, square)));
            FPhase += step;
            FPhase -= std::floor(FPhase);
        }
    }

private:
    double FPhase = 0;
};

// ---------------------------------------------------------------- filters and gain

// Distortion: the smooth waveshaper y = (1 + k) x / (1 + k |x|) with
// k = 2 LEVEL / (1 - LEVEL); level 0 leaves the input as it is.
class Distortion : public OwnEffect<Distortion> {
public:
    void Process(float* block, int frames, double* v) override {
        const double level = std::min(v[0], 0.999);
        const double k = 2 * level / (1 - level);
        for (int i = 0; i < 2 * frames; ++i) {
            const double x = block[i];
            block[i] = float((1 + k) * x / (1 + k * std::abs(x)));
        }
    }
};

// A chain of biquad sections redesigned when its parameters change.
class SectionChain {
public:
    static constexpr int kMax = 8;
    BiquadSection sections[kMax];
    int count = 0;
    void Run(float* block, int frames) {
        for (int s = 0; s < count; ++s)
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c) block[2 * i + c] = sections[s].Run(c, block[2 * i + c]);
    }
    void Clear() {
        for (auto& s : sections) s.Clear();
    }
    void Scale(float left, float right) {
        for (auto& s : sections) s.Scale(left, right);
    }
};

// Parametric EQ: one peaking section at CENTER Hz, BANDWIDTH octaves wide,
// GAIN dB.
class ParamEq : public OwnEffect<ParamEq> {
public:
    void Reset() override { FChain.Clear(); }
    void Scale(float left, float right, float) override { FChain.Scale(left, right); }
    void Process(float* block, int frames, double* v) override {
        if (v[0] != FCenter || v[1] != FBandwidth || v[2] != FGain) {
            FCenter = v[0], FBandwidth = v[1], FGain = v[2];
            // Q of a bandwidth in octaves (audio cookbook).
            const double w = 2 * kPi * std::min(FCenter, kRate * 0.49) / kRate;
            const double q = 1 / (2 * std::sinh(std::log(2.0) / 2 * FBandwidth * w / std::sin(w)));
            DesignSection(FChain.sections[0], BiquadKind::Peaking, FCenter, q, FGain);
            FChain.count = 1;
        }
        FChain.Run(block, frames);
    }

private:
    double FCenter = -1, FBandwidth = -1, FGain = 0;
    SectionChain FChain;
};

// Multiband EQ: bands A to E in turn, each a FILTER of 0 off, 1..3 low-pass
// 12/24/48 dB, 4..6 high-pass 12/24/48 dB, 7 low shelf, 8 high shelf,
// 9 peaking, 10 band-pass, 11 notch, 12 all-pass (others off). The 24 and 48
// dB slopes run the band's section two and four times.
class MultibandEq : public OwnEffect<MultibandEq> {
public:
    void Reset() override {
        for (auto& b : FBands) b.Clear();
    }
    void Scale(float left, float right, float) override {
        for (auto& b : FBands) b.Scale(left, right);
    }
    void Process(float* block, int frames, double* v) override {
        for (int band = 0; band < 5; ++band) {
            const double* p = v + 4 * band;
            SectionChain& chain = FBands[band];
            if (p[0] != FDesigned[band][0] || p[1] != FDesigned[band][1] || p[2] != FDesigned[band][2] ||
                p[3] != FDesigned[band][3]) {
                for (int k = 0; k < 4; ++k) FDesigned[band][k] = p[k];
                const int filter = int(p[0]);
                static const BiquadKind kKinds[] = {BiquadKind::LowPass,  BiquadKind::LowPass,  BiquadKind::LowPass,
                                                    BiquadKind::LowPass,  BiquadKind::HighPass, BiquadKind::HighPass,
                                                    BiquadKind::HighPass, BiquadKind::LowShelf, BiquadKind::HighShelf,
                                                    BiquadKind::Peaking,  BiquadKind::BandPass, BiquadKind::Notch,
                                                    BiquadKind::AllPass};
                chain.count = 0;
                if (filter >= 1 && filter <= 12) {
                    int repeat = 1;
                    if (filter <= 6) repeat = 1 << ((filter - 1) % 3);
                    for (int r = 0; r < repeat; ++r) {
                        DesignSection(chain.sections[r], kKinds[filter], p[1], p[2], p[3]);
                        chain.sections[r].Clear();
                    }
                    chain.count = repeat;
                }
            }
            chain.Run(block, frames);
        }
    }

private:
    SectionChain FBands[5];
    double FDesigned[5][4] = {{-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}};
};

// Three-band EQ: Linkwitz-Riley crossovers at LOWCROSSOVER and HIGHCROSSOVER
// with CROSSOVERSLOPE 0, 1, 2 for 12, 24, 48 dB per octave. The low band also
// passes the high crossover's all-pass so that the bands sum flat.
class ThreeEq : public OwnEffect<ThreeEq> {
public:
    void Reset() override {
        for (auto* c : {&FLowLp, &FLowHp, &FHighLp, &FHighHp, &FLowAp, &FLowApHp}) c->Clear();
    }
    void Scale(float left, float right, float) override {
        for (auto* c : {&FLowLp, &FLowHp, &FHighLp, &FHighHp, &FLowAp, &FLowApHp}) c->Scale(left, right);
    }
    // A Linkwitz-Riley filter of the order's slope: two cascaded Butterworths.
    static void Design(SectionChain& c, bool highPass, double f, int slope) {
        c.count = 0;
        if (slope == 0) {  // LR2: two first-order sections
            DesignFirstOrder(c.sections[0], highPass, f);
            DesignFirstOrder(c.sections[1], highPass, f);
            c.count = 2;
        } else if (slope == 1) {  // LR4: two Butterworth second-order sections
            for (int i = 0; i < 2; ++i)
                DesignSection(c.sections[i], highPass ? BiquadKind::HighPass : BiquadKind::LowPass, f, M_SQRT1_2, 0);
            c.count = 2;
        } else {  // LR8: two fourth-order Butterworths
            const double q1 = 1 / (2 * std::cos(kPi / 8)), q2 = 1 / (2 * std::cos(3 * kPi / 8));
            for (int i = 0; i < 2; ++i) {
                DesignSection(c.sections[2 * i], highPass ? BiquadKind::HighPass : BiquadKind::LowPass, f, q1, 0);
                DesignSection(c.sections[2 * i + 1], highPass ? BiquadKind::HighPass : BiquadKind::LowPass, f, q2, 0);
            }
            c.count = 4;
        }
        c.Clear();
    }
    void Process(float* block, int frames, double* v) override {
        const int slope = std::clamp(int(v[5]), 0, 2);
        const double low = v[3], high = std::max(v[4], v[3]);
        if (low != FLow || high != FHigh || slope != FSlope) {
            FLow = low, FHigh = high, FSlope = slope;
            Design(FLowLp, false, low, slope);
            Design(FLowHp, true, low, slope);
            Design(FHighLp, false, high, slope);
            Design(FHighHp, true, high, slope);
            Design(FLowAp, false, high, slope);  // with a high-pass twin below
            Design(FLowApHp, true, high, slope);
        }
        const float gl = DbToGain(v[0]), gm = DbToGain(v[1]), gh = DbToGain(v[2]);
        // LR2 sums flat only with the high sides inverted.
        const double sign = slope == 0 ? -1.0 : 1.0;
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double x = block[2 * i + c];
                double lowBand = x, rest = x;
                for (int s = 0; s < FLowLp.count; ++s) lowBand = FLowLp.sections[s].Run(c, lowBand);
                for (int s = 0; s < FLowHp.count; ++s) rest = FLowHp.sections[s].Run(c, rest);
                rest *= sign;
                double mid = rest, highBand = rest, apLow = lowBand, apHigh = lowBand;
                for (int s = 0; s < FHighLp.count; ++s) mid = FHighLp.sections[s].Run(c, mid);
                for (int s = 0; s < FHighHp.count; ++s) highBand = FHighHp.sections[s].Run(c, highBand);
                for (int s = 0; s < FLowAp.count; ++s) apLow = FLowAp.sections[s].Run(c, apLow);
                for (int s = 0; s < FLowApHp.count; ++s) apHigh = FLowApHp.sections[s].Run(c, apHigh);
                const double lowOut = apLow + sign * apHigh;
                block[2 * i + c] = float(gl * lowOut + gm * mid + gh * sign * highBand);
            }
        }
    }

private:
    double FLow = -1, FHigh = -1;
    int FSlope = -1;
    SectionChain FLowLp, FLowHp, FHighLp, FHighHp, FLowAp, FLowApHp;
};

// Channel mix: channel n times GAIN_CHn dB to output OUTPUT_CHn; grouping 1
// (all mono) sums every channel into one heard on both sides; outputs past
// the stereo pair are dropped.
class ChannelMix : public OwnEffect<ChannelMix> {
public:
    void Process(float* block, int frames, double* v) override {
        const int grouping = int(v[0]);
        const float gains[2] = {DbToGain(v[1]), DbToGain(v[2])};
        int outputs[2] = {int(v[33]), int(v[34])};
        if (grouping == 1) outputs[0] = outputs[1] = 0;
        for (int i = 0; i < frames; ++i) {
            float* f = block + 2 * i;
            float out[2] = {0, 0};
            for (int c = 0; c < 2; ++c)
                if (outputs[c] >= 0 && outputs[c] < 2) out[outputs[c]] += f[c] * gains[c];
            f[0] = out[0];
            f[1] = grouping == 1 ? out[0] : out[1];
        }
    }
};

// ---------------------------------------------------------------- routing

// Send: the input passes on unchanged and LEVEL of it goes to the return
// RETURNID (none while -1).
class Send : public Effect {
public:
    explicit Send(EffectShared* shared) : FShared(shared) {}
    void Process(float* block, int frames, double* v) override {
        const int id = int(v[0]);
        if (id < 0) return;
        if (EffectBus* bus = FShared->Return(id)) bus->Add(block, frames, float(v[1]));
    }

private:
    EffectShared* FShared;
};

// Return: adds what its senders gave during the last block. Its id is given
// at creation and read through RETURN_ID.
class Return : public Effect {
public:
    Return(EffectShared* shared, double* values) : FBus(shared->AddReturn(FId)) { values[0] = FId; }
    void Process(float* block, int frames, double* v) override {
        v[0] = FId;
        const int n = std::min(frames, FBus->readFrames);
        for (int i = 0; i < 2 * n; ++i) block[i] += FBus->read[size_t(i)];
    }

private:
    int FId = 0;
    std::shared_ptr<EffectBus> FBus;
};

// Transceiver: TRANSMIT sends the input at GAIN dB to CHANNEL and passes it
// on; otherwise it receives what the channel carried during the last block,
// at GAIN dB, added to its input.
class Transceiver : public Effect {
public:
    explicit Transceiver(EffectShared* shared) : FShared(shared) {
        for (auto& bus : shared->transceivers) bus.Prepare();
    }
    void Process(float* block, int frames, double* v) override {
        const bool transmit = v[0] != 0;
        const float gain = DbToGain(v[1]);
        EffectBus& bus = FShared->transceivers[std::clamp(int(v[2]), 0, kTransceiverChannels - 1)];
        if (transmit) {
            bus.Add(block, frames, gain);
            return;
        }
        const int n = std::min(frames, bus.readFrames);
        for (int i = 0; i < 2 * n; ++i) block[i] += bus.read[size_t(i)] * gain;
    }

private:
    EffectShared* FShared;
};

// ---------------------------------------------------------------- panning

// The distance gain of a roll-off between the minimum and maximum distance:
// 0 inverse, 1 linear, 2 linear squared, 3 inverse tapered; anything else is
// taken as inverse.
double Rolloff(int kind, double distance, double minDistance, double maxDistance) {
    minDistance = std::max(minDistance, 1e-6);
    maxDistance = std::max(maxDistance, minDistance);
    const double d = std::clamp(distance, minDistance, maxDistance);
    const double span = maxDistance - minDistance;
    switch (kind) {
        case 1: return span > 0 ? 1 - (d - minDistance) / span : 1;
        case 2: {
            const double l = span > 0 ? 1 - (d - minDistance) / span : 1;
            return l * l;
        }
        case 3: {
            const double inv = minDistance / d, lin = span > 0 ? 1 - (d - minDistance) / span : 1;
            return inv * lin;
        }
        default: return minDistance / d;
    }
}

struct PanPosition {
    FMOD_DSP_PARAMETER_3DATTRIBUTES attributes{};
    bool set = false;
    FMOD_DSP_PARAMETER_OVERALLGAIN overall{1, 0};
    // The 3D gain and the pan in [-1, 1] of the relative position.
    void Evaluate(int rolloff, double minDistance, double maxDistance, double& gain, double& pan) const {
        const FMOD_VECTOR& p = attributes.relative.position;
        const double distance = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
        gain = set ? Rolloff(rolloff, distance, minDistance, maxDistance) : 1.0;
        pan = set && distance > 0 ? std::clamp(double(p.x) / distance, -1.0, 1.0) : 0.0;
    }
};

FMOD_RESULT SetAttributes(PanPosition& pos, const void* data, unsigned int length) {
    if (!data || length != sizeof(FMOD_DSP_PARAMETER_3DATTRIBUTES)) return FMOD_ERR_INVALID_PARAM;
    FMOD_DSP_PARAMETER_3DATTRIBUTES a;
    std::memcpy(&a, data, sizeof a);
    const float* f = reinterpret_cast<const float*>(&a);
    for (size_t i = 0; i < sizeof a / sizeof(float); ++i)
        if (!std::isfinite(f[i])) return FMOD_ERR_INVALID_FLOAT;
    pos.attributes = a;
    pos.set = true;
    return FMOD_OK;
}

void ApplyPan(float* block, int frames, double gain, double pan) {
    const double angle = (pan + 1.0) * kPi / 4.0;
    const float l = float(gain * std::cos(angle) * M_SQRT2), r = float(gain * std::sin(angle) * M_SQRT2);
    for (int i = 0; i < frames; ++i) {
        block[2 * i] *= l;
        block[2 * i + 1] *= r;
    }
}

// Pan: the 2D stereo position (-100 left .. 100 right) blended by 3D_PAN_BLEND
// into the 3D part: the roll-off of the relative 3D position between the
// minimum and maximum distance and its side. Gains are constant power and
// unity in the centre; OVERALL_GAIN reports the gain of the last block.
class Pan : public OwnEffect<Pan> {
public:
    void Process(float* block, int frames, double* v) override {
        double gain3d = 1, pan3d = 0;
        FPos.Evaluate(int(v[11]), v[12], v[13], gain3d, pan3d);
        const double blend = std::clamp(v[17], 0.0, 1.0);
        const double pan = (1 - blend) * (v[1] / 100.0) + blend * pan3d;
        const double gain = (1 - blend) + blend * gain3d;
        FPos.overall = {float(gain), 0};
        ApplyPan(block, frames, gain, pan);
    }
    FMOD_RESULT SetData(int index, const void* data, unsigned int length) override {
        if (index == 10) return SetAttributes(FPos, data, length);
        return FMOD_ERR_UNSUPPORTED;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        if (index == 10) return Give(&FPos.attributes, sizeof FPos.attributes, data, length);
        if (index == 19) return Give(&FPos.overall, sizeof FPos.overall, data, length);
        return FMOD_ERR_UNSUPPORTED;
    }
    static FMOD_RESULT Give(void* what, unsigned int size, void** data, unsigned int* length) {
        if (data) *data = what;
        if (length) *length = size;
        return FMOD_OK;
    }

private:
    PanPosition FPos;
};

// Object pan: the 3D part of the panner alone, times OUTPUTGAIN.
class ObjectPan : public OwnEffect<ObjectPan> {
public:
    void Process(float* block, int frames, double* v) override {
        double gain = 1, pan = 0;
        FPos.Evaluate(int(v[1]), v[2], v[3], gain, pan);
        gain *= v[8];
        FPos.overall = {float(gain), 0};
        ApplyPan(block, frames, gain, pan);
    }
    FMOD_RESULT SetData(int index, const void* data, unsigned int length) override {
        if (index == 0) return SetAttributes(FPos, data, length);
        return FMOD_ERR_UNSUPPORTED;
    }
    FMOD_RESULT GetData(int index, void** data, unsigned int* length) override {
        if (index == 0) return Pan::Give(&FPos.attributes, sizeof FPos.attributes, data, length);
        if (index == 7) return Pan::Give(&FPos.overall, sizeof FPos.overall, data, length);
        return FMOD_ERR_UNSUPPORTED;
    }

private:
    PanPosition FPos;
};

}  // namespace

std::unique_ptr<Effect> MakeEffect(int type, EffectShared* shared, double* values) {
    switch (type) {
        case 6: return std::make_unique<Echo>();
        case 8: return std::make_unique<Flange>();
        case 9: return std::make_unique<Distortion>();
        case 12: return std::make_unique<ParamEq>();
        case 14: return std::make_unique<Chorus>();
        case 17: return std::make_unique<ItEcho>();
        case 21: return std::make_unique<Delay>();
        case 22: return std::make_unique<Tremolo>();
        case 24: return std::make_unique<Send>(shared);
        case 25: return std::make_unique<Return>(shared, values);
        case 27: return std::make_unique<Pan>();
        case 28: return std::make_unique<ThreeEq>();
        case 33: return std::make_unique<ChannelMix>();
        case 34: return std::make_unique<Transceiver>(shared);
        case 35: return std::make_unique<ObjectPan>();
        case 36: return std::make_unique<MultibandEq>();
        case 13:
        case 19:
        case 32: return MakeReverbEffect(type, values);
        default: return MakeDynamicsEffect(type, values);
    }
}

}  // namespace TavolinAudio
