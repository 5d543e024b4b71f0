#include "trdisplay/trsound.h"

#include "trdisplay/trui.h"
#include "trfile/trbasic.h"

#include <vector>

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

std::optional<bool> TTRSetPlayer::Play(TTRBasicFile *file, int32_t setNumber)
{
    if (!file || FPlaying)
        return std::nullopt;
    if (!Output.Open()) {
        TRDisplayUI().ShowError(MessageParent, SoundOpenErrorText);
        return std::nullopt;
    }
    FPlaying = true;
    const int32_t n = file->SamplesPerSet();
    const int32_t bytesPerSample = file->BytesPerSample();
    // The buffer is sized from the header, so the header must first agree with the file: a set
    // larger than the whole file cannot be read and is not allocated.
    const int64_t fileLength = file->File().Length();
    const bool plausible = n > 0 && bytesPerSample > 0 && fileLength >= 0
        && int64_t(n) * bytesPerSample <= fileLength;
    bool readOk = false;
    std::vector<int16_t> raw;
    if (plausible) {
        raw.assign((size_t(n) * size_t(bytesPerSample) + 1) / 2, 0);
        readOk = file->ReadSamples(setNumber, 0, raw.data(), n);
        raw.resize(size_t(n));
    }
    std::vector<int16_t> pcm;
    if (readOk) {
        if (!ScaleForPlayback(raw.data(), raw.size(), file->SampleOffset(), pcm)) {
            // Silence: nothing to hear, and no device is kept for it.
            Output.Close();
            FPlaying = false;
            return readOk;
        }
    } else if (plausible) {
        // A set that cannot be read is played as the zero buffer of its length.
        pcm.assign(size_t(n), 0);
    } else {
        Output.Close();
        FPlaying = false;
        return readOk;
    }
    if (!Output.Start(std::move(pcm))) {
        Output.Close();
        FPlaying = false;
        TRDisplayUI().ShowError(MessageParent, SoundWriteErrorText);
    }
    return readOk;
}

void TTRSetPlayer::Stop()
{
    Output.Stop();
}

void TTRSetPlayer::Finished(bool writeOk)
{
    FPlaying = false;
    if (!writeOk)
        TRDisplayUI().ShowError(MessageParent, SoundWriteErrorText);
    if (OnStopped)
        OnStopped();
}
