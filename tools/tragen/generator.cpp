#include "tools/tragen/generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

#include "trfile/trmira.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

uint64_t SplitMix(uint64_t &x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

int16_t Clip(double v)
{
    const double r = std::nearbyint(v);
    if (r > 32767.0)
        return 32767;
    if (r < -32768.0)
        return -32768;
    return int16_t(r);
}

void PutSamples(uint8_t *to, std::span<const int16_t> samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto u = uint16_t(samples[i]);
        to[2 * i] = uint8_t(u);
        to[2 * i + 1] = uint8_t(u >> 8);
    }
}

int32_t EffectiveSampleRate(const TGeneratorOptions &o)
{
    if (o.Flavour == 1)
        return o.RateDivisor ? TTRFileMira::ClockRate / o.RateDivisor : 1000000;
    return o.SampleRate > 0 ? o.SampleRate : 10000000;
}

int32_t EffectiveTimeBase(const TGeneratorOptions &o)
{
    if (o.Flavour == 1)
        return TTRFileMira::ClockRate;
    return o.TimeBase > 0 ? o.TimeBase : 10000000;
}

// Stores one set's header values into the flavour's set-header copy.
void StoreSetHeader(TTRBasicFile &file, const TGeneratorOptions &o, const TSetSynthesizer::TSetInfo &info)
{
    if (auto *mira = dynamic_cast<TTRFileMira *>(&file)) {
        std::fill(mira->SetHeaderBytes().begin(), mira->SetHeaderBytes().end(), uint8_t(0));
        mira->SetChannel(uint8_t(info.Channel));
        mira->SetPreTriggerSamples(uint16_t(std::clamp(info.PreTrigger, 0, 65535)));
        mira->SetTimeStamp(info.TimeStamp);
        mira->SetLimitFlag(o.LimitFlag);
        mira->SetLimitCode(uint8_t(o.LimitCode < 0 ? 127 : std::min(o.LimitCode, 255)));
        mira->SetGainIndex(o.GainIndex);
    } else if (auto *toska = dynamic_cast<TTRFileToska *>(&file)) {
        std::fill(toska->SetHeaderBytes().begin(), toska->SetHeaderBytes().end(), uint8_t(0));
        toska->SetChannel(info.Channel);
        toska->SetPreTriggerSamples(info.PreTrigger);
        toska->SetTimeStamp(info.TimeStamp);
        toska->SetLimitFlag(o.LimitFlag);
        toska->SetLimitCode(uint16_t(o.LimitCode < 0 ? 32767 : std::min(o.LimitCode, 65535)));
        toska->SetGainDB(o.GainDB);
    }
    file.SetTRIndex(info.TRIndex);
}

// Gives the next set: its header values and exactly samples.size() samples.
using TSetProducer = std::function<void(TSetSynthesizer::TSetInfo &info, std::span<int16_t> samples)>;

// Builds count whole set records (header, samples, zero padding) into records.
void BuildRecords(TTRBasicFile &file, const TGeneratorOptions &o, const TSetProducer &next, int32_t count,
                  int64_t distance, std::vector<int16_t> &samples, std::vector<uint8_t> &records)
{
    const size_t headerSize = size_t(file.SetHeaderSize());
    records.assign(size_t(distance) * size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        TSetSynthesizer::TSetInfo info;
        next(info, samples);
        StoreSetHeader(file, o, info);
        uint8_t *record = records.data() + size_t(i) * size_t(distance);
        std::memcpy(record, file.SetHeaderBytes().data(), headerSize);
        PutSamples(record + headerSize, samples);
    }
}

// Samples that fit both the header's count and the room of a record.
size_t SamplesInRecord(const TTRBasicFile &file, int64_t distance)
{
    const int64_t room = (distance - file.SetHeaderSize()) / 2;
    return size_t(std::clamp<int64_t>(std::min<int64_t>(file.SamplesPerSet(), room), 0, int64_t(1) << 24));
}

} // namespace

bool ParseSignalKind(const std::string &text, TSignalKind &kind)
{
    static const std::pair<const char *, TSignalKind> names[] = {
        {"burst", TSignalKind::Burst}, {"tones", TSignalKind::Tones},      {"noise", TSignalKind::Noise},
        {"exact-bin", TSignalKind::ExactBin}, {"zero", TSignalKind::Zero}, {"clip", TSignalKind::Clipped},
        {"mixed", TSignalKind::Mixed},
    };
    for (const auto &[name, value] : names)
        if (text == name) {
            kind = value;
            return true;
        }
    return false;
}

TSetSynthesizer::TSetSynthesizer(const TGeneratorOptions &options)
    : FOptions(options), FRandom(options.Seed), FNextTRIndex(options.FirstTRIndex), FTime(options.StartTime)
{
    FTicksPerSet = double(EffectiveTimeBase(options)) / std::max(1e-6, options.SetRate);
}

void TSetSynthesizer::ContinueAfter(int32_t lastTRIndex, int64_t lastTimeStamp, int32_t setsSoFar)
{
    FNextTRIndex = lastTRIndex + 1;
    FTime = lastTimeStamp;
    FSetsMade = setsSoFar;
}

TGeneratorRandom::TGeneratorRandom(uint64_t seed)
{
    for (auto &s : FState)
        s = SplitMix(seed);
}

uint64_t TGeneratorRandom::Next()
{
    const uint64_t result = Rotl(FState[1] * 5, 7) * 9;
    const uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = Rotl(FState[3], 45);
    return result;
}

double TGeneratorRandom::Uniform() { return double(Next() >> 11) * 0x1.0p-53; }

double TGeneratorRandom::Gaussian()
{
    // Sum of four uniforms: close enough to normal for background noise, and cheap.
    return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508075688772;
}

void TSetSynthesizer::Next(TSetInfo &info, std::span<int16_t> samples)
{
    const TGeneratorOptions &o = FOptions;
    if (FSetsMade > 0 && Uniform() < o.GapRate)
        FNextTRIndex += 1 + int32_t(Random() % 3);
    info.TRIndex = FNextTRIndex++;
    if (FSetsMade > 0 || FTime != o.StartTime)
        FTime += std::max<int64_t>(1, int64_t(std::llround(FTicksPerSet * (0.5 + Uniform()))));
    info.TimeStamp = FTime;
    info.Channel = uint16_t(1 + Random() % uint64_t(std::max(1, o.Channels)));
    int32_t pre = o.PreTrigger;
    if (o.PreTriggerVary > 0)
        pre += int32_t(Random() % uint64_t(2 * int64_t(o.PreTriggerVary) + 1)) - o.PreTriggerVary;
    info.PreTrigger = std::max(0, pre);

    TSignalKind kind = o.Signal;
    if (kind == TSignalKind::Mixed) {
        static const TSignalKind cycle[] = {TSignalKind::Burst,    TSignalKind::Tones, TSignalKind::Noise,
                                            TSignalKind::ExactBin, TSignalKind::Zero,  TSignalKind::Clipped};
        kind = cycle[FSetsMade % 6];
    }
    Synthesize(kind, info.PreTrigger, samples);
    ++FSetsMade;
}

void TSetSynthesizer::Synthesize(TSignalKind kind, int32_t trigger, std::span<int16_t> samples)
{
    const TGeneratorOptions &o = FOptions;
    const size_t n = samples.size();
    if (kind == TSignalKind::Zero) {
        std::fill(samples.begin(), samples.end(), int16_t(0));
        return;
    }
    const double fs = EffectiveSampleRate(o);
    const double noise = o.NoiseAmplitude;
    if (kind == TSignalKind::Noise) {
        for (auto &s : samples)
            s = Clip(noise * Gaussian());
        return;
    }
    if (kind == TSignalKind::ExactBin) {
        const double f = double(o.Bin) / double(std::max(1, o.FFTLength));
        for (size_t k = 0; k < n; ++k)
            samples[k] = Clip(o.Amplitude * std::sin(kTwoPi * f * double(k)));
        return;
    }

    // A burst: silence with noise before the trigger, then a sine (or three) under an envelope
    // that rises over a few samples and decays exponentially.
    double base = o.FrequencyKHz > 0 ? o.FrequencyKHz * 1000.0 : 30000.0 + Uniform() * 420000.0;
    base = std::min(base, 0.45 * fs);
    // Clipped sets are driven far enough beyond full scale that both rails are reached.
    const double amplitude = o.Amplitude * (kind == TSignalKind::Clipped ? 16.0
                                            : o.AmplitudeB > 0 ? PowerLawFactor(o.AmplitudeB, Uniform())
                                                               : 0.3 + 0.7 * Uniform());
    const double rise = 3.0 + Uniform() * 30.0;
    const double decay = double(std::max<size_t>(n, 16)) * (0.08 + Uniform() * 0.25);
    struct Tone {
        double weight, c, s, cosStep, sinStep;
    } tones[3];
    int toneCount = kind == TSignalKind::Tones ? 3 : 1;
    const double factors[3] = {1.0, 1.7, 2.9};
    const double weights[3] = {1.0, 0.6, 0.35};
    for (int t = 0; t < toneCount; ++t) {
        const double f = std::min(base * factors[t], 0.45 * fs);
        const double w = kTwoPi * f / fs;
        tones[t] = {weights[t], 1.0, 0.0, std::cos(w), std::sin(w)};
    }
    const double riseStep = std::exp(-1.0 / rise);
    const double decayStep = std::exp(-1.0 / decay);
    double riseTerm = 1.0, decayTerm = 1.0;
    for (size_t k = 0; k < n; ++k) {
        double v = noise * Gaussian();
        if (int64_t(k) >= trigger) {
            double wave = 0;
            for (int t = 0; t < toneCount; ++t) {
                Tone &tone = tones[t];
                wave += tone.weight * tone.s;
                // Rotate the phasor one sample on; cheaper than a sine per sample.
                const double c = tone.c * tone.cosStep - tone.s * tone.sinStep;
                tone.s = tone.s * tone.cosStep + tone.c * tone.sinStep;
                tone.c = c;
            }
            v += amplitude * (1.0 - riseTerm) * decayTerm * wave;
            riseTerm *= riseStep;
            decayTerm *= decayStep;
        }
        samples[k] = Clip(v);
    }
}

namespace {

// Creates (or empties) path with the options' file layout and no sets, open for writing.
std::unique_ptr<TTRBasicFile> CreateEmptyFile(const std::string &path, const TGeneratorOptions &o, std::string &error)
{
    if (o.SamplesPerSet < 0) {
        error = "The number of sets and of samples must not be negative.";
        return nullptr;
    }
    std::unique_ptr<TTRBasicFile> file;
    if (o.Flavour == 1) {
        auto mira = std::make_unique<TTRFileMira>(path);
        mira->InitFileHeader();
        mira->SetHeaderSizes(TTRFileMira::FileHeaderLength, TTRFileMira::SetHeaderLength);
        mira->SetDataBytes(o.DataBytes > 0 ? o.DataBytes : o.SamplesPerSet * 2);
        mira->SetRateDivisor(o.RateDivisor);
        file = std::move(mira);
    } else {
        auto toska = std::make_unique<TTRFileToska>(path);
        toska->InitFileHeader();
        toska->SetVersion(o.Version);
        toska->SetExtraAreaSize(o.ExtraAreaSize);
        toska->SetSamplesPerSet(o.SamplesPerSet);
        toska->SetPageSize(o.PageSize > 0 ? o.PageSize : o.SamplesPerSet * 2);
        toska->SetSampleRate(o.SampleRate);
        toska->SetTimeBase(o.TimeBase);
        file = std::move(toska);
    }
    if (!file->CreateNew() || !file->Open(fmReadWriteShareRead)) {
        error = file->GetErrorText();
        return nullptr;
    }
    if (file->SetDistance() < file->SetHeaderSize()) {
        error = "The page size is too small for a set.";
        return nullptr;
    }
    return file;
}

// Writes sets 1 ... sets of a file that CreateEmptyFile made, then the header with their count,
// and closes the file.
bool WriteSets(TTRBasicFile &file, const TGeneratorOptions &o, int32_t sets, const TSetProducer &next,
               std::string &error, const TGeneratorProgress &progress)
{
    const int64_t distance = file.SetDistance();
    file.SetSetCount(sets);
    std::vector<int16_t> samples(SamplesInRecord(file, distance));
    std::vector<uint8_t> records;
    // About 4 MB per write: few system calls, little memory.
    const int32_t batch = int32_t(std::clamp<int64_t>((int64_t(4) << 20) / distance, 1, 65536));
    for (int32_t done = 0; done < sets;) {
        const int32_t count = std::min(batch, sets - done);
        BuildRecords(file, o, next, count, distance, samples, records);
        if (!file.WriteSetRecords(done + 1, records.data(), count)) {
            error = file.GetErrorText();
            return false;
        }
        done += count;
        if (progress)
            progress(done, sets);
    }
    // The count goes in last, so a reader that follows the file never sees sets before their data.
    if (!file.WriteFileHeader()) {
        error = file.GetErrorText();
        return false;
    }
    file.Close();
    return true;
}

} // namespace

bool GenerateFile(const std::string &path, const TGeneratorOptions &o, std::string &error,
                  const TGeneratorProgress &progress)
{
    if (o.Sets < 0) {
        error = "The number of sets and of samples must not be negative.";
        return false;
    }
    const auto file = CreateEmptyFile(path, o, error);
    if (!file)
        return false;
    TSetSynthesizer synth(o);
    return WriteSets(
        *file, o, o.Sets, [&synth](TSetSynthesizer::TSetInfo &info, std::span<int16_t> samples) { synth.Next(info, samples); },
        error, progress);
}

bool TToskaAppender::Create(const std::string &path, const TGeneratorOptions &options, std::string &error)
{
    TGeneratorOptions empty = options;
    empty.Flavour = 2;
    empty.Sets = 0;
    return GenerateFile(path, empty, error) && Open(path, options, error);
}

bool TToskaAppender::Open(const std::string &path, const TGeneratorOptions &options, std::string &error)
{
    Close();
    auto file = std::make_unique<TTRFileToska>(path);
    if (!file->OpenFile(fmReadWriteShareRead)) {
        error = file->File().ErrorCode() ? file->GetErrorText() : path + " is not a valid transient data file.";
        return false;
    }
    if (!file->HeaderValid() || file->SetCount() < 0 || file->SetDistance() < file->SetHeaderSize()) {
        error = path + " is not a valid transient data file.";
        return false;
    }
    TGeneratorOptions o = options;
    o.Flavour = 2;
    o.SampleRate = file->SampleRate();
    o.TimeBase = file->TimeBase();
    o.SamplesPerSet = file->SamplesPerSet();
    auto synth = std::make_unique<TSetSynthesizer>(o);
    const int32_t count = file->SetCount();
    if (count > 0) {
        if (!file->ReadSetHeader(count)) {
            error = file->GetErrorText();
            return false;
        }
        synth->ContinueAfter(file->TRIndex(), file->TimeStamp(), count);
    }
    FFile = std::move(file);
    FSynth = std::move(synth);
    FOptions = o;
    return true;
}

bool TToskaAppender::AppendSet(std::string &error) { return AppendSets(1, error); }

bool TToskaAppender::AppendSets(int32_t count, std::string &error)
{
    if (!FFile) {
        error = "No transient data file is open for appending.";
        return false;
    }
    if (count <= 0)
        return true;
    const int32_t before = FFile->SetCount();
    if (count > INT32_MAX - before) {
        error = "The file cannot hold more sets.";
        return false;
    }
    const int64_t distance = FFile->SetDistance();
    std::vector<int16_t> samples(SamplesInRecord(*FFile, distance));
    FFile->SetSetCount(before + count);
    TSetSynthesizer &synth = *FSynth;
    BuildRecords(
        *FFile, FOptions, [&synth](TSetSynthesizer::TSetInfo &info, std::span<int16_t> s) { synth.Next(info, s); },
        count, distance, samples, FRecords);
    if (!FFile->WriteSetRecords(before + 1, FRecords.data(), count) || !FFile->WriteFileHeader()) {
        error = FFile->GetErrorText();
        FFile->SetSetCount(before);
        return false;
    }
    return true;
}

void TToskaAppender::Close()
{
    FFile.reset();
    FSynth.reset();
}

int32_t TToskaAppender::SetCount() const { return FFile ? FFile->SetCount() : 0; }

// Location tests: the hits of sources at known positions.

namespace {

constexpr double kMeanExtraGap = 2e-3;  // seconds between sources on top of the minimum gap
constexpr double kRiseSeconds = 0.3e-6; // time constant of the envelope's rise
constexpr double kDecayMin = 12e-6;     // ... and of its decay, seconds
constexpr double kDecayMax = 25e-6;
constexpr double kTailDecays = 16;      // a burst ends there, below 0.004 steps even at full scale
constexpr double kStrayGuard = 100e-6;  // strays keep this far from a source's sets, seconds
// r0 of the amplitude law in largest sensor distances: the same spread of amplitudes on a layout
// of any size.
constexpr double kReferenceFraction = 1.0 / 12;
constexpr int64_t kMaxBursts = 20000000; // sources times sensors; about 1 GB of plan

// The SplitMix64 finaliser: a well-mixed 64-bit value of x.
uint64_t Mix(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Noise of one sample from its channel's key and index alone, so that any window of a channel
// shows the same noise: four 16-bit uniforms summed, as TGeneratorRandom::Gaussian.
double SampleNoise(uint64_t key, int64_t k)
{
    const uint64_t z = Mix(key ^ (uint64_t(k) * 0xD1B54A32D192ED03ull));
    const double sum = double(z & 0xFFFF) + double((z >> 16) & 0xFFFF) + double((z >> 32) & 0xFFFF) + double(z >> 48);
    return ((sum + 2.0) * 0x1.0p-16 - 2.0) * 1.7320508075688772;
}

using TPoint = std::array<double, 3>;

double Distance(const TPoint &a, const TPoint &b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Where sources may lie, drawn uniformly: a box (linear, 3-D) or the convex hull of the sensors in
// x, y (planar).
class TSourceRegion {
public:
    explicit TSourceRegion(const TSensorLayout &layout)
    {
        std::vector<TPoint> points;
        for (const TSensor &sensor : layout.Sensors)
            points.push_back(sensor.Position);
        if (layout.Type == TLayoutType::Planar)
            Hull(points);
        else
            Box(points, layout.Dimensions());
    }

    TPoint Draw(TGeneratorRandom &random) const
    {
        TPoint p{};
        if (FAreaSums.empty()) {
            for (size_t a = 0; a < 3; ++a)
                p[a] = FLow[a] + random.Uniform() * (FHigh[a] - FLow[a]);
        } else {
            // A fan of triangles from the first corner, each chosen by its area.
            const double pick = random.Uniform() * FAreaSums.back();
            const size_t t = std::min(size_t(std::upper_bound(FAreaSums.begin(), FAreaSums.end(), pick) - FAreaSums.begin()),
                                      FAreaSums.size() - 1);
            const TPoint &a = FCorners[0], &b = FCorners[t + 1], &c = FCorners[t + 2];
            const double r1 = std::sqrt(random.Uniform()), r2 = random.Uniform();
            for (size_t i = 0; i < 2; ++i)
                p[i] = (1 - r1) * a[i] + r1 * (1 - r2) * b[i] + r1 * r2 * c[i];
        }
        return p;
    }

    // The region's extreme points: the farthest a source can be from a sensor is to one of them.
    const std::vector<TPoint> &Corners() const { return FCorners; }

private:
    void Box(const std::vector<TPoint> &points, int dimensions)
    {
        FLow = FHigh = points[0];
        for (const TPoint &p : points)
            for (size_t a = 0; a < 3; ++a) {
                FLow[a] = std::min(FLow[a], p[a]);
                FHigh[a] = std::max(FHigh[a], p[a]);
            }
        for (int m = 0; m < 1 << dimensions; ++m) {
            TPoint c = FLow;
            for (int a = 0; a < dimensions; ++a)
                if ((m >> a) & 1)
                    c[size_t(a)] = FHigh[size_t(a)];
            FCorners.push_back(c);
        }
    }

    // Monotone chain. The layout's check has made sure that the sensors span a plane.
    void Hull(std::vector<TPoint> points)
    {
        std::sort(points.begin(), points.end(),
                  [](const TPoint &a, const TPoint &b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); });
        auto cross = [](const TPoint &o, const TPoint &a, const TPoint &b) {
            return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
        };
        std::vector<TPoint> hull(2 * points.size());
        size_t n = 0;
        for (const TPoint &p : points) {
            while (n >= 2 && cross(hull[n - 2], hull[n - 1], p) <= 0)
                --n;
            hull[n++] = p;
        }
        for (size_t i = points.size() - 1, lower = n + 1; i-- > 0;) {
            while (n >= lower && cross(hull[n - 2], hull[n - 1], points[i]) <= 0)
                --n;
            hull[n++] = points[i];
        }
        hull.resize(n - 1); // the chain ends where it began
        double sum = 0;
        for (size_t i = 1; i + 1 < hull.size(); ++i) {
            sum += 0.5 * cross(hull[0], hull[i], hull[i + 1]);
            FAreaSums.push_back(sum);
        }
        FCorners = hull;
    }

    TPoint FLow{}, FHigh{};
    std::vector<TPoint> FCorners;
    std::vector<double> FAreaSums; // running sums of the fan's triangle areas; none for a box
};

// A damped sine burst on one channel, in units of samples of the common grid.
struct TBurst {
    double Onset = 0;    // continuous sample position where the wave arrives
    double Scale = 0;    // raw steps per unit of the envelope, whose maximum is below 1
    double Omega = 0;    // radians per sample
    double Decay = 0;    // samples
    int32_t Source = -1; // index of its source; -1 for a stray
};

// One channel's signal: its bursts (in order of onset) plus noise, a function of the sample index.
class TChannelSignal {
public:
    TChannelSignal(uint64_t noiseKey, double noise, double riseSamples)
        : FNoiseKey(noiseKey), FNoise(noise), FRise(riseSamples)
    {
    }

    std::vector<TBurst> Bursts;

    // After the bursts are in: orders them and notes how far back a burst may still be heard.
    void Seal()
    {
        std::stable_sort(Bursts.begin(), Bursts.end(), [](const TBurst &a, const TBurst &b) { return a.Onset < b.Onset; });
        for (const TBurst &b : Bursts)
            FLongestTail = std::max(FLongestTail, Tail(b));
    }

    double Tail(const TBurst &b) const { return kTailDecays * b.Decay; }

    // Samples first ... first + out.size() - 1, clipped to 16 bits.
    void Render(int64_t first, std::span<int16_t> out)
    {
        const size_t n = out.size();
        FSum.resize(n);
        for (size_t j = 0; j < n; ++j)
            FSum[j] = FNoise * SampleNoise(FNoiseKey, first + int64_t(j));
        const double end = double(first) + double(n);
        auto b = std::lower_bound(Bursts.begin(), Bursts.end(), double(first) - FLongestTail,
                                  [](const TBurst &burst, double onset) { return burst.Onset < onset; });
        for (; b != Bursts.end() && b->Onset < end; ++b) {
            const int64_t from = std::max(first, int64_t(std::ceil(b->Onset)));
            const int64_t to = std::min(first + int64_t(n), int64_t(std::ceil(b->Onset + Tail(*b))));
            for (int64_t k = from; k < to; ++k) {
                // Evaluated afresh at each sample (no recurrence), so a sample's value does not
                // depend on the window it is rendered in.
                const double tau = double(k) - b->Onset;
                FSum[size_t(k - first)] +=
                    b->Scale * (1.0 - std::exp(-tau / FRise)) * std::exp(-tau / b->Decay) * std::sin(b->Omega * tau);
            }
        }
        for (size_t j = 0; j < n; ++j)
            out[j] = Clip(FSum[j]);
    }

private:
    uint64_t FNoiseKey;
    double FNoise, FRise;
    double FLongestTail = 0;
    std::vector<double> FSum;
};

// A recorded hit: a set to write.
struct THit {
    int64_t Trigger = 0; // sample on the common grid
    int32_t PreTrigger = 0;
    uint32_t Signal = 0; // index of the channel's signal, as of its sensor in the layout
};

// Ticks of the time base at sample k of the common grid, rounded to nearest; exact when the time
// base is a multiple of the sample rate.
int64_t TicksAtSample(int64_t k, int64_t rate, int64_t timeBase)
{
    const int64_t q = k / rate, r = k % rate;
    return q * timeBase + (r * timeBase + rate / 2) / rate;
}

void AppendNumber(std::string &to, double value, std::chars_format format, int precision)
{
    char text[64];
    const auto done = std::to_chars(text, text + sizeof text, value, format, precision);
    to.append(text, done.ptr);
}

} // namespace

double PowerLawFactor(double b, double u)
{
    // The excess over the lowest peak, in dB, is exponential with rate b ln 10 / 20, cut at 40 dB.
    const double beta = b * std::log(10.0) / 20.0;
    const double excess = -std::log1p(-u * -std::expm1(-beta * 40.0)) / beta;
    return std::pow(10.0, (excess - 40.0) / 20.0);
}

double DefaultTriggerThreshold(double noiseAmplitude) { return std::max(1.0, 5.0 * noiseAmplitude); }

bool GenerateLocationFile(const std::string &path, const TGeneratorOptions &o, const TLocationGenOptions &location,
                          TLocationGenResult &result, std::string &error, const TGeneratorProgress &progress)
{
    result = {};
    const TSensorLayout &layout = location.Layout;
    if (!CheckSensorLayout(layout, "layout", error))
        return false;
    if (location.Sources < 0) {
        error = "The number of sources must not be negative.";
        return false;
    }
    if (int64_t(location.Sources) * int64_t(layout.Sensors.size()) > kMaxBursts) {
        error = "Too many hits: sources times sensors must not exceed " + std::to_string(kMaxBursts) + ".";
        return false;
    }
    if (o.Flavour == 1)
        for (const TSensor &sensor : layout.Sensors)
            if (sensor.Channel > 255) {
                error = "A Mira file holds channels 1 ... 255; the layout has channel " + std::to_string(sensor.Channel) + ".";
                return false;
            }
    if (o.Flavour != 1 && o.SampleRate <= 0) {
        error = "A location needs a sample rate above 0.";
        return false;
    }
    if (!std::isfinite(location.StrayRate) || location.StrayRate < 0) {
        error = "The stray rate must not be negative.";
        return false;
    }
    const auto file = CreateEmptyFile(path, o, error);
    if (!file)
        return false;
    const int64_t setSamples = int64_t(SamplesInRecord(*file, file->SetDistance()));

    const double fs = EffectiveSampleRate(o);
    const int64_t timeBase = EffectiveTimeBase(o);
    const double velocity = layout.UnitVelocity();
    const double threshold = location.TriggerThreshold > 0 ? location.TriggerThreshold
                                                           : DefaultTriggerThreshold(o.NoiseAmplitude);
    const TSourceRegion region(layout);
    double reach = 0; // the farthest a source can be from a sensor
    for (const TPoint &corner : region.Corners())
        for (const TSensor &sensor : layout.Sensors)
            reach = std::max(reach, Distance(corner, sensor.Position));
    const double travel = reach / velocity;
    const double setSeconds = double(setSamples) / fs;
    const double minimumGap = std::max(5.0 * travel, 2.0 * travel + setSeconds);
    const double largest = layout.LargestSensorDistance();
    const double reference = largest > 0 ? kReferenceFraction * largest : 1.0;
    const double rise = kRiseSeconds * fs;

    TGeneratorRandom random(o.Seed);
    auto frequency = [&] {
        const double f = o.FrequencyKHz > 0 ? o.FrequencyKHz * 1000.0 : 150e3 + 150e3 * random.Uniform();
        return kTwoPi * std::min(f, 0.45 * fs) / fs;
    };
    auto burst = [&](double onset, double peak, double omega, double decay, int32_t source) {
        // The envelope's maximum, for the peak to be the amplitude asked for.
        const double top = rise * std::log1p(decay / rise);
        const double envelope = (1.0 - std::exp(-top / rise)) * std::exp(-top / decay);
        return TBurst{onset, peak / envelope, omega, decay, source};
    };

    std::vector<TChannelSignal> channels;
    for (const TSensor &sensor : layout.Sensors)
        channels.emplace_back(Mix(o.Seed ^ Mix(uint64_t(sensor.Channel))), o.NoiseAmplitude, rise);

    result.Sources.resize(size_t(location.Sources));
    double time = double(o.StartTime) / double(timeBase);
    for (int32_t i = 0; i < location.Sources; ++i) {
        TGeneratedSource &source = result.Sources[size_t(i)];
        time += minimumGap - kMeanExtraGap * std::log1p(-random.Uniform());
        source.Time = time;
        source.Position = region.Draw(random);
        // Log-uniform over 20 dB.
        const double strength = o.Amplitude * std::pow(10.0, -random.Uniform());
        const double omega = frequency();
        const double decay = (kDecayMin + (kDecayMax - kDecayMin) * random.Uniform()) * fs;
        for (size_t c = 0; c < channels.size(); ++c) {
            const double r = Distance(source.Position, layout.Sensors[c].Position);
            const double peak = strength * std::min(1.0, reference / r);
            channels[c].Bursts.push_back(burst((time + r / velocity) * fs, peak, omega, decay, i));
        }
    }

    // Strays: at times away from every source's sets, up to a mean gap after the last source.
    const double guard = setSeconds + kStrayGuard;
    const double start = double(o.StartTime) / double(timeBase);
    std::vector<std::pair<double, double>> free; // intervals of time without a source's hits
    double freeFrom = start;
    for (const TGeneratedSource &source : result.Sources) {
        if (source.Time - guard > freeFrom)
            free.emplace_back(freeFrom, source.Time - guard);
        freeFrom = std::max(freeFrom, source.Time + travel + guard);
    }
    free.emplace_back(freeFrom, freeFrom + kMeanExtraGap);
    double freeLength = 0;
    for (const auto &[from, to] : free)
        freeLength += to - from;
    const double strays = location.StrayRate * double(location.Sources);
    const int64_t strayCount = int64_t(strays) + (random.Uniform() < strays - std::floor(strays) ? 1 : 0);
    for (int64_t s = 0; s < strayCount; ++s) {
        double at = random.Uniform() * freeLength;
        double when = free.back().second;
        for (const auto &[from, to] : free) {
            if (at < to - from) {
                when = from + at;
                break;
            }
            at -= to - from;
        }
        const size_t c = size_t(random.Next() % channels.size());
        // Between twice the threshold and the amplitude, log-uniform: a hit, and an ordinary one.
        const double low = std::min(2.0 * threshold, std::abs(o.Amplitude));
        const double peak = low * std::pow(std::abs(o.Amplitude) / std::max(low, 1e-9), random.Uniform());
        const double omega = frequency();
        const double decay = (kDecayMin + (kDecayMax - kDecayMin) * random.Uniform()) * fs;
        channels[c].Bursts.push_back(burst(when * fs, peak, omega, decay, -1));
    }

    // Triggers, channel by channel: the first sample from a burst's onset on that reaches the
    // threshold, before the next burst arrives. A channel that records a set triggers again only
    // after it, on what is left of a burst that came meanwhile. A burst makes one hit at most.
    std::vector<THit> hits;
    std::vector<int16_t> chunk(64);
    for (size_t c = 0; c < channels.size(); ++c) {
        TChannelSignal &signal = channels[c];
        signal.Seal();
        int64_t rearmed = std::numeric_limits<int64_t>::min();
        for (size_t b = 0; b < signal.Bursts.size(); ++b) {
            const TBurst &wave = signal.Bursts[b];
            const int64_t from = std::max(int64_t(std::ceil(wave.Onset)), rearmed);
            int64_t end = int64_t(std::ceil(wave.Onset + signal.Tail(wave)));
            if (b + 1 < signal.Bursts.size())
                end = std::min(end, int64_t(std::ceil(signal.Bursts[b + 1].Onset)));
            std::optional<int64_t> trigger;
            for (int64_t k = from; k < end && !trigger; k += int64_t(chunk.size())) {
                signal.Render(k, chunk);
                for (size_t j = 0; j < chunk.size() && k + int64_t(j) < end; ++j)
                    if (std::abs(int(chunk[j])) >= threshold) {
                        trigger = k + int64_t(j);
                        break;
                    }
            }
            if (!trigger)
                continue;
            int32_t pre = o.PreTrigger;
            if (o.PreTriggerVary > 0)
                pre += int32_t(random.Next() % uint64_t(2 * int64_t(o.PreTriggerVary) + 1)) - o.PreTriggerVary;
            pre = std::max(0, pre);
            hits.push_back({*trigger, pre, uint32_t(c)});
            rearmed = *trigger - pre + setSamples;
            if (wave.Source >= 0)
                ++result.Sources[size_t(wave.Source)].Sensors;
            else
                ++result.StrayHits;
        }
    }
    if (hits.size() > size_t(std::numeric_limits<int32_t>::max())) {
        error = "Too many hits for one file.";
        return false;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const THit &a, const THit &b) {
        return a.Trigger < b.Trigger || (a.Trigger == b.Trigger && a.Signal < b.Signal);
    });
    result.Sets = int32_t(hits.size());

    size_t next = 0;
    int32_t trIndex = o.FirstTRIndex;
    auto produce = [&](TSetSynthesizer::TSetInfo &info, std::span<int16_t> samples) {
        const THit &hit = hits[next];
        if (next > 0 && random.Uniform() < o.GapRate)
            trIndex += 1 + int32_t(random.Next() % 3);
        info.TRIndex = trIndex++;
        info.Channel = uint16_t(layout.Sensors[hit.Signal].Channel);
        info.TimeStamp = TicksAtSample(hit.Trigger, int64_t(fs), timeBase);
        info.PreTrigger = hit.PreTrigger;
        channels[hit.Signal].Render(hit.Trigger - hit.PreTrigger, samples);
        ++next;
    };
    return WriteSets(*file, o, result.Sets, produce, error, progress);
}

std::string LocationTruthCsv(const TSensorLayout &layout, const std::vector<TGeneratedSource> &sources)
{
    std::string csv = "source,time_s";
    const int dimensions = layout.Dimensions();
    for (int a = 0; a < dimensions; ++a)
        csv += std::string(",") + AxisName(a) + "_" + layout.Unit;
    csv += ",sensors\n";
    for (size_t i = 0; i < sources.size(); ++i) {
        const TGeneratedSource &s = sources[i];
        csv += std::to_string(i + 1);
        csv += ',';
        AppendNumber(csv, s.Time, std::chars_format::fixed, 9);
        for (int a = 0; a < dimensions; ++a) {
            csv += ',';
            AppendNumber(csv, s.Position[size_t(a)], std::chars_format::general, 9);
        }
        csv += ',';
        csv += std::to_string(s.Sensors);
        csv += '\n';
    }
    return csv;
}
