/*
 * Shows one set of a transient file: it opens the file, keeps the set's key figures, feeds scaled
 * samples to the base diagram and adds the title and limit lines. LoadTransientFile and SelectSet
 * go through ReadCurrentHeader, which caches sample count and pre-trigger; a recalculation pass
 * then fetches the samples block by block through ReadSourceSamples. Refresh, showing and resizing
 * only raise FRebuildAtPaint, and the next Paint rebuilds once for all of them. The file object
 * holds the header of the set read last, so methods that need the current set's header read it
 * again first. An adapter gives the panels and dialogs access to the same state.
 */
#include "trdisplay/trdiag.h"

#include "diagram/targetinfo.h"
#include "trdisplay/trui.h"
#include "trfile/tropen.h"

#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {
// The diagram's fields and operations behind the interface of the panels and dialogs.
class TTRDiagramAdapter final : public TTRDiagramAccess {
public:
    // Runs while the diagram is still being constructed, so it may only store the reference.
    explicit TTRDiagramAdapter(TTRDiagram &d) : D(d) {}

    bool HasSamples() const override { return D.HasSamples; }
    bool Suppressed() const override { return D.Suppressed(); }
    int32_t DisplayOffset() const override { return D.DisplayOffset; }
    int32_t DisplayRange() const override { return D.DisplayRange; }
    int32_t MinRange() const override { return D.MinRange; }
    int32_t MaxRange() const override { return D.MaxRange; }
    int32_t SourceSampleCount() override { return D.SourceSampleCount(); }
    int32_t SourceTriggerIndex() override { return D.SourceTriggerIndex(); }
    int32_t SourceSampleRate() override { return D.SourceSampleRate(); }
    void SetRange(int32_t offset, int32_t range) override { D.SetRange(offset, range); }
    void SetOffset(int32_t offset) override { D.SetOffset(offset); }
    void ClearZoomHistory() override { D.ClearZoomHistory(); }
    uint8_t DisplayType() const override { return D.DisplayType; }
    void SetDisplayType(uint8_t type) override { D.SetDisplayType(type); }
    bool AutoScale() const override { return D.AutoScale; }
    // Like the other plain field setters this recalculates nothing; the caller ends its changes
    // with ChangedAndInvalidate.
    void SetAutoScale(bool on) override { D.AutoScale = on; }
    float FixedScale() const override { return D.FixedScale; }
    void SetFixedScale(float mv) override { D.FixedScale = mv; }
    float FullScale() const override { return D.FullScale; }
    uint8_t WindowType() const override { return D.WindowType; }
    void SetWindowType(uint8_t type) override { D.WindowType = type; }
    int32_t MinFFTRange() const override { return D.MinFFTRange; }
    void SetMinFFTRange(int32_t n) override { D.SetMinFFTRange(n); }
    int32_t MaxFrequency() const override { return D.MaxFrequency; }
    void SetMaxFrequency(int32_t hz) override { D.SetMaxFrequency(hz); }
    bool CanGoPrevious() override { return D.CanGoPrevious(); }
    bool CanGoNext() override { return D.CanGoNext(); }
    bool GoPrevious() override { return D.GoPrevious(); }
    bool GoNext() override { return D.GoNext(); }
    void PlaySound() override { D.PlaySound(); }
    TTRBasicFile *TRFile() override { return D.LentFile(); }
    int32_t SetNumber() const override { return D.SetNumber; }
    void SelectSet(int32_t n) override { D.SelectSet(n); }
    // Goes to Recalculate and not to Refresh, so it is not skipped when the inputs equal those of
    // the last pass.
    void ChangedAndInvalidate() override { D.Recalculate(); }

private:
    TTRDiagram &D;
};

std::string Count(int64_t value) { return FormatCount(value).toStdString(); }

// HeaderText splits the time text at its first space, so leading spaces would leave the day part
// empty.
std::string WithoutLeadingSpaces(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}
} // namespace

TTRDiagram::TTRDiagram(QWidget *Parent)
    : TWaveMarkerDiagram(Parent)
    , FAccess(std::make_unique<TTRDiagramAdapter>(*this))
    , Player(this)
{
    LimitTool.SetColours(0x808000, 0x808000);
    TriggerTool.SetColours(0xFF0000, 0xFF0000);
    setEnabled(true);
    Player.OnStopped = [this] {
        // The read result belongs to the set that was played, which may no longer be shown.
        if (SetNumber == FPlayedSet)
            HasSamples = Player.LastReadOk();
        update();
    };
}

TTRDiagram::~TTRDiagram()
{
    // Playback works on the file and reports to a handler that uses this object's fields, so it
    // ends before any member is destroyed.
    Player.Stop();
}

void TTRDiagram::LoadTransientFile(const std::string &Name)
{
    // The player was given a bare pointer to the file, so playback has to stop before TRFile is
    // reset.
    Player.Stop();
    // All state of the old file is cleared first; if opening yields no file, the view stays at set
    // 0 with an empty region.
    SetNumber = 0;
    DisplayRange = 0;
    DisplayOffset = 0;
    MaxRange = 0;
    TRFile.reset();
    HasSamples = false;
    FPreTrigger = 0;
    FSampleCount = 0;
    FHeaderLoaded = false;
    bool exists = false;
    TRFile = OpenTransientFile(Name, exists);
    RefreshFileHeader();
    if (TRFile) {
        // RefreshFileHeader ran with set 0 and so loaded no set header. Set 1 has to be selected
        // and its header read before SourceSampleCount below has a value.
        SetNumber = 1;
        ReadCurrentHeader();
        DisplayOffset = 0;
        DisplayRange = SourceSampleCount();
        MaxRange = SourceSampleCount();
        // Frequency limit and display type are fitted to the new file's rate and length.
        SetMaxFrequency(MaxFrequency);
        SetDisplayType(DisplayType);
    }
    // A new file object can get the address of the old one, so the pointer in PassInputs alone
    // would not show the change.
    ++FFileGeneration;
    Refresh();
}

// Collects what the result of a pass depends on, for comparison in Refresh. A new setting that
// alters the curve has to be added here, or Refresh takes the old picture for current.
TTRDiagram::TPassInputs TTRDiagram::PassInputs() const
{
    TPassInputs in;
    in.File = TRFile.get();
    in.FileGeneration = FFileGeneration;
    in.SetNumber = SetNumber;
    in.Offset = DisplayOffset;
    in.Range = DisplayRange;
    in.MinRange = MinRange;
    in.MaxRange = MaxRange;
    in.DisplayType = DisplayType;
    in.WindowType = WindowType;
    in.MinFFTRange = MinFFTRange;
    in.MaxFrequency = MaxFrequency;
    in.AutoScale = AutoScale;
    in.Symmetric = Symmetric;
    in.TwoSided = TwoSided;
    in.SampleMarks = SampleMarks;
    in.Suppressed = Suppressed();
    // With auto scale the pass sets the scale itself.
    in.FixedScale = AutoScale ? 0.0f : FixedScale;
    in.TimeOffset = TimeOffset;
    in.DecibelOffset = DecibelOffset;
    in.Width = width();
    in.Height = height();
    return in;
}

void TTRDiagram::Refresh()
{
    // When no rebuild is waiting and the last pass had the same inputs, the curve is still valid
    // and a repaint is enough. Before the first pass FLastPass is empty and a rebuild is always
    // requested.
    if (!FRebuildAtPaint && FLastPass && *FLastPass == PassInputs()) {
        Invalidate();
        return;
    }
    FRebuildAtPaint = true;
    Invalidate();
}

void TTRDiagram::Paint()
{
    if (FRebuildAtPaint) {
        // ReadSourceSamples lowers the flag too, but a pass without a file returns before that
        // point, and then every paint would rebuild again.
        FRebuildAtPaint = false;
        CalcPlotRect(); // the rebuild bins the signal for this paint's plot
        Recalculate();
    }
    TWaveMarkerDiagram::Paint();
    // The frame is left out when the diagram draws to an external target.
    if (FocusFrame && !ExternalTarget() && Target().Canvas)
        PaintFocusFrame(*Target().Canvas);
}

void TTRDiagram::PaintFocusFrame(QPainter &Canvas)
{
    Canvas.save();
    // A clip left over from painting the diagram would cut the frame at the widget's edge; restore
    // brings it back.
    Canvas.setClipping(false);
    QPen pen(palette().color(QPalette::Highlight), 1, Qt::DotLine);
    Canvas.setPen(pen);
    Canvas.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so without
    // the -1 the right and bottom lines would fall outside the widget.
    Canvas.drawRect(rect().adjusted(0, 0, -1, -1));
    Canvas.restore();
}

void TTRDiagram::showEvent(QShowEvent *Event)
{
    // The pending rebuild is turned into one at paint time before the base handles the event, so
    // the base finds nothing pending.
    if (RecalcPending) {
        RecalcPending = false;
        FRebuildAtPaint = true;
    }
    TWaveMarkerDiagram::showEvent(Event);
}

void TTRDiagram::resizeEvent(QResizeEvent *Event)
{
    // The base rebuilds at once unless a rebuild is pending.
    const bool pending = RecalcPending;
    // Pretends that a rebuild is pending so that the base skips its own. The real value is put
    // back afterwards, and the rebuild is left to the next paint, so several resize events before
    // a paint cost one rebuild. If one was pending already, showEvent takes care of it.
    RecalcPending = true;
    TWaveMarkerDiagram::resizeEvent(Event);
    RecalcPending = pending;
    if (!pending && DisplayRange > 0 && Event->size() != Event->oldSize()) {
        FRebuildAtPaint = true;
        Invalidate();
    }
}

void TTRDiagram::SelectSet(int32_t N)
{
    if (!TRFile) {
        SetNumber = 0;
        return;
    }
    // The header is read again even for the same set: a search may have read others meanwhile.
    const bool changed = N != SetNumber;
    // A number beyond the end selects the last set: 12 in a file of 10 sets gives 10.
    if (changed)
        SetNumber = std::min(N, TRFile->SetCount());
    ReadCurrentHeader();
    if (changed)
        Recalculate();
}

void TTRDiagram::SetHeaderFlags(uint16_t Flags)
{
    if (Flags == HeaderFlags)
        return;
    // The flags are not among the pass inputs: they only choose the parts of the title, so no
    // samples are read again.
    HeaderFlags = Flags;
    Invalidate();
}

bool TTRDiagram::RefreshFileHeader()
{
    if (!TRFile)
        return false;
    // The set header counts as not loaded until ReadCurrentHeader below has read it again.
    FHeaderLoaded = false;
    // A copy is needed, because FileHeaderBytes gives a view of the file object's own buffer,
    // which ReadFileHeader fills anew.
    const std::vector<uint8_t> before(TRFile->FileHeaderBytes().begin(), TRFile->FileHeaderBytes().end());
    const bool ok = TRFile->ReadFileHeader();
    const std::span<uint8_t> after = TRFile->FileHeaderBytes();
    // Changed bytes or a failed read make the last pass outdated, so the next Refresh rebuilds. An
    // unchanged header keeps the curve.
    if (!ok || !std::equal(before.begin(), before.end(), after.begin(), after.end()))
        ++FFileGeneration;
    ReadCurrentHeader();
    // Reports the file header only; whether the set header could be read does not show in the
    // result.
    return ok;
}

std::string TTRDiagram::CurrentFileName() const { return TRFile ? TRFile->FileName() : std::string(); }

int32_t TTRDiagram::Channel() { return TRFile && ReadCurrentHeader() ? TRFile->Channel() : 0; }

int32_t TTRDiagram::TRIndex() { return TRFile && ReadCurrentHeader() ? TRFile->TRIndex() : 0; }

int32_t TTRDiagram::SetCount() const { return TRFile ? TRFile->SetCount() : 0; }

// Loads the header of the displayed set and caches what the source methods return. When it fails,
// FSampleCount is already updated while FPreTrigger keeps its former value.
bool TTRDiagram::ReadCurrentHeader()
{
    if (!TRFile)
        return false;
    FSampleCount = SamplesInFile();
    if (SetNumber < 1 || !TRFile->ReadSetHeader(SetNumber)) {
        FHeaderLoaded = false;
        return false;
    }
    FHeaderLoaded = true;
    FPreTrigger = TRFile->PreTriggerSamples();
    return true;
}

// The caller has checked TRFile. With 2 bytes per sample, a header count of 4096 and a page of
// 8192 bytes the count is 4096; if the file ends 3000 bytes after the set's first sample it is
// 1500. The seek moves the file position.
int32_t TTRDiagram::SamplesInFile()
{
    // The header's count, but no more than the page holds and the file has: a lying header then
    // shows what exists instead of failing at its end.
    const int32_t bytesPerSample = TRFile->BytesPerSample();
    // Also prevents a division by zero below.
    if (bytesPerSample <= 0)
        return 0;
    int64_t count = std::min<int64_t>(TRFile->SamplesPerSet(), TRFile->PageSize() / bytesPerSample);
    TFile &file = TRFile->File();
    if (SetNumber >= 1 && TRFile->SeekSample(SetNumber, 0)) {
        const int64_t length = file.Length();
        // A negative length sets no limit. A position at or past the end gives 0 samples.
        if (length >= 0)
            count = std::min(count, std::max<int64_t>(length - file.Position(), 0) / bytesPerSample);
    }
    return int32_t(std::clamp<int64_t>(count, 0, INT32_MAX));
}

// Besides building the text this updates HasSamples and FullScale, so a call has effects beyond
// the title. HasSamples here means only that the set header could be read.
std::string TTRDiagram::HeaderText(uint16_t Flags)
{
    if (!TRFile)
        return NoFileText;
    HasSamples = ReadCurrentHeader();
    if (!HasSamples || Suppressed()) {
        FullScale = 100;
        return NoDataText;
    }
    std::string text;
    auto separate = [&text] {
        if (!text.empty())
            text += "  ";
    };
    if (Flags & hiFile)
        text += "File: " + TRFile->FileName();
    if (Flags & hiChannel) {
        separate();
        // Only the low byte is shown: channel 257 appears as 1.
        text += "Chan: " + std::to_string(TRFile->Channel() & 0xFF);
    }
    if (Flags & hiSet) {
        separate();
        text += "Set: " + Count(SetNumber);
        if (LiveFile)
            text += " of " + Count(SetCount());
    }
    if (Flags & hiIndex) {
        separate();
        text += "Index: " + Count(TRFile->TRIndex());
    }
    const std::string time = WithoutLeadingSpaces(TRFile->TimeText());
    // The part before the first space is the day, the rest the clock. A text without a space
    // counts as day only, and the clock stays empty.
    const size_t space = time.find(' ');
    if (Flags & hiDay) {
        separate();
        text += " " + (space == std::string::npos ? time : time.substr(0, space + 1));
    }
    if (Flags & hiClock) {
        text += (Flags & hiDay) ? " " : "  ";
        text += space == std::string::npos ? std::string() : time.substr(space + 1);
    }
    if (Flags & hiOffset) {
        separate();
        // Counted from the trigger, so it is negative before it: first sample 1000 with the
        // trigger at 1024 shows -24. The difference is taken in 64 bits.
        text += "Offset: " + Count(int64_t(DisplayOffset) - SourceTriggerIndex());
    }
    if (Flags & hiSamples) {
        separate();
        text += "Samples: " + Count(DisplayRange);
    }
    if (Flags & hiAxisUnit) {
        separate();
        text += DisplayType != dtSignal ? "Frequency [kHz]" : "Time [\xC2\xB5s]";
    }
    // The amplitude of a raw value of 32768: a scale of 0.01 gives 327.68.
    FullScale = TRFile->Scale() * 32768.0f;
    return text;
}

// Fills Dest with Count scaled samples from First on and reports success through HasSamples. Dest
// is left untouched on failure, for an empty or negative count and without a file.
void TTRDiagram::ReadSourceSamples(float *Dest, int32_t First, int32_t Count)
{
    if (!TRFile)
        return;
    if (Count <= 0) {
        HasSamples = Count == 0;
        return;
    }
    FRaw.resize(size_t(Count));
    // A pass through the displayed region reads the set's header once, at its first block; the
    // blocks that follow it read only samples.
    const bool continued = First != DisplayOffset && First == FNextBlock && FHeaderLoaded;
    // With the region at 1000 and blocks of 512, the call for 1000 starts a pass and the one for
    // 1512 continues it. Any other position, or a lost header, reads the set header again, since
    // the file object may hold that of another set.
    if (!continued) {
        FHeaderLoaded = TRFile->ReadSetHeader(SetNumber);
        // A pass begins: it serves whatever asked for a rebuild so far.
        FLastPass = PassInputs();
        FRebuildAtPaint = false;
    }
    HasSamples = FHeaderLoaded && TRFile->ReadSamplesOfLoadedSet(SetNumber, First, FRaw.data(), Count);
    // After a failure -1 matches no valid position, so the next block starts over with the header.
    // The sum is kept in 64 bits as it may exceed int32_t.
    FNextBlock = HasSamples ? int64_t(First) + Count : -1;
    if (!HasSamples)
        return;
    const float scale = TRFile->Scale();
    const float offset = TRFile->SampleOffset();
    // The offset is in raw units and is added before scaling: raw 100 with offset 0.5 and scale 2
    // gives 201.
    for (int32_t i = 0; i < Count; ++i)
        Dest[i] = scale * (float(FRaw[size_t(i)]) + offset);
}

// Returns the cached value, which stays right when another set's header has been loaded into the
// file object since.
int32_t TTRDiagram::SourceTriggerIndex() { return TRFile ? FPreTrigger : 0; }

int32_t TTRDiagram::SourceSampleCount() { return TRFile ? FSampleCount : 0; }

int32_t TTRDiagram::SourceSampleRate() { return TRFile ? TRFile->SampleRate() : 0; }

std::string TTRDiagram::TitleText() { return HeaderText(HeaderFlags); }

std::string TTRDiagram::YAxisTitle()
{
    // The decibel spectrum is not in the file's data unit, so it takes the base title, as does a
    // view without a file.
    if (TRFile && DisplayType != dtDecibelSpectrum)
        return "Amplitude [" + TRFile->DataUnit() + "]";
    return TWaveMarkerDiagram::YAxisTitle();
}

bool TTRDiagram::CanGoPrevious() { return SetNumber > 1; }

// In a growing file Next stays possible at the last set, because sets may have been added since
// the header was read. True therefore does not promise that GoNext succeeds.
bool TTRDiagram::CanGoNext() { return SetNumber < SetCount() || (LiveFile && TRFile && SetNumber >= 1); }

bool TTRDiagram::GoPrevious()
{
    if (!CanGoPrevious())
        return false;
    SelectSet(SetNumber - 1);
    return true;
}

bool TTRDiagram::GoNext()
{
    if (!CanGoNext())
        return false;
    // At the last set of a growing file the sets appended since the header was read come first.
    if (SetNumber >= SetCount() && !(RefreshFileHeader() && SetNumber < SetCount()))
        return false;
    // At set 5 of 5, with a header that now counts 7, this goes to 6. If nothing was added, the
    // method has already returned false and the displayed set stays.
    SelectSet(SetNumber + 1);
    return true;
}

void TTRDiagram::PlaySound()
{
    // The set is remembered only when playback started; the OnStopped handler compares it with the
    // set shown by then.
    if (Player.Play(TRFile.get(), SetNumber))
        FPlayedSet = SetNumber;
}

void TTRDiagram::BeforeGraphs()
{
    TWaveMarkerDiagram::BeforeGraphs();
    // Drawn before the graphs, so that the curve lies on top of the lines.
    DrawLimitLines();
}

void TTRDiagram::DrawLimitLines()
{
    // The levels and the trigger time are values on the signal's axes and have no place in a
    // spectrum.
    if (!TRFile || !HasSamples || DisplayType != dtSignal || !Target().Canvas)
        return;
    // The header is read first because the limit flag and the values below come from the set
    // header loaded last.
    if (!ReadCurrentHeader() || !TRFile->LimitFlag() || !ShowLimits)
        return;
    // ValueToPoint needs the axis scalers for the current plot; without them nothing can be
    // placed.
    MainAxis->Rebuild();
    if (!MainAxis->HasScalers())
        return;
    QPainter &canvas = *Target().Canvas;
    // Restored at the end, so that the pens set here do not carry over to the graphs.
    canvas.save();
    MainAxis->SetClip(false);
    ApplyPaintTool(Target(), LimitTool, tcLinePen, PlotColor);
    for (const float level : {TRFile->UpperLimit(), TRFile->LowerLimit()})
        DrawLine(canvas, MainAxis->ValueToPoint(XMin(), level), MainAxis->ValueToPoint(XMax(), level));
    ApplyPaintTool(Target(), TriggerTool, tcLinePen, PlotColor);
    // Shifted by the same TimeOffset as the display.
    const float x = float(TRFile->TriggerTime()) + TimeOffset;
    // The trigger line stops 5 % short of both ends: for an axis of -10 ... 10 it runs from -9 to
    // 9.
    const float span = YMax() - YMin();
    DrawLine(canvas, MainAxis->ValueToPoint(x, YMin() + 0.05f * span), MainAxis->ValueToPoint(x, YMax() - 0.05f * span));
    canvas.restore();
}
