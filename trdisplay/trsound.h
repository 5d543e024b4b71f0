#pragma once
// Playing a transient set over the sound card: the whole set once, as 16-bit mono PCM at 22050
// samples per second scaled to a peak of 32700, so that a set recorded at several MHz is heard
// slowed down by the ratio of the rates.
//
// The device is opened on the GUI thread (so that its failure is reported at once), the samples
// are written and played on a worker; Playing() stays true until the end of playback has been
// reported, and a second Play meanwhile does nothing. Error boxes go through TRDisplayUI().
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "trdisplay/wavesound.h"

class TTRBasicFile;

inline constexpr const char *SoundOpenErrorText = "Failed to open waveform output device.";
inline constexpr const char *SoundWriteErrorText = "Failed to write data block to sound device.";

class TTRSetPlayer : public QObject {
    Q_OBJECT
public:
    // Error boxes are shown over messageParent (may be null).
    explicit TTRSetPlayer(QWidget *messageParent = nullptr);
    ~TTRSetPlayer() override;

    // Plays set setNumber of file. Returns the result of the sample read (the caller's
    // HasSamples), or none when nothing was read (no file, playing already, no device).
    std::optional<bool> Play(TTRBasicFile *file, int32_t setNumber);
    bool Playing() const { return FPlaying; }
    // Ends a playback at once (the window closes or loads another file).
    void Stop();

    // Fired on the GUI thread when Playing() becomes false again.
    std::function<void()> OnStopped;

private:
    void Finished(bool writeOk);

    QPointer<QWidget> MessageParent;
    TWaveOutput Output;
    bool FPlaying = false;
};
