#include "trdisplay/wavesound.h"

#include <alsa/asoundlib.h>


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// The sound library prints its own complaints to stderr (no card, unknown device); here a missing
// device is an ordinary answer that the caller reports in its own words.
void QuietErrorHandler(const char *, int, const char *, int, const char *, ...) {}

void SilenceLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietErrorHandler); });
}

snd_pcm_t *AsPcm(void *device) { return static_cast<snd_pcm_t *>(device); }

// Frames per write: the worker looks at a stop request between two writes.
constexpr snd_pcm_uframes_t WriteChunkFrames = 2048;
// Buffering of the device in microseconds; also bounds how long a stop waits for a drain.
constexpr unsigned DeviceLatencyUs = 200000;
} // namespace

int WaveOutputDeviceCount()
{
    SilenceLibraryMessages();
    int count = 0;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char name[32];
        std::snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t *ctl = nullptr;
        if (snd_ctl_open(&ctl, name, 0) < 0)
            continue;
        snd_pcm_info_t *info = nullptr;
        if (snd_pcm_info_malloc(&info) == 0) {
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
                snd_pcm_info_set_device(info, unsigned(device));
                snd_pcm_info_set_subdevice(info, 0);
                snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
                if (snd_ctl_pcm_info(ctl, info) >= 0)
                    ++count;
            }
            snd_pcm_info_free(info);
        }
        snd_ctl_close(ctl);
    }
    if (count == 0) {
        // No card of our own: a sound server or a configured plugin may still play.
        snd_pcm_t *pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0) {
            snd_pcm_close(pcm);
            count = 1;
        }
    }
    return count;
}

int32_t ShiftedSample(int16_t raw, float sampleOffset)
{
    // The offset may push a sample beyond 16 bits, so the shifted value is held wider.
    return int32_t(std::nearbyint(double(raw) + double(sampleOffset)));
}

float PlaybackFactor(int32_t peak) { return float(double(WavePlaybackPeak) / double(peak)); }

int16_t ScaledSample(int32_t shifted, float factor)
{
    return int16_t(std::nearbyint(double(shifted) * double(factor)));
}

bool ScaleForPlayback(const int16_t *raw, size_t count, float sampleOffset, std::vector<int16_t> &pcm)
{
    int32_t peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(ShiftedSample(raw[i], sampleOffset)));
    pcm.clear();
    if (peak == 0)
        return false;
    const float factor = PlaybackFactor(peak);
    pcm.resize(count);
    for (size_t i = 0; i < count; ++i)
        pcm[i] = ScaledSample(ShiftedSample(raw[i], sampleOffset), factor);
    return true;
}

namespace {
class TBufferSource final : public TPcmSource {
public:
    explicit TBufferSource(std::vector<int16_t> pcm) : Pcm(std::move(pcm)) {}
    size_t Next(int16_t *dest, size_t max) override
    {
        const size_t n = std::min(max, Pcm.size() - Done);
        std::copy_n(Pcm.data() + Done, n, dest);
        Done += n;
        return n;
    }

private:
    std::vector<int16_t> Pcm;
    size_t Done = 0;
};
} // namespace

TWaveOutput::TWaveOutput(QObject *parent)
    : QObject(parent)
{
    // A signal without arguments to a slot connected here, on the owner's thread: the worker then
    // shares nothing with the queued call but the atomic result.
    connect(this, &TWaveOutput::PlaybackEnded, this, &TWaveOutput::Finished, Qt::QueuedConnection);
}

TWaveOutput::~TWaveOutput()
{
    Stop();
    Close();
}

bool TWaveOutput::Open()
{
    if (Device || Worker.joinable())
        return false;
    SilenceLibraryMessages();
    snd_pcm_t *pcm = nullptr;
    // Opened without waiting, so that a device held by another program fails at once instead of
    // freezing the window; writes on the worker then block as usual.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    if (snd_pcm_nonblock(pcm, 0) < 0
        || snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                              WavePlaybackRate, 1, DeviceLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    Device = pcm;
    return true;
}

void TWaveOutput::Close()
{
    if (Device) {
        snd_pcm_close(AsPcm(Device));
        Device = nullptr;
    }
}

bool TWaveOutput::Start(std::unique_ptr<TPcmSource> source)
{
    if (!Device || Worker.joinable() || !source)
        return false;
    StopRequested = false;
    // The device belongs to the worker from here until it closes it.
    void *device = Device;
    Device = nullptr;
    Worker = std::thread([this, device, owned = std::move(source)] { Play(device, *owned); });
    return true;
}

bool TWaveOutput::Start(std::vector<int16_t> pcm)
{
    return Start(std::make_unique<TBufferSource>(std::move(pcm)));
}

void TWaveOutput::Stop()
{
    StopRequested = true;
    if (Worker.joinable())
        Worker.join();
}

void TWaveOutput::Play(void *output, TPcmSource &source)
{
    snd_pcm_t *device = AsPcm(output);
    bool writeOk = true;
    bool played = false;
    if (source.Prepare(StopRequested)) {
        std::vector<int16_t> piece(WriteChunkFrames);
        while (writeOk && !StopRequested) {
            const size_t n = source.Next(piece.data(), piece.size());
            if (n == 0)
                break;
            played = true;
            size_t done = 0;
            while (done < n && !StopRequested) {
                snd_pcm_sframes_t written = snd_pcm_writei(device, piece.data() + done, n - done);
                if (written == -EPIPE || written == -ESTRPIPE || written == -EINTR)
                    written = snd_pcm_recover(device, int(written), 1) < 0 ? written : 0;
                if (written < 0) {
                    writeOk = false;
                    break;
                }
                done += size_t(written);
            }
        }
    }
    // Playback has ended when the device has played everything it was given.
    if (played && writeOk && !StopRequested)
        snd_pcm_drain(device);
    snd_pcm_drop(device);
    snd_pcm_close(device);
    LastWriteOk = writeOk;
    emit PlaybackEnded();
}

void TWaveOutput::Finished()
{
    if (Worker.joinable())
        Worker.join();
    if (OnFinished)
        OnFinished(LastWriteOk.load());
}
