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
    bool Playing() const { return Player.Playing(); }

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

private:
    // The displayed set's header made current again (other sets' headers are read in between by
    // the dialogs and the search by TR index).
    bool ReadCurrentHeader();
    void DrawLimitLines();

    std::unique_ptr<TTRDiagramAccess> FAccess;
    TTRSetPlayer Player;
    int32_t FPlayedSet = 0;
    std::vector<int16_t> FRaw; // one block of raw samples, reused
    // The displayed set's pretrigger, kept from its last header read: the time axis asks for it
    // often, and other sets' headers may have been read since.
    int32_t FPreTrigger = 0;
};
