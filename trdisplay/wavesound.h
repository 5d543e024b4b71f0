#pragma once
// Sound output of a transient set: 16-bit mono PCM at 22050 samples per second on the default
// output device. The platform layer (ALSA) is this header's only user of the sound library.
//
// TWaveOutput plays one source at a time on a worker thread, so the window stays responsive; the
// source hands over its samples piece by piece, so that a long set is never held whole. The end
// of playback (and a failed write) is reported on the thread that owns the object (the GUI
// thread) through OnFinished. Destroying it stops a playback that is still going.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

inline constexpr unsigned WavePlaybackRate = 22050;
inline constexpr int WavePlaybackPeak = 32700;

// Number of sound output devices: the playback devices of the sound cards, or 1 when there is
// none but the default output can be opened (a sound server or a configured plugin).
int WaveOutputDeviceCount();

// Converts raw samples for playback: s + sampleOffset rounded to the nearest integer (ties to
// even), then scaled so that the largest magnitude becomes WavePlaybackPeak, the factor held as a
// 32-bit float and each product rounded the same way. Returns false (pcm emptied) when every
// sample is zero, so that there is nothing to play.
bool ScaleForPlayback(const int16_t *raw, size_t count, float sampleOffset, std::vector<int16_t> &pcm);
// The pieces of ScaleForPlayback, for a set converted piece by piece: the shifted sample, the
// factor for the peak magnitude (> 0) and one scaled sample.
int32_t ShiftedSample(int16_t raw, float sampleOffset);
float PlaybackFactor(int32_t peak);
int16_t ScaledSample(int32_t shifted, float factor);

// The samples of one playback, asked for on the worker thread.
class TPcmSource {
public:
    virtual ~TPcmSource() = default;
    // Once, before the first piece: false when there is nothing to play (the device is then
    // closed unused). Long work looks at stop now and then and gives up when it is set.
    virtual bool Prepare(const std::atomic<bool> &stop)
    {
        (void)stop;
        return true;
    }
    // Up to max samples into dest; the number delivered, 0 at the end.
    virtual size_t Next(int16_t *dest, size_t max) = 0;
};

class TWaveOutput : public QObject {
    Q_OBJECT
public:
    explicit TWaveOutput(QObject *parent = nullptr);
    ~TWaveOutput() override;

    // Opens the default output device for 16-bit mono PCM at WavePlaybackRate. False when the
    // device cannot be opened or does not take the format (nothing stays open then).
    bool Open();
    bool IsOpen() const { return Device != nullptr; }
    // Closes a device that was opened but not used.
    void Close();
    // Hands the source to the worker, which prepares it, writes its pieces, waits until they have
    // been played and closes the device. Needs an open device and no playback going on.
    bool Start(std::unique_ptr<TPcmSource> source);
    // The same for samples held whole.
    bool Start(std::vector<int16_t> pcm);
    bool Busy() const { return Worker.joinable(); }
    // Stops a playback at once and waits for the worker (the device is closed afterwards).
    void Stop();

    // On the owner's thread once the worker ended: WriteOk false when the block could not be
    // written. The device is closed by then.
    std::function<void(bool WriteOk)> OnFinished;

signals:
    // Emitted by the worker when it has closed the device; queued to Finished on the owner's thread.
    void PlaybackEnded();

private:
    void Play(void *output, TPcmSource &source);
    void Finished();

    void *Device = nullptr; // snd_pcm_t, owned
    std::thread Worker;
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> LastWriteOk{true}; // the worker's result, read by Finished
};
