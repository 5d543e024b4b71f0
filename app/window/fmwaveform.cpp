#include "app/window/fmwaveform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

#include "app/countformat.h"
#include "app/featureset.h"
#include "app/kelpfeatjob.h"
#include "diagram/axis2d.h"
#include "diagram/drawstyle.h"
#include "diagram/targetinfo.h"
#include "settings/userregistry.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"

namespace {
constexpr int WindowHeight = 300;
const QColor MedianColour(0, 0, 200);
const QColor PeakColour(200, 0, 0);
const QColor CentroidColour(0, 140, 0);
const QColor WeightedPeakColour(150, 0, 150);
const QColor AbsoluteThresholdColour(0, 140, 0);
const QColor RelativeThresholdColour(200, 120, 0);
// Line weights in 1/300 inch.
constexpr int32_t MarkerWeight = 3;
constexpr int32_t ThresholdWeight = 2;

// The header's text for the chosen features: "Median: 123.05 kHz   Peak: 97.66 kHz" for the
// default set, the other features after them with their own units and decimals.
QString FeatureHeaderText(const TFeatureSelection &selection, const TTRFeatures &record)
{
    const QLocale locale;
    QStringList parts;
    for (std::size_t i = 0; i < selection.Count; ++i) {
        const std::uint8_t code = selection.Codes[i];
        const double value = record.Features[i];
        QString label, text;
        switch (code) {
        case FeatureCodeMedian: label = TfmWaveForm::tr("Median"); break;
        case FeatureCodePeak: label = TfmWaveForm::tr("Peak"); break;
        case FeatureCodeCentroid: label = TfmWaveForm::tr("Centroid"); break;
        case FeatureCodeWeightedPeak: label = TfmWaveForm::tr("Weighted peak"); break;
        case FeatureCodePeakAmplitude: label = TfmWaveForm::tr("Amplitude"); break;
        case FeatureCodeEnergy: label = TfmWaveForm::tr("Energy"); break;
        case FeatureCodeRiseTime: label = TfmWaveForm::tr("Rise time"); break;
        case FeatureCodeDuration: label = TfmWaveForm::tr("Duration"); break;
        case FeatureCodeCounts: label = TfmWaveForm::tr("Counts"); break;
        case FeatureCodeRMS: label = TfmWaveForm::tr("RMS"); break;
        default: label = TfmWaveForm::tr("PP%1").arg(code - FeatureCodePartialPower1 + 1); break;
        }
        const QString unit = QString::fromStdString(FeatureUnit(code));
        if (code == FeatureCodeCounts)
            text = locale.toString(value, 'f', 0);
        else if (code == FeatureCodeEnergy)
            text = locale.toString(value, 'g', 4);
        else if (code == FeatureCodeRMS)
            text = locale.toString(value, 'f', 3);
        else if (unit == QStringLiteral("kHz"))
            text = locale.toString(value, 'f', 2);
        else
            text = locale.toString(value, 'f', 1);
        // An item is never broken over two lines: its blanks do not break ("PP1: 0.0 %").
        const QString item = unit.isEmpty() ? QStringLiteral("%1: %2").arg(label, text)
                                            : QStringLiteral("%1: %2 %3").arg(label, text, unit);
        parts << QString(item).replace(QLatin1Char(' '), QChar(0x00A0));
    }
    return parts.join(QStringLiteral("   "));
}
} // namespace

TfmWaveForm::TfmWaveForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName("fmWaveForm");
    setWindowTitle(tr("Waveform"));
    FContainer = new TTRDiagramContainer(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FContainer);
    FContainer->OnCloseQuery = [this](TTRDiagramContainer *, bool &Allow) {
        // Removing the view removes the window: it has nothing else to show.
        close();
        Allow = true;
    };
    // At the top left of the screen, as wide as it and 300 pixels high.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    resize(area.width(), WindowHeight);
    move(area.topLeft());
}

TfmWaveForm::~TfmWaveForm()
{
    // The containers follow the application's focus; moving it while they are being destroyed
    // would reach them half gone, so it leaves them while they are whole.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
}

TTRDiagramContainer *TfmWaveForm::Client() const
{
    return FContainer->TRStatus() == trsMaster ? FContainer->Partner() : nullptr;
}

TTRDiagram *TfmWaveForm::Diagram() const { return FContainer->TRDiagram(); }

TTRDiagram *TfmWaveForm::ClientDiagram() const
{
    const TTRDiagramContainer *client = Client();
    return client ? client->TRDiagram() : nullptr;
}

void TfmWaveForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A copy: the handler may clear OnClose while it runs.
    if (const auto handler = OnClose; event->isAccepted() && handler)
        handler(this);
}

void TfmWaveForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

bool TfmWaveForm::event(QEvent *event)
{
    // Without a window manager (offscreen, bare X servers) activation comes as this event only.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TfmWaveForm::FormActivate()
{
    FContainer->SetActive(true);
    FContainer->UpdateView(false);
}

void TfmWaveForm::AttachClient()
{
    TTRDiagram *client = ClientDiagram();
    if (client == FAttachedClient)
        return;
    FAttachedClient = client;
    if (!client)
        return;
    client->OnAfterGraphs = [this](TCombiDiagram2D *Sender) { DrawFeatures(Sender); };
    if (TTRDiagramContainer *c = Client())
        c->HeaderInfo()->show();
}

void TfmWaveForm::ShowFeatures(const TExtractionSettings &settings, const TCountFormat &format)
{
    AttachClient();
    FFeaturesValid = false;
    FFeatureText.clear();
    TTRDiagram *client = ClientDiagram();
    if (!client)
        return;
    // The lengths and limits exactly as Start hands them to the run.
    if (!FSetupValid || FSetupTriggerOffset != settings.TriggerOffset || FSetupWindowSamples != settings.WindowSamples ||
        FSetupFFTSamples != settings.FFTSamples) {
        FSetupValid = FExtraction.Setup(settings.TriggerOffset, settings.WindowSamples, settings.FFTSamples);
        FSetupTriggerOffset = settings.TriggerOffset;
        FSetupWindowSamples = settings.WindowSamples;
        FSetupFFTSamples = settings.FFTSamples;
    }
    FCutOff = settings.UseCutOffLimits ? TCutOff{true, settings.CutOffLimitmV, settings.CutOffLimitRatio} : TCutOff{};
    FExtraction.SetCutOff(FCutOff);
    FExtraction.SetFeatureSelection(settings.Features);

    TTRBasicFile *file = client->TRFile.get();
    const int32_t set = client->SetNumber;
    if (FSetupValid && file && set >= 1) {
        TSetFeatureExtraction::TResult result = FExtraction.ReadWindow(*file, set);
        if (result == TSetFeatureExtraction::srOk)
            result = FExtraction.Compute(*file, FFeatures);
        if (result == TSetFeatureExtraction::srOk) {
            FFeaturesValid = true;
            FSpectrumMaximum = FExtraction.SpectrumMaximum();
            FFeatureText = FeatureHeaderText(settings.Features, FFeatures);
        } else {
            FFeatureText = QString::fromStdString(FExtraction.Message(result, *file, set, format));
        }
        // The diagram reads the same set's header again when it needs it; leave it current.
        file->ReadSetHeader(set);
    }
    if (TTRDiagramContainer *c = Client())
        c->HeaderInfo()->SetCaption(FFeatureText.toStdString());
    // The diagram keeps its last picture until it is told it changed; the lines must follow
    // the header now, not at the next repaint of the window.
    client->Invalidate();
}

void TfmWaveForm::DrawFeatures(TCombiDiagram2D *Sender)
{
    auto *diagram = static_cast<TTRDiagram *>(Sender);
    FBeyondAxisTexts.clear();
    if (!FFeaturesValid || diagram->DisplayType == dtSignal || !diagram->HasSamples || !diagram->Target().Canvas)
        return;
    diagram->MainAxis->Rebuild();
    if (!diagram->MainAxis->HasScalers())
        return;
    TTargetInfo &target = diagram->Target();
    QPainter &canvas = *target.Canvas;
    canvas.save();
    diagram->MainAxis->SetClip(false);
    const float y0 = diagram->YMin(), y1 = diagram->YMax();
    const float x0 = diagram->XMin(), x1 = diagram->XMax();
    const auto vertical = [&](float frequency, const QColor &colour) {
        if (frequency < std::min(x0, x1) || frequency > std::max(x0, x1))
            return;
        SetPen(canvas, target.PenWidth(MarkerWeight), colour);
        DrawLine(canvas, diagram->MainAxis->ValueToPoint(frequency, y0), diagram->MainAxis->ValueToPoint(frequency, y1));
    };
    std::vector<TFeatureMark> beyond;
    for (const TFeatureMark &mark : FeatureMarks()) {
        if (mark.FrequencykHz > std::max(x0, x1))
            beyond.push_back(mark);
        else
            vertical(mark.FrequencykHz, mark.Colour);
    }
    // The thresholds are magnitudes of the linear spectrum; in dB they have no line of their own.
    if (FCutOff.Use && diagram->DisplayType == dtLinearSpectrum) {
        const auto horizontal = [&](float level, const QColor &colour) {
            if (level < std::min(y0, y1) || level > std::max(y0, y1))
                return;
            QPen pen(colour, target.PenWidth(ThresholdWeight), Qt::DashLine);
            canvas.setPen(pen);
            const TPoint from = diagram->ValueToPoint(x0, level), to = diagram->ValueToPoint(x1, level);
            canvas.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
        };
        horizontal(AbsoluteThreshold(), AbsoluteThresholdColour);
        horizontal(RelativeThreshold(), RelativeThresholdColour);
    }
    canvas.restore();
    DrawBeyondAxis(*diagram, beyond);
}

std::vector<TfmWaveForm::TFeatureMark> TfmWaveForm::FeatureMarks() const
{
    if (!FFeaturesValid)
        return {};
    // Median and peak are marked whether chosen or not; centroid and weighted peak when chosen.
    std::vector<TFeatureMark> marks = {{tr("Median"), FExtraction.LastMedianFrequency(), MedianColour},
                                       {tr("Peak"), FExtraction.LastPeakFrequency(), PeakColour}};
    const TFeatureSelection &chosen = FExtraction.FeatureSelection();
    const struct {
        std::uint8_t Code;
        const char *Name;
        QColor Colour;
    } others[] = {{FeatureCodeCentroid, QT_TR_NOOP("Centroid"), CentroidColour},
                  {FeatureCodeWeightedPeak, QT_TR_NOOP("Weighted peak"), WeightedPeakColour}};
    for (const auto &other : others)
        if (const int index = chosen.IndexOf(other.Code); index >= 0 && index < FFeatures.FeatureCount)
            marks.push_back({tr(other.Name), FFeatures.Features[static_cast<std::size_t>(index)], other.Colour});
    return marks;
}

void TfmWaveForm::DrawBeyondAxis(TCombiDiagram2D &Diagram, const std::vector<TFeatureMark> &Beyond)
{
    // A line beyond the axis would simply be missing: a triangle at the right edge points past
    // it, with the feature's name and value, one row per feature from the top of the plot.
    TTargetInfo &target = Diagram.Target();
    if (Beyond.empty() || !target.Canvas)
        return;
    QPainter &canvas = *target.Canvas;
    canvas.save();
    canvas.setClipping(false);
    const TRect plot = Diagram.PlotRect;
    const QFontMetrics metrics(canvas.font());
    const int row = metrics.height() + 2;
    const int arrow = std::max(4, metrics.height() / 2);
    const QLocale locale;
    int y = plot.Top + 2;
    for (const TFeatureMark &mark : Beyond) {
        const QString text = tr("%1 %2 kHz").arg(mark.Name, locale.toString(double(mark.FrequencykHz), 'f', 2));
        FBeyondAxisTexts << text;
        const int width = metrics.horizontalAdvance(text);
        const QRect box(plot.Right - arrow - 4 - width - 6, y, width + 6, row);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor(255, 255, 255, 220));
        canvas.drawRect(box);
        canvas.setPen(mark.Colour);
        canvas.drawText(box, Qt::AlignCenter, text);
        const QPolygon triangle({QPoint(plot.Right - arrow, y + row / 2 - arrow), QPoint(plot.Right, y + row / 2),
                                 QPoint(plot.Right - arrow, y + row / 2 + arrow)});
        canvas.setBrush(mark.Colour);
        canvas.drawPolygon(triangle);
        y += row;
    }
    canvas.restore();
}

std::string TfmWaveForm::SettingsSection() { return std::string(KelpfeatSettingsSection) + "\\Waveform"; }

void TfmWaveForm::RestoreSpectrumChoice()
{
    FContainer->SetSpectrumToNyquist(ReadUserBool(SettingsSection(), SpectrumToNyquistValue, false));
    FContainer->OnSpectrumToNyquistChanged = [](TTRDiagramContainer *Sender) {
        WriteUserBool(SettingsSection(), SpectrumToNyquistValue, Sender->SpectrumToNyquist());
    };
}
