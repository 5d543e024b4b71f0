#pragma once
// TTRDiagram: the wave diagram with its sample-window marker bound to a transient data file. It
// owns its own reader of the file (opened for reading with full sharing, so the acquisition can
// go on writing; RefreshFileHeader picks up new sets), shows one set at a time, writes the header
// line that names file, channel, set, index and time, draws the set's amplitude limits and the
// trigger position, steps through the sets and plays the set over the sound card.
//
// GUI thread only. Its reader is separate from the reader of any extraction run on the file.
#include "diagram/painttool.h"
#include "trdisplay/trdiaaccess.h"
#include "trdisplay/trsound.h"
#include "trdisplay/wvmrkdia.h"
#include "trfile/trbasic.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Bits of HeaderFlags.
enum THeaderItem : uint16_t {
    hiFile = 1u << 0,
    hiChannel = 1u << 1,
    hiSet = 1u << 2,
    hiIndex = 1u << 3,
    hiDay = 1u << 4,
    hiClock = 1u << 5,
    hiOffset = 1u << 6,
    hiSamples = 1u << 7,
    hiAxisUnit = 1u << 8,
};

inline constexpr const char *NoFileText = "No file specified.";
inline constexpr const char *NoDataText = "[ No data ]";

class QPainter;

class TTRDiagram : public TWaveMarkerDiagram {
    Q_OBJECT
public:
    explicit TTRDiagram(QWidget *Parent = nullptr);
    ~TTRDiagram() override;

    std::unique_ptr<TTRBasicFile> TRFile;
    uint16_t HeaderFlags = 319;
    TPaintTool LimitTool;
    TPaintTool TriggerTool;
    int32_t SetNumber = 0;
    float FullScale = 100;
    bool ShowLimits = true;
    // The acquisition may still append sets: Next Set stays available at the last set (it reads
    // the file header again first), and the set item of the header names the set count.
    bool LiveFile = false;
    // A frame around the plot on screen while the view has the keyboard focus (never exported).
    bool FocusFrame = false;
    bool Playing() const { return Player.Playing(); }

    // The picture for the current file, set and settings: rebuilt (the set read) once, before the
    // next paint, and only when something it depends on changed since the set was last read.
    void Refresh();

    // Replaces the reader by one for Name (none when the file is missing or no transient data
    // file) and shows its first set whole.
    void LoadTransientFile(const std::string &Name);
    // Shows set N: lowered to SetCount; 0 without a file. Numbers below 1 read as no data.
    void SelectSet(int32_t N);
    void SetHeaderFlags(uint16_t Flags);
    // Reads the file header again, so that sets appended meanwhile become visible.
    bool RefreshFileHeader();
    std::string CurrentFileName() const;
    int32_t Channel();
    int32_t TRIndex();
    int32_t SetCount() const;
    // The header line for the items of Flags; reads the displayed set's header (HasSamples).
    std::string HeaderText(uint16_t Flags);

    // The face the toolbar, the slider and the dialogs work on.
    TTRDiagramAccess &Access() { return *FAccess; }
    TTRSetPlayer &SoundPlayer() { return Player; }
    // The reader for the dialogs, which read other sets' headers with it.
    TTRBasicFile *LentFile()
    {
        FHeaderLoaded = false;
        return TRFile.get();
    }

    void ReadSourceSamples(float *Dest, int32_t First, int32_t Count) override;
    int32_t SourceTriggerIndex() override;
    int32_t SourceSampleCount() override;
    int32_t SourceSampleRate() override;
    std::string TitleText() override;
    std::string YAxisTitle() override;
    bool CanGoPrevious() override;
    bool CanGoNext() override;
    bool GoPrevious() override;
    bool GoNext() override;
    void PlaySound() override;

protected:
    // Limit and trigger lines under the curve.
    void BeforeGraphs() override;
    // A layout resizes the plot several times before it is painted, and a long set takes long to
    // read: the picture is rebuilt once, when it is painted.
    void Paint() override;
    void PaintFocusFrame(QPainter &Canvas);
    void showEvent(QShowEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    // The displayed set's header made current again (other sets' headers are read in between by
    // the dialogs and the search by TR index).
    bool ReadCurrentHeader();
    void DrawLimitLines();

    // The samples of the displayed set that the file holds.
    int32_t SamplesInFile();

    std::unique_ptr<TTRDiagramAccess> FAccess;
    TTRSetPlayer Player;
    int32_t FPlayedSet = 0;
    std::vector<int16_t> FRaw; // one block of raw samples, reused
    // The displayed set's pretrigger, kept from its last header read: the time axis asks for it
    // often, and other sets' headers may have been read since.
    int32_t FPreTrigger = 0;
    // SamplesInFile of the displayed set, kept from its last header read.
    int32_t FSampleCount = 0;
    // Whether the reader holds the displayed set's header, and where the next block of a pass
    // through the displayed region begins (-1: none).
    bool FHeaderLoaded = false;
    int64_t FNextBlock = -1;

    // What a pass through the set depends on; a pass records it when it starts reading.
    struct TPassInputs {
        const TTRBasicFile *File = nullptr;
        uint64_t FileGeneration = 0;
        int32_t SetNumber = 0, Offset = 0, Range = 0, MinRange = 0, MaxRange = 0;
        uint8_t DisplayType = 0, WindowType = 0;
        int32_t MinFFTRange = 0, MaxFrequency = 0;
        bool AutoScale = false, Symmetric = false, TwoSided = false, SampleMarks = false, Suppressed = false;
        float FixedScale = 0, TimeOffset = 0, DecibelOffset = 0;
        int32_t Width = 0, Height = 0;
        bool operator==(const TPassInputs &) const = default;
    };
    TPassInputs PassInputs() const;
    std::optional<TPassInputs> FLastPass;
    // Bumped whenever the file header was read anew (another file, sets appended).
    uint64_t FFileGeneration = 0;
    bool FRebuildAtPaint = false;
};
