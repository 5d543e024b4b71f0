#pragma once
// Playing a transient set over the sound card: the whole set once, as 16-bit mono PCM at 22050
// samples per second scaled to a peak of 32700, so that a set recorded at several MHz is heard
// slowed down by the ratio of the rates.
//
// The device is opened on the GUI thread (so that its failure is reported at once); the samples
// are read, scaled and played on a worker, piece by piece with a reader of its own, so that a
// long set neither stalls the window nor is held in memory whole. A set longer than
// PlayLimitSamples is played up to that length, and the user is told so. Playing() stays true
// until the end of playback has been reported, and a second Play meanwhile does nothing. Error
// boxes go through TRDisplayUI().
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "trdisplay/wavesound.h"

class TTRBasicFile;

inline constexpr const char *SoundOpenErrorText = "Failed to open waveform output device.";
inline constexpr const char *SoundWriteErrorText = "Failed to write data block to sound device.";

// Two minutes of sound: more of a set is not worth listening to.
inline constexpr int32_t PlayLimitSamples = 2 * 60 * int32_t(WavePlaybackRate);

// The note shown when only the first PlayLimitSamples of a set are played.
QString PlayLimitText(int32_t setNumber, int32_t samples);

class TTRSetPlayer : public QObject {
    Q_OBJECT
public:
    // Error boxes are shown over messageParent (may be null).
    explicit TTRSetPlayer(QWidget *messageParent = nullptr);
    ~TTRSetPlayer() override;

    // Starts playing set setNumber of file. False when nothing was started: no file, playing
    // already, no device, a set that is empty or larger than the file.
    bool Play(TTRBasicFile *file, int32_t setNumber);
    bool Playing() const { return FPlaying; }
    // Ends a playback at once (the window closes or loads another file).
    void Stop();
    // Whether the samples of the last playback could be read (a set that cannot be read is
    // played as silence of its length); valid once it has stopped.
    bool LastReadOk() const { return FLastReadOk; }

    // Samples read and converted at a time on the worker (a test may make it small).
    int32_t PieceSamples = 65536;

    // Fired on the GUI thread when Playing() becomes false again.
    std::function<void()> OnStopped;

private:
    void Finished(bool writeOk);

    QPointer<QWidget> MessageParent;
    TWaveOutput Output;
    bool FPlaying = false;
    bool FLastReadOk = false;
    // The read result of the playback under way, set by the worker before it ends.
    std::shared_ptr<std::atomic<bool>> FReadOk;
};
