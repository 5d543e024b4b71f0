#include "tools/tragen/generator.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <numbers>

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

// Builds count whole set records (header, samples, zero padding) into records.
void BuildRecords(TTRBasicFile &file, const TGeneratorOptions &o, TSetSynthesizer &synth, int32_t count,
                  int64_t distance, std::vector<int16_t> &samples, std::vector<uint8_t> &records)
{
    const size_t headerSize = size_t(file.SetHeaderSize());
    records.assign(size_t(distance) * size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        TSetSynthesizer::TSetInfo info;
        synth.Next(info, samples);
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
    : FOptions(options), FNextTRIndex(options.FirstTRIndex), FTime(options.StartTime)
{
    uint64_t seed = options.Seed;
    for (auto &s : FState)
        s = SplitMix(seed);
    FTicksPerSet = double(EffectiveTimeBase(options)) / std::max(1e-6, options.SetRate);
}

void TSetSynthesizer::ContinueAfter(int32_t lastTRIndex, int64_t lastTimeStamp, int32_t setsSoFar)
{
    FNextTRIndex = lastTRIndex + 1;
    FTime = lastTimeStamp;
    FSetsMade = setsSoFar;
}

uint64_t TSetSynthesizer::Random()
{
    // xoshiro256**: fast, and its output is fixed by the seed on every platform.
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

double TSetSynthesizer::Uniform() { return double(Random() >> 11) * 0x1.0p-53; }

double TSetSynthesizer::Gaussian()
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
    const double amplitude = o.Amplitude * (kind == TSignalKind::Clipped ? 16.0 : 0.3 + 0.7 * Uniform());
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

bool GenerateFile(const std::string &path, const TGeneratorOptions &o, std::string &error,
                  const TGeneratorProgress &progress)
{
    if (o.Sets < 0 || o.SamplesPerSet < 0) {
        error = "The number of sets and of samples must not be negative.";
        return false;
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
        return false;
    }
    const int64_t distance = file->SetDistance();
    if (distance < file->SetHeaderSize()) {
        error = "The page size is too small for a set.";
        return false;
    }
    file->SetSetCount(o.Sets);
    TSetSynthesizer synth(o);
    std::vector<int16_t> samples(SamplesInRecord(*file, distance));
    std::vector<uint8_t> records;
    // About 4 MB per write: few system calls, little memory.
    const int32_t batch = int32_t(std::clamp<int64_t>((int64_t(4) << 20) / distance, 1, 65536));
    for (int32_t done = 0; done < o.Sets;) {
        const int32_t count = std::min(batch, o.Sets - done);
        BuildRecords(*file, o, synth, count, distance, samples, records);
        if (!file->WriteSetRecords(done + 1, records.data(), count)) {
            error = file->GetErrorText();
            return false;
        }
        done += count;
        if (progress)
            progress(done, o.Sets);
    }
    // The count goes in last, so a reader that follows the file never sees sets before their data.
    if (!file->WriteFileHeader()) {
        error = file->GetErrorText();
        return false;
    }
    file->Close();
    return true;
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
    BuildRecords(*FFile, FOptions, *FSynth, count, distance, samples, FRecords);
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
