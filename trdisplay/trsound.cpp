#include "trdisplay/trsound.h"

#include "trdisplay/trui.h"
#include "trfile/trbasic.h"
#include "trfile/tropen.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
// A set read and scaled on the worker: a first pass finds the peak, a second converts the pieces
// as the device asks for them. Only one piece is held at a time.
class TSetSource final : public TPcmSource {
public:
    TSetSource(std::unique_ptr<TTRBasicFile> reader, int32_t setNumber, int32_t count, int32_t pieceSamples,
               std::shared_ptr<std::atomic<bool>> readOk)
        : Reader(std::move(reader)), SetNumber(setNumber), Count(count),
          Raw(size_t(std::clamp(pieceSamples, 1, std::max(count, 1)))), ReadOk(std::move(readOk))
    {
    }

    bool Prepare(const std::atomic<bool> &stop) override
    {
        bool ok = Reader->ReadSetHeader(SetNumber);
        if (ok)
            Offset = Reader->SampleOffset();
        int32_t peak = 0;
        for (int32_t k = 0; ok && k < Count && !stop; k += int32_t(Raw.size())) {
            const int32_t n = std::min(Count - k, int32_t(Raw.size()));
            ok = Reader->ReadSamplesOfLoadedSet(SetNumber, k, Raw.data(), n);
            for (int32_t i = 0; ok && i < n; ++i)
                peak = std::max(peak, std::abs(ShiftedSample(Raw[size_t(i)], Offset)));
        }
        ReadOk->store(ok);
        if (stop)
            return false;
        // A set that cannot be read is played as the silence of its length.
        Silent = !ok;
        if (ok && peak == 0)
            return false; // nothing to hear, and no device is kept for it
        if (ok)
            Factor = PlaybackFactor(peak);
        return true;
    }

    size_t Next(int16_t *dest, size_t max) override
    {
        const int32_t n = int32_t(std::min<int64_t>(int64_t(max), int64_t(Count) - Position));
        if (n <= 0)
            return 0;
        const int32_t m = std::min(n, int32_t(Raw.size()));
        if (!Silent && !Reader->ReadSamplesOfLoadedSet(SetNumber, Position, Raw.data(), m)) {
            // The file lost the set between the two passes: the rest is silence.
            ReadOk->store(false);
            Silent = true;
        }
        for (int32_t i = 0; i < m; ++i)
            dest[i] = Silent ? int16_t(0) : ScaledSample(ShiftedSample(Raw[size_t(i)], Offset), Factor);
        Position += m;
        return size_t(m);
    }

private:
    std::unique_ptr<TTRBasicFile> Reader;
    int32_t SetNumber;
    int32_t Count;
    std::vector<int16_t> Raw;
    std::shared_ptr<std::atomic<bool>> ReadOk;
    float Offset = 0;
    float Factor = 1;
    bool Silent = false;
    int32_t Position = 0;
};

// A reader of the worker's own: the diagram's reader belongs to the GUI thread.
std::unique_ptr<TTRBasicFile> WorkerReader(TTRBasicFile &file)
{
    if (std::unique_ptr<TTRBasicFile> sibling = file.OpenSibling())
        return sibling;
    bool exists = false;
    return OpenTransientFile(file.FileName(), exists);
}
} // namespace

QString PlayLimitText(int32_t setNumber, int32_t samples)
{
    return QStringLiteral("Set %1 holds %2 samples; only the first %3 (%4 minutes of sound) are played.")
        .arg(setNumber)
        .arg(samples)
        .arg(PlayLimitSamples)
        .arg(PlayLimitSamples / int32_t(WavePlaybackRate) / 60);
}

TTRSetPlayer::TTRSetPlayer(QWidget *messageParent)
    : MessageParent(messageParent)
{
    Output.OnFinished = [this](bool writeOk) { Finished(writeOk); };
}

TTRSetPlayer::~TTRSetPlayer()
{
    Output.OnFinished = nullptr;
    Output.Stop();
}

bool TTRSetPlayer::Play(TTRBasicFile *file, int32_t setNumber)
{
    if (!file || FPlaying)
        return false;
    if (!Output.Open()) {
        TRDisplayUI().ShowError(MessageParent, SoundOpenErrorText);
        return false;
    }
    const int32_t n = file->SamplesPerSet();
    const int32_t bytesPerSample = file->BytesPerSample();
    // A set larger than the whole file cannot be read; nothing is played for it.
    const int64_t fileLength = file->File().Length();
    const bool plausible = n > 0 && bytesPerSample > 0 && fileLength >= 0
        && int64_t(n) * bytesPerSample <= fileLength;
    std::unique_ptr<TTRBasicFile> reader = plausible ? WorkerReader(*file) : nullptr;
    if (!reader) {
        Output.Close();
        FLastReadOk = false;
        return false;
    }
    const int32_t count = std::min(n, PlayLimitSamples);
    FReadOk = std::make_shared<std::atomic<bool>>(false);
    FPlaying = true;
    if (!Output.Start(std::make_unique<TSetSource>(std::move(reader), setNumber, count, PieceSamples, FReadOk))) {
        Output.Close();
        FPlaying = false;
        TRDisplayUI().ShowError(MessageParent, SoundWriteErrorText);
        return false;
    }
    if (count < n)
        TRDisplayUI().ShowInformation(MessageParent, PlayLimitText(setNumber, n));
    return true;
}

void TTRSetPlayer::Stop()
{
    Output.Stop();
}

void TTRSetPlayer::Finished(bool writeOk)
{
    FPlaying = false;
    FLastReadOk = FReadOk && FReadOk->load();
    if (!writeOk)
        TRDisplayUI().ShowError(MessageParent, SoundWriteErrorText);
    if (OnStopped)
        OnStopped();
}
