/*
 * Turns a stretch of source samples, chosen by DisplayOffset and DisplayRange, into one graph
 * plane with its axes: a waveform binned to the plot's columns, or an FFT spectrum. Recalculate
 * settles the plot size, the limits and the bin count, then hands over to CalcSignal or
 * CalcSpectrum. The range, type and frequency setters only store values, so a Recalculate has to
 * follow them. Showing, resizing and a changed plot width start one by themselves.
 */
#include "trdisplay/wavediag.h"

#include "dsp/fft.h"

#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <span>

namespace {

TGraphStyle DefaultStyle(uint32_t Dark, uint32_t Light)
{
    TGraphStyle s;
    s.GraphKind = gkLine;
    s.SymbolKind = skNone;
    s.LineTool.PenStyle = psSolid;
    s.LineTool.PenWidth = 3;
    s.LineTool.BrushStyle = bsClearBrush;
    s.LineTool.SetColours(Dark, Light);
    // Copied after SetColours, so that the symbols start from the same colours and the loop below
    // only replaces their outline.
    s.SymbolTool = s.LineTool;
    // Symbols: outlined in the line colour of the scheme, filled with the plot colour.
    for (auto &scheme : s.SymbolTool.Colours)
        scheme[tcFigurePen] = scheme[tcLinePen];
    s.SymbolTool.BrushStyle = bsSolidBrush;
    s.SymbolTool.BrushUsesControlColour = 1;
    return s;
}

} // namespace

TWaveDiagram::TWaveDiagram(QWidget *Parent)
    : TCombiDiagram2D(Parent), SignalTable(std::make_unique<TMultiTable>()),
      SignalStyle(DefaultStyle(0x008000, 0x00FF00)), SpectrumStyle(DefaultStyle(0x808000, 0xFFFF00))
{
    SetCharsAtRight(1);
    SetCharsAtLeft(6);
    SetLinesOnBottom(1);
    SetLinesOnTop(0);
}

TWaveDiagram::~TWaveDiagram() = default;

void TWaveDiagram::SetSuppressed(bool B)
{
    if (FSuppressed == B)
        return;
    FSuppressed = B;
    Invalidate();
}

// Stands for a silent source. HasSamples is the result of a read: CalcSignal stops at the first
// block that leaves it false, and CalcSpectrum tests it without setting it beforehand, so a read
// has to set it on success as well as on failure.
void TWaveDiagram::ReadSourceSamples(float *Dest, int32_t, int32_t Count)
{
    std::fill_n(Dest, std::max(Count, 0), 0.0f);
    HasSamples = true;
}

int32_t TWaveDiagram::SourceTriggerIndex() { return 0; }

// Fits the window to the source. With 1000 samples and a MinRange of 32, offset 900 and range 200
// leave 100 samples, so the range shrinks to 100; at offset 990 only 10 are left, so the window
// slides back to 800 and keeps its 200.
void TWaveDiagram::SetRange(int32_t Offset, int32_t Range)
{
    DisplayOffset = std::max(Offset, 0);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the source is shorter than MinRange.
    DisplayRange = std::clamp(Range, MinRange, std::max(MinRange, MaxRange));
    const int32_t c = SourceSampleCount();
    if (c < DisplayRange) {
        DisplayRange = c;
        DisplayOffset = 0;
    } else if (int64_t{DisplayOffset} + DisplayRange > c) {
        if (c - DisplayOffset < MinRange) {
            DisplayOffset = c - DisplayRange;
            if (DisplayOffset < 0) {
                DisplayRange = c;
                DisplayOffset = 0;
            }
        } else {
            DisplayRange = c - DisplayOffset;
        }
    }
}

// Unlike SetRange this keeps the length and moves the window back: with 1000 samples and a range
// of 200, offset 900 becomes 800. The range is cut only when the source is shorter than it.
void TWaveDiagram::SetOffset(int32_t Offset)
{
    if (Offset == DisplayOffset)
        return;
    DisplayOffset = std::max(Offset, 0);
    const int32_t c = SourceSampleCount();
    if (int64_t{DisplayOffset} + DisplayRange > c) {
        DisplayOffset = c - DisplayRange;
        if (DisplayOffset < 0) {
            DisplayOffset = 0;
            DisplayRange = c;
        }
    }
}

void TWaveDiagram::SetRangeLength(int32_t N)
{
    if (N != DisplayRange)
        SetRange(DisplayOffset, N);
}

void TWaveDiagram::SetDisplayType(uint8_t Type)
{
    DisplayType = Type;
    MaxRange = SourceSampleCount();
    // A spectrum is read and transformed as one block, so its range cannot exceed
    // WaveBlockSamples; a waveform is read block by block and may cover the whole source.
    if (DisplayType != dtSignal)
        MaxRange = std::min(MaxRange, WaveBlockSamples);
    if (DisplayRange < MinRange || DisplayRange > MaxRange)
        SetRange(DisplayOffset, DisplayRange);
}

void TWaveDiagram::SetMinFFTRange(int32_t N)
{
    // MaxRange wins over the minimum of 32, so it has to be current here; SetDisplayType and
    // Recalculate refresh it.
    MinFFTRange = std::min(std::max(N, 32), MaxRange);
}

void TWaveDiagram::SetMaxFrequency(int32_t Hz)
{
    const int32_t fs = SourceSampleRate();
    // Zero selects a quarter of the sample rate. At 10 MHz that is 2.5 MHz, and other values are
    // held between 10 kHz and 5 MHz, half the rate being the highest frequency the samples can
    // carry.
    MaxFrequency = Hz == 0 ? fs / 4 : Hz;
    MaxFrequency = std::max(std::min(MaxFrequency, fs / 2), fs / 1000);
}

float TWaveDiagram::SampleToTime(float X)
{
    const int32_t fs = SourceSampleRate();
    if (fs == 0)
        return 0;
    // Microseconds from the trigger: with the trigger at sample 100, 10 MHz and no TimeOffset,
    // sample 150 lies at 5. TimeToSample is the inverse; both compute in double and round to float
    // only at the end.
    return static_cast<float>((double(X) - SourceTriggerIndex()) * 1000000.0 / fs + TimeOffset);
}

float TWaveDiagram::TimeToSample(float T)
{
    return static_cast<float>(SourceTriggerIndex() + double(SourceSampleRate()) * (double(T) - TimeOffset) / 1000000.0);
}

std::string TWaveDiagram::TitleText()
{
    return "Amplitude [mV] vs. Time [\xC2\xB5s], Samples: " + std::to_string(DisplayRange);
}

std::string TWaveDiagram::YAxisTitle()
{
    return DisplayType == dtDecibelSpectrum ? "Amplitude [dB]" : "Amplitude [mV]";
}

bool TWaveDiagram::HasParentWindow() const
{
    // A diagram inside a window, or a top-level one that was shown: its plot size is known.
    return parentWidget() != nullptr || testAttribute(Qt::WA_WState_Created);
}

void TWaveDiagram::Recalculate()
{
    // Without a window the plot width, and with it the number of bins, is not known yet; showEvent
    // makes up for the postponed call.
    if (!HasParentWindow()) {
        RecalcPending = true;
        return;
    }
    RecalcPending = false;
    if (!ExternalTarget() && !Painting()) {
        UseOwnTarget(); // the widget's current size, also before it was first shown
        CalcPlotRect();
    }
    MaxRange = SourceSampleCount();
    if (DisplayType != dtSignal)
        MaxRange = std::min(MaxRange, WaveBlockSamples);
    auto outside = [this] { return DisplayRange < MinRange || DisplayRange > MaxRange; };
    // SetRange cuts the range to the source's length. A source shorter than MinRange still fails
    // the second test, and the plane and axes are then left untouched.
    if (outside()) {
        SetRange(DisplayOffset, DisplayRange);
        if (outside())
            return;
    }
    if (DisplayType != dtSignal) {
        BinCount = DisplayRange;
        CalcSpectrum();
    } else {
        const int32_t w = PlotRect.Width();
        // Remembered for Paint, which compares it with the width the plot really got.
        FBinnedWidth = w;
        BinCount = w < 1 ? WaveBlockSamples : std::min(w, WaveBlockSamples);
        CalcSignal();
    }
    Invalidate();
}

void TWaveDiagram::CalcSignal()
{
    const bool minMax = UseMinMax();
    SignalTable->Setup(BinCount, 1, minMax ? tkMinMax : tkAbsMax, 0, 0);
    SignalTable->SetXRange(static_cast<float>(DisplayOffset), static_cast<float>(int64_t{DisplayOffset} + DisplayRange));
    FBlock.resize(static_cast<size_t>(std::min(DisplayRange, WaveBlockSamples)));
    HasSamples = DisplayRange > 0;
    // Reads at most one block at a time, so memory stays bounded however long the range is. Each
    // block is added at its absolute sample position, which lets a bin collect samples from both
    // sides of a block border.
    for (int32_t e = 0; e < DisplayRange;) {
        const int32_t n = std::min(WaveBlockSamples, DisplayRange - e);
        ReadSourceSamples(FBlock.data(), DisplayOffset + e, n);
        if (!HasSamples)
            break;
        SignalTable->AddSeries(1, FBlock.data(), n, double(DisplayOffset) + e);
        e += n;
    }

    FMultiGraphL->ResetPlanes(BinCount);
    FMultiGraphL->SetPlaneCount(1);
    TPlane &plane = *FMultiGraphL->Planes(1);
    plane.Style.Assign(SignalStyle);
    float lo = 0, hi = 0;
    if (HasSamples && !FSuppressed) {
        if (minMax) {
            const TSingleVector *mins = nullptr, *maxs = nullptr;
            const TBooleanVector *valid = nullptr;
            SignalTable->GetMinMaxRow(1, mins, valid, maxs);
            plane.SetDataKind(1);
            plane.SetMinMax(mins, maxs, valid);
            plane.Style.GraphKind = gkMinMaxBand;
            plane.Style.SymbolKind = skNone;
            // The first valid bin seeds both limits, so a signal between 3 and 5 is scaled to 3
            // ... 5 and not stretched down to the initial 0.
            bool any = false;
            for (int32_t i = 1; valid && i <= valid->Length; ++i) {
                if (!valid->IsSet(i))
                    continue;
                lo = any ? std::min(lo, mins->Get(i)) : mins->Get(i);
                hi = any ? std::max(hi, maxs->Get(i)) : maxs->Get(i);
                any = true;
            }
        } else {
            const TSingleVector *values = nullptr;
            const TBooleanVector *valid = nullptr;
            SignalTable->GetRow(1, values, valid);
            plane.SetDataKind(0);
            plane.SetValues(values, valid);
            plane.Style.GraphKind = gkLine;
            plane.Style.SymbolKind = SampleMarks ? skCircle : skNone;
            if (values)
                values->MinMax(lo, hi);
        }
    } else if (AutoScale) {
        FixedScale = 0;
    }

    // Automatic scaling stores the peak in FixedScale, so switching it off continues from the last
    // peak. A fixed scale of 500 gives -500 ... 500 when Symmetric, otherwise 0 ... 500.
    if (AutoScale) {
        FixedScale = hi;
    } else if (Symmetric) {
        hi = std::fabs(FixedScale);
        lo = -hi;
    } else {
        lo = 0;
        hi = std::fabs(FixedScale);
    }
    // A flat signal would give an axis of no height.
    if (lo == hi) {
        lo -= 1;
        hi += 1;
    }
    const int32_t h = PlotRect.Height();
    // The margin is 12 pixels' share of the height but at least 5%: for -500 ... 500, a height of
    // 100 gives 0.12 and limits of ±620, a height of 400 gives 0.05 and ±550.
    const double share = h < 1 ? 0.05 : std::max(12.0 / h, 0.05);
    const double margin = std::max((double(hi) - lo) * share, 0.0001);
    SetYMin(static_cast<float>(lo - margin));
    SetYMax(static_cast<float>(hi + margin));
    MainAxis->YLog = false;

    // Without a sample rate there is no time scale, so the X axis and the mapping stay as they
    // were.
    if (SourceSampleRate() < 1)
        return;
    RangeStart = static_cast<float>(DisplayOffset);
    RangeEnd = static_cast<float>(int64_t{DisplayOffset} + DisplayRange);
    const float t0 = SampleToTime(RangeStart), t1 = SampleToTime(RangeEnd);
    SetXMin(t0);
    SetXMax(t1);
    MainAxis->XLog = false;
    // Long sets read in ms or s, not as 1E4 ... 9E4 µs.
    MainAxis->XLabelMode = lmMicroseconds;
    FMultiGraphL->SetMapping(t0, t1, 1, static_cast<float>(BinCount));
}

void TWaveDiagram::CalcSpectrum()
{
    // The length becomes the first power of two that reaches both DisplayRange and MinFFTRange:
    // 3000 samples with a minimum of 5000 give 8192. The buffer starts zeroed, so the part behind
    // the samples is padding.
    int32_t n = 1;
    while (n < DisplayRange)
        n *= 2;
    while (n < MinFFTRange)
        n *= 2;
    std::vector<float> buffer(static_cast<size_t>(n), 0.0f);
    ReadSourceSamples(buffer.data(), DisplayOffset, DisplayRange);
    const int32_t half = n / 2;
    FMultiGraphL->ResetPlanes(TwoSided ? n : half);
    FMultiGraphL->SetPlaneCount(1);
    TPlane &plane = *FMultiGraphL->Planes(1);
    plane.Style.Assign(SpectrumStyle);
    if (!HasSamples || FSuppressed)
        return;
    const int32_t fs = SourceSampleRate();
    if (MaxFrequency <= 0)
        SetMaxFrequency(0);
    TFFTClass fft;
    const TSpectrumMode mode = DisplayType == dtDecibelSpectrum ? smDecibel : smLinear;
    if (!fft.Setup(DisplayRange, n, WindowType, DisplayRange, mode) || !fft.LoadFloats(buffer) || !fft.SelectSegment(1))
        return;
    fft.ApplyWindow();
    // The results overwrite the front half of the sample buffer, so the samples must be loaded and
    // windowed before this call.
    if (!fft.Spectrum(std::span<float>(buffer.data(), static_cast<size_t>(half)), half + 1, n))
        return;
    if (mode == smDecibel)
        for (int32_t k = 0; k < half; ++k)
            buffer[static_cast<size_t>(k)] = static_cast<float>(double(buffer[static_cast<size_t>(k)]) + DecibelOffset);

    TSingleVector values(TwoSided ? n : half);
    const float fMax = static_cast<float>(MaxFrequency / 1000.0);
    if (TwoSided) {
        for (int32_t k = 0; k < half; ++k) {
            // Mirrors the bins around the middle, with indices from 1. For half = 4, bin 0 goes to
            // places 5 and 4, and bin 3 to places 8 and 1.
            values.Set(half + 1 + k, buffer[static_cast<size_t>(k)]);
            values.Set(half - k, buffer[static_cast<size_t>(k)]);
        }
        SetXMin(-fMax);
    } else {
        for (int32_t k = 0; k < half; ++k)
            values.Set(k + 1, buffer[static_cast<size_t>(k)]);
        SetXMin(0);
    }
    SetXMax(fMax);
    MainAxis->XLog = false;
    MainAxis->YLog = false;
    MainAxis->XLabelMode = lmDecimal;

    float lo = 0, hi = 0;
    values.MinMax(lo, hi);
    if (AutoScale)
        FixedScale = hi;
    else
        hi = FixedScale;
    if (DisplayType == dtDecibelSpectrum) {
        float yMax = hi;
        // Shows 70 dB below the top, but nothing under DecibelOffset - 81. With an offset of 0, a
        // top of 60 gives -10 ... 63.5, while a top of -20 stops at -81 instead of -90.
        float yMin = std::max(hi - 70.0f, DecibelOffset - 81.0f);
        yMax = static_cast<float>(yMax + 0.05 * (double(yMax) - yMin));
        SetYMin(yMin);
        SetYMax(yMax);
    } else {
        SetYMax(static_cast<float>(1.02 * hi));
        SetYMin(static_cast<float>(-0.02 * hi));
    }
    plane.SetValues(&values, nullptr);
    // Half the sample rate in kHz. The mapping spans the whole spectrum, while the X axis ends at
    // MaxFrequency and so shows just a part of it.
    const float fHalf = static_cast<float>(fs / 2000.0);
    if (TwoSided)
        FMultiGraphL->SetMapping(-fHalf, fHalf, 1, static_cast<float>(n));
    else
        FMultiGraphL->SetMapping(0, fHalf, 1, static_cast<float>(half));
}

void TWaveDiagram::Paint()
{
    TCombiDiagram2D::Paint();
    // Labels that widened a margin in this paint changed the plot width: the waveform gets one
    // bin per column of the new width (once per width, from the event loop).
    if (!ExternalTarget() && DisplayType == dtSignal && DisplayRange > 0 && !RecalcPending &&
        FBinnedWidth >= 0 && PlotRect.Width() != FBinnedWidth && PlotRect.Width() != FRebinWidth) {
        // Noting the requested width stops an endless cycle when new labels change the margins
        // back and forth. The queued call runs after this paint, and Qt drops it if the diagram is
        // destroyed first.
        FRebinWidth = PlotRect.Width();
        QMetaObject::invokeMethod(this, [this] { Recalculate(); }, Qt::QueuedConnection);
    }
}

void TWaveDiagram::showEvent(QShowEvent *Event)
{
    TCombiDiagram2D::showEvent(Event);
    if (RecalcPending)
        Recalculate();
}

// While a calculation is pending the resize is left to showEvent, which will use the size valid by
// then.
void TWaveDiagram::resizeEvent(QResizeEvent *Event)
{
    TCombiDiagram2D::resizeEvent(Event);
    // The waveform has one bin per plot column and keeps 12 pixels from the frame.
    if (!RecalcPending && DisplayRange > 0 && Event->size() != Event->oldSize())
        Recalculate();
}
