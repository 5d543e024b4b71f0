#include "app/window/featureplotwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>

#include "app/featureset.h"
#include "app/window/featureplotdiagram.h"
#include "diagram/arrange.h"
#include "diagram/diacntn.h"

namespace {
QString FromUtf8(const std::string &text) { return QString::fromStdString(text); }

std::string BaseName(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Times are plotted after the first record's; its own time is named when it is not 0.
std::string TimeCaption(double originSeconds)
{
    if (originSeconds == 0)
        return "Time [s]";
    char text[96];
    std::snprintf(text, sizeof text, "Time [s] after %.6f s", originSeconds);
    return text;
}

// The value caption of a diagram: the two frequencies as ever, the others by name and unit.
std::string ValueCaption(uint8_t code)
{
    switch (code) {
    case MedianFrequency: return "Median frequency [kHz]";
    case PeakFrequency: return "Peak frequency [kHz]";
    default: return FeatureHeading(code);
    }
}

template <typename T> void AppendNumber(std::string &out, T value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
} // namespace

TfmFeaturePlot::TfmFeaturePlot(const std::string &fileName, double timeBase, QWidget *parent)
    : QWidget(parent, Qt::Window), FFollower(std::make_unique<TFeatureFileFollower>(fileName, timeBase))
{
    setObjectName("fmFeaturePlot");
    setWindowTitle(tr("Features"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    Arranger = new TArranger;
    Arranger->setObjectName("Arranger");
    Arranger->SetOrder(aoFixLines);
    Arranger->SetNoOfClients(2);
    MedianDiagram = new TFeaturePlotDiagram(*FFollower, TPlotFeature::Median);
    MedianDiagram->setObjectName("MedianDiagram");
    PeakDiagram = new TFeaturePlotDiagram(*FFollower, TPlotFeature::Peak);
    PeakDiagram->setObjectName("PeakDiagram");
    MedianContainer = MakeContainer(MedianDiagram, "Median frequency [kHz]");
    MedianContainer->setObjectName("MedianContainer");
    PeakContainer = MakeContainer(PeakDiagram, "Peak frequency [kHz]");
    PeakContainer->setObjectName("PeakContainer");
    LinkTimeZoom(MedianDiagram, PeakDiagram);
    LinkTimeZoom(PeakDiagram, MedianDiagram);

    // Each diagram's choice of the feature it plots, in the order of the codes.
    auto *choices = new QHBoxLayout;
    for (int slot = 0; slot < 2; ++slot) {
        auto *label = new QLabel(slot == 0 ? tr("&Upper diagram:") : tr("&Lower diagram:"), this);
        auto *box = new QComboBox(this);
        box->setObjectName(slot == 0 ? "CobFeature1" : "CobFeature2");
        for (const TFeatureDefinition &definition : FeatureDefinitions())
            box->addItem(QString::fromStdString(std::to_string(definition.Code) + " " + FeatureHeading(definition.Code)),
                         int(definition.Code));
        box->setCurrentIndex(box->findData(int(FFollower->PlottedCode(slot))));
        label->setBuddy(box);
        FeatureChoice[slot] = box;
        connect(box, &QComboBox::currentIndexChanged, this, [this, slot, box] {
            SetPlottedFeature(slot, uint8_t(box->currentData().toInt()));
        });
        choices->addWidget(label);
        choices->addWidget(box);
        choices->addSpacing(12);
    }
    choices->addStretch(1);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("LbStatus");
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(choices);
    layout->addWidget(Arranger, 1);
    layout->addWidget(StatusLabel);
    resize(900, 640);

    Timer.setInterval(TickMs);
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (!BusyTimer.isActive())
            Tick();
    });
    Timer.start();
    // A zero interval runs the next portion as soon as the events that came meanwhile are done.
    BusyTimer.setInterval(0);
    connect(&BusyTimer, &QTimer::timeout, this, &TfmFeaturePlot::Tick);
    for (TFeaturePlotDiagram *d : {MedianDiagram, PeakDiagram})
        connect(d, &TFeaturePlotDiagram::FoldingNeeded, this, [this] { BusyTimer.start(); });
    Tick();
}

TfmFeaturePlot::~TfmFeaturePlot() = default;

void TfmFeaturePlot::LinkTimeZoom(TFeaturePlotDiagram *From, TFeaturePlotDiagram *To)
{
    // Both diagrams show the same records over time: a zoom of one zooms the other's time the
    // same (values stay its own), and "Undo Mouse Zoom" of either undoes both. The histories
    // stay in step, so one shorter than the other's means an undo.
    From->OnZoom = [this, From, To](TDiagram2D *) {
        if (FLinkingZoom)
            return;
        FLinkingZoom = true;
        if (From->ZoomHistory.Count() < To->ZoomHistory.Count())
            To->ZoomBack();
        else if (From->XMin() != To->XMin() || From->XMax() != To->XMax())
            To->ZoomTimeTo(From->XMin(), From->XMax());
        FLinkingZoom = false;
    };
}

TDiagramContainer *TfmFeaturePlot::MakeContainer(TFeaturePlotDiagram *diagram, const char *valueCaption)
{
    auto *c = new TDiagramContainer;
    Arranger->AddClient(c);
    c->SetDiagram(diagram);
    c->HeaderLeft()->SetCaption(valueCaption);
    c->HeaderLeft()->show();
    c->HeaderBot()->SetCaption(TimeCaption(0));
    c->HeaderBot()->show();
    c->HeaderInfo()->show();
    c->AddZoomItem();
    c->AddUndoZoomItem();
    c->AddCopyItems();
    c->OnCopyText = [this, diagram](TComplexControl *) {
        // Nothing replaces the clipboard when the records cannot be copied (the status says why).
        const std::string csv = RecordsAsCsv(*diagram);
        if (!csv.empty())
            QApplication::clipboard()->setText(FromUtf8(csv));
    };
    return c;
}

void TfmFeaturePlot::SetPlottedFeature(int slot, uint8_t code)
{
    slot = slot == 0 ? 0 : 1;
    if (!FindFeature(code))
        return;
    if (FeatureChoice[slot] && FeatureChoice[slot]->currentData().toInt() != int(code)) {
        // The box's signal comes back here with the same code.
        FeatureChoice[slot]->setCurrentIndex(FeatureChoice[slot]->findData(int(code)));
        return;
    }
    const uint8_t first = slot == 0 ? code : FFollower->PlottedCode(0);
    const uint8_t second = slot == 1 ? code : FFollower->PlottedCode(1);
    if (first == FFollower->PlottedCode(0) && second == FFollower->PlottedCode(1))
        return;
    FFollower->SetPlottedFeatures(first, second);
    Container(slot)->HeaderLeft()->SetCaption(ValueCaption(code));
    Restart();
}

void TfmFeaturePlot::KeepPlottedFeatures(uint8_t first, uint8_t second) { FFollower->SetPlottedFeatures(first, second); }

void TfmFeaturePlot::SyncFeatureChoice()
{
    // The follower takes a file's own features when it holds neither frequency: boxes and
    // captions say what is plotted.
    for (int slot = 0; slot < 2; ++slot) {
        const uint8_t code = FFollower->PlottedCode(slot);
        if (!FeatureChoice[slot] || FeatureChoice[slot]->currentData().toInt() == int(code))
            continue;
        const QSignalBlocker block(FeatureChoice[slot]);
        FeatureChoice[slot]->setCurrentIndex(FeatureChoice[slot]->findData(int(code)));
        Container(slot)->HeaderLeft()->SetCaption(ValueCaption(code));
        // Ranges and cells were those of a frequency.
        Diagram(slot)->FileChanged();
    }
}

void TfmFeaturePlot::SetFile(const std::string &fileName, double timeBase)
{
    if (fileName == FFollower->FileName() && (timeBase > 0 ? timeBase : TFeatureFileFollower::DefaultTimeBase) == FFollower->TimeBase())
        return;
    // Assigned in place: the diagrams keep referring to the same follower.
    const uint8_t first = FFollower->PlottedCode(0), second = FFollower->PlottedCode(1);
    *FFollower = TFeatureFileFollower(fileName, timeBase);
    KeepPlottedFeatures(first, second);
    Restart();
}

void TfmFeaturePlot::SetHoldLimit(int64_t records)
{
    const std::string name = FFollower->FileName();
    const double base = FFollower->TimeBaseAssumed() ? 0 : FFollower->TimeBase();
    const uint8_t first = FFollower->PlottedCode(0), second = FFollower->PlottedCode(1);
    *FFollower = TFeatureFileFollower(name, base);
    KeepPlottedFeatures(first, second);
    FFollower->SetHoldLimit(records);
    Restart();
}

void TfmFeaturePlot::Restart()
{
    LegendKey.clear();
    MedianDiagram->FileChanged();
    PeakDiagram->FileChanged();
    StatusLabel->clear(); // the texts are redone for the new file whatever its state
    Tick();
}

void TfmFeaturePlot::Tick()
{
    const TFollowState before = FFollower->State();
    const int64_t pendingBefore = FFollower->Pending();
    const bool changed = FFollower->Update(PortionRecords);
    SyncFeatureChoice();
    if (changed) {
        MedianDiagram->DataChanged();
        PeakDiagram->DataChanged();
    }
    // Folding that is left over (a new layout, records the follower no longer holds) goes on in
    // portions of its own.
    bool folding = false;
    for (TFeaturePlotDiagram *d : {MedianDiagram, PeakDiagram})
        folding = d->FoldStep() || folding;
    const bool reading = FFollower->Pending() > 0;
    if (changed || before != FFollower->State() || pendingBefore != FFollower->Pending() ||
        StatusLabel->text().isEmpty()) {
        UpdateLegends();
        UpdateTexts();
    }
    if (reading || folding)
        BusyTimer.start();
    else
        BusyTimer.stop();
}

QString TfmFeaturePlot::StatusText() const { return StatusLabel->text(); }

void TfmFeaturePlot::UpdateTexts()
{
    const TFeatureFileFollower &f = *FFollower;
    const QLocale locale;
    const QString records = tr("%1 records").arg(locale.toString(qlonglong(f.Count())));
    QString state;
    switch (f.State()) {
    case TFollowState::Missing: state = tr("waiting for the file"); break;
    case TFollowState::Following: state = tr("being written"); break;
    case TFollowState::Closed: state = tr("closed"); break;
    case TFollowState::Failed: state = tr("not shown"); break;
    }
    if (f.Pending() > 0)
        state = tr("reading");
    const std::string name = BaseName(f.FileName());
    for (TDiagramContainer *c : {MedianContainer, PeakContainer}) {
        c->HeaderInfo()->SetCaption(name + "   " + records.toStdString() + ", " + state.toStdString());
        c->HeaderBot()->SetCaption(TimeCaption(f.OriginSeconds()));
    }
    QString status;
    if (f.State() == TFollowState::Failed)
        status = FromUtf8(f.ErrorText());
    else if (f.State() == TFollowState::Missing)
        status = tr("Waiting for %1 to be created.").arg(FromUtf8(f.FileName()));
    else if (f.Pending() > 0)
        status = tr("%1: reading records, %2 of %3 read.")
                     .arg(FromUtf8(f.FileName()), locale.toString(qlonglong(f.Count())),
                          locale.toString(qlonglong(f.Header().RecordCount)));
    else
        status = FromUtf8(f.FileName()) + ": " + records + ", " + state + ".";
    const int64_t invalid = f.Stats().Invalid[0] + f.Stats().Invalid[1];
    // The frequencies' text only while both diagrams plot frequencies; other features have
    // ranges of their own.
    const auto frequency = [](uint8_t code) { return FeatureUnit(code) == "kHz" || !FindFeature(code); };
    if (invalid > 0 && f.State() != TFollowState::Failed) {
        if (frequency(f.PlottedCode(0)) && frequency(f.PlottedCode(1)))
            status += tr(" %1 frequency values not shown (not finite or outside 0 to %2 kHz).")
                          .arg(locale.toString(qlonglong(invalid)),
                               locale.toString(double(TFeatureFileFollower::MaxFrequency), 'f', 0));
        else
            status += tr(" %1 values not shown (not finite or outside the range of their feature).")
                          .arg(locale.toString(qlonglong(invalid)));
    }
    if (!CopyNote.isEmpty())
        status += " " + CopyNote;
    if (f.TimeBaseAssumed() && f.State() != TFollowState::Failed)
        status += tr(" Times assume a %1 MHz clock (no transient data file found beside the feature file).")
                      .arg(TFeatureFileFollower::DefaultTimeBase / 1e6);
    if (f.State() != TFollowState::Failed && f.State() != TFollowState::Missing &&
        (f.MedianIndex() < 0 || f.PeakIndex() < 0))
        status += f.MedianIndex() < 0 ? tr(" The file holds no median frequency.") : tr(" The file holds no peak frequency.");
    StatusLabel->setText(status);
    QPalette palette = StatusLabel->palette();
    palette.setColor(QPalette::WindowText, f.State() == TFollowState::Failed ? QColor(192, 0, 0) : QColor(128, 0, 128));
    StatusLabel->setPalette(palette);
}

void TfmFeaturePlot::UpdateLegends()
{
    const std::vector<int> channels = FFollower->ChannelList();
    std::string key;
    for (const int c : channels)
        key += std::to_string(c) + ",";
    if (key == LegendKey && !key.empty())
        return;
    LegendKey = key;
    for (TDiagramContainer *c : {MedianContainer, PeakContainer}) {
        TLegendControl *legend = c->LegendBottom();
        legend->Clear();
        for (const int channel : channels) {
            const int entry = legend->AddLeft("Channel " + std::to_string(channel), channel);
            // The legend sits on the container's light face, like the white scheme.
            legend->SetStyle(entry, QPen(ChannelColour(channel, true), 6));
        }
        legend->FrameTopLines = 0.25f;
        legend->FrameBotLines = 0.25f;
        legend->setVisible(!channels.empty());
        // Bottom-aligned parts stack by their lower edges and keep their height: placed below
        // everything and one line high, the legend goes under the time caption.
        if (!channels.empty())
            legend->setGeometry(0, c->height() + 1, c->width(), legend->TargetSize().height());
        c->PostRealign();
    }
}

std::string TfmFeaturePlot::RecordsAsCsv(const TFeaturePlotDiagram &diagram)
{
    TFeatureFileFollower &f = *FFollower;
    std::string out = "Channel,Time [s],TRIndex," + FeatureHeading(f.PlottedCode(0)) + "," +
                      FeatureHeading(f.PlottedCode(1)) + "\r\n";
    const double x0 = diagram.XMin(), x1 = diagram.XMax();
    int64_t rows = 0;
    const bool read = f.Scan(0, f.Count(), [&](const TFeatureColumns &c, int64_t, size_t from, size_t end) {
        for (size_t i = from; i < end; ++i) {
            const double t = f.RelativeSecondsOf(c.Times[i]);
            if (t < x0 || t > x1)
                continue;
            if (++rows > MaxCopyRows)
                return false;
            AppendNumber(out, int(c.Channels[i]));
            out += ',';
            AppendNumber(out, double(c.Times[i]) / f.TimeBase());
            out += ',';
            AppendNumber(out, c.TRIndices[i]);
            out += ',';
            if (f.MedianIndex() >= 0)
                AppendNumber(out, c.Median[i]);
            out += ',';
            if (f.PeakIndex() >= 0)
                AppendNumber(out, c.Peak[i]);
            out += "\r\n";
        }
        return true;
    });
    const QString note = !read && rows > MaxCopyRows
                             ? tr("Copy: more than %1 records in view; zoom in first.").arg(QLocale().toString(qlonglong(MaxCopyRows)))
                         : !read ? tr("Copy: the records could not be read again; the file changed.")
                                 : QString();
    if (note != CopyNote) {
        CopyNote = note;
        UpdateTexts();
    }
    return read ? out : std::string();
}

void TfmFeaturePlot::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}

int RunFeaturePlotProgram(const QString &fileName)
{
    if (fileName.isEmpty()) {
        std::fputs("Usage: kelpfeat --features FILE.trf\n", stderr);
        return 2;
    }
    const std::string name = fileName.toStdString();
    TFeatureFileFollower check(name);
    check.Update(1);
    QString refusal;
    if (check.State() == TFollowState::Missing)
        refusal = QObject::tr("%1 not found.").arg(fileName);
    else if (check.State() == TFollowState::Failed)
        refusal = FromUtf8(check.ErrorText());
    if (!refusal.isEmpty()) {
        QMessageBox::critical(nullptr, QObject::tr("Features"), refusal);
        return 1;
    }
    TfmFeaturePlot window(name, NormalizedTimeBaseOf(TransientFileBeside(name)));
    window.show();
    return QApplication::exec();
}
