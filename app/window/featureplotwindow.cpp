/*
 * Shows two diagrams of one feature file and keeps them current while the file is read in
 * portions. One follower feeds both over-time diagrams; a slot switched to another view gets a
 * diagram and a follower of its own on the same file. Timers call Tick(), which updates the
 * followers, tells the diagrams and redoes legends and texts when something changed. The view
 * controls run through ViewControlsChanged() to SetView(), which checks the options before it
 * replaces anything. Diagrams refer to their follower, so a follower is assigned in place or
 * released after its diagram.
 */
#include "app/window/featureplotwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>

#include "app/featureset.h"
#include "settings/userregistry.h"
#include "app/window/featureplotdiagram.h"
#include "app/window/windowplacement.h"
#include "diagram/arrange.h"
#include "diagram/diacntn.h"

namespace {
QString FromUtf8(const std::string &text) { return QString::fromStdString(text); }

std::string BaseName(const std::string &path)
{
    // "/data/run1.trf" gives "run1.trf"; a path without a slash is returned whole.
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Times are plotted after the first record's; its own time is named when it is not 0.
std::string TimeCaption(double originSeconds)
{
    if (originSeconds == 0)
        return "Time [s]";
    char text[96];
    // An origin of 12.5 gives "Time [s] after 12.500000 s". The length is bounded by the buffer,
    // so an extreme origin would be cut, not overrun it.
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

// The features each diagram plots are kept per user.
constexpr const char *ChoiceSection = "General Settings";
constexpr const char *ChoiceKey = "Features Window";
constexpr const char *ChoiceValues[2] = {"Upper Feature", "Lower Feature"};

// Both features are taken or neither: first and second are written only after both stored values
// have passed, so on false the caller's values are untouched.
bool ReadFeatureChoice(uint8_t &first, uint8_t &second)
{
    try {
        TUserRegistry key(ChoiceSection);
        if (!key.OpenSubKey(ChoiceKey, TUserRegistry::ReadAccess, false) || !key.ValueExists(ChoiceValues[0]) ||
            !key.ValueExists(ChoiceValues[1]))
            return false;
        const int32_t a = key.ReadInteger(ChoiceValues[0]), b = key.ReadInteger(ChoiceValues[1]);
        // The range is checked before the narrowing to uint8_t, since 300 would otherwise turn
        // into code 44 and could pass as a known feature.
        if (a < 0 || a > 255 || b < 0 || b > 255 || !FindFeature(uint8_t(a)) || !FindFeature(uint8_t(b)))
            return false;
        first = uint8_t(a);
        second = uint8_t(b);
        return true;
    } catch (const std::exception &) {
        return false; // a damaged entry: the defaults
    }
}

void KeepFeatureChoice(uint8_t first, uint8_t second)
{
    try {
        TUserRegistry key(ChoiceSection);
        if (key.OpenSubKey(ChoiceKey, TUserRegistry::WriteAccess, true)) {
            key.WriteInteger(ChoiceValues[0], first);
            key.WriteInteger(ChoiceValues[1], second);
        }
    } catch (const std::exception &) {
        // Not kept: the window works on with the choice.
    }
}

// std::to_chars ignores the locale and writes the shortest text that reads back as the same value,
// so the decimal sign is a point and cannot clash with the commas of the CSV. The buffer is ample
// for the numbers appended here, so the result's error code is not looked at.
template <typename T> void AppendNumber(std::string &out, T value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
} // namespace

// The order matters here: the follower gets its features before the diagrams are made on it, the
// diagrams exist before their zooms are linked, and the status label exists before the first
// Tick(), which reads its text.
TfmFeaturePlot::TfmFeaturePlot(const std::string &fileName, double timeBase, QWidget *parent)
    : QWidget(parent, Qt::Window), FFollower(std::make_unique<TFeatureFileFollower>(fileName, timeBase))
{
    setObjectName("fmFeaturePlot");
    setWindowTitle(tr("Features"));
    // Closing only hides the window; the object stays alive for its owner, who learns of it by the
    // closed() signal.
    setAttribute(Qt::WA_DeleteOnClose, false);

    // The features chosen last time. A file that holds neither of them is still shown: each
    // diagram then says which feature it lacks.
    uint8_t first = 0, second = 0;
    // A remembered pair equal to the defaults is treated like no choice at all: absent features
    // are then not accepted, which leaves the follower free to take a file's own features when it
    // holds neither frequency.
    if (ReadFeatureChoice(first, second) && (first != MedianFrequency || second != PeakFrequency)) {
        FFollower->SetPlottedFeatures(first, second);
        FFollower->SetAcceptAbsentFeatures(true);
        FRememberedChoice = true;
    }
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
    // One link for each direction, so that a zoom in either diagram reaches the other.
    LinkTimeZoom(MedianDiagram, PeakDiagram);
    LinkTimeZoom(PeakDiagram, MedianDiagram);

    // Each diagram's view and the feature it plots, in the order of the codes; the options of the
    // other views beside them, shown while their view is chosen.
    auto *choices = new QVBoxLayout;
    for (int slot = 0; slot < 2; ++slot) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(slot == 0 ? tr("&Upper diagram:") : tr("&Lower diagram:"), this);
        auto *view = new QComboBox(this);
        view->setObjectName(slot == 0 ? "CobView1" : "CobView2");
        for (const TFeatureView v : {TFeatureView::OverTime, TFeatureView::Correlation, TFeatureView::Distribution,
                                     TFeatureView::BValueOverTime, TFeatureView::Cumulative})
            view->addItem(tr(FeatureViewTitle(v)), int(v));
        label->setBuddy(view);
        ViewChoice[slot] = view;
        auto *box = new QComboBox(this);
        box->setObjectName(slot == 0 ? "CobFeature1" : "CobFeature2");
        for (const TFeatureDefinition &definition : FeatureDefinitions())
            box->addItem(QString::fromStdString(std::to_string(definition.Code) + " " + FeatureHeading(definition.Code)),
                         int(definition.Code));
        // Set before the signal is connected below, so preselecting the feature neither triggers a
        // new reading nor counts as a choice of the user.
        box->setCurrentIndex(box->findData(int(FFollower->PlottedCode(slot))));
        FeatureChoice[slot] = box;
        SlotView[slot].Feature = FFollower->PlottedCode(slot);
        // The box serves two purposes. In the over-time view it changes the feature in the
        // follower shared by both diagrams, and the pair is stored; in any other view it is one
        // option among several and goes through SetView() to the slot's own follower.
        connect(box, &QComboBox::currentIndexChanged, this, [this, slot, box] {
            if (SlotView[slot].View == TFeatureView::OverTime) {
                SetPlottedFeature(slot, uint8_t(box->currentData().toInt()));
                // The user's choice, kept for the next window (a choice made in code is not).
                KeepFeatureChoice(FFollower->PlottedCode(0), FFollower->PlottedCode(1));
            } else
                ViewControlsChanged(slot);
        });
        row->addWidget(label);
        row->addWidget(view);
        row->addWidget(box);
        // Must come before the view box is connected and before ShowViewControls(), as both the
        // handler and that method use the controls made here without a check for null.
        BuildViewControls(slot, row);
        row->addStretch(1);
        if (slot == 0) {
            auto *channelLabel = new QLabel(tr("C&hannels:"), this);
            ChannelEdit = new QLineEdit(this);
            ChannelEdit->setObjectName("EdChannels");
            ChannelEdit->setPlaceholderText(tr("all"));
            ChannelEdit->setToolTip(tr("The channels shown in every view, such as 1-4,7; empty for all."));
            ChannelEdit->setMaximumWidth(fontMetrics().horizontalAdvance(QString(12, '0')));
            channelLabel->setBuddy(ChannelEdit);
            // editingFinished comes on Return or when the field loses the focus, so a half-typed
            // list such as "1-" is not parsed at each key.
            connect(ChannelEdit, &QLineEdit::editingFinished, this, [this] { SetChannelFilter(ChannelEdit->text()); });
            row->addWidget(channelLabel);
            row->addWidget(ChannelEdit);
        }
        connect(view, &QComboBox::currentIndexChanged, this, [this, slot] { ViewControlsChanged(slot); });
        choices->addLayout(row);
        ShowViewControls(slot);
    }

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("LbStatus");
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(choices);
    layout->addWidget(Arranger, 1);
    layout->addWidget(StatusLabel);
    ResizeToFitScreen(this, QSize(900, 640));

    Timer.setInterval(TickMs);
    // The regular tick looks for growth of the file. While the busy timer runs it already calls
    // Tick() over and over, so this one stands back.
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (!BusyTimer.isActive())
            Tick();
    });
    Timer.start();
    // A zero interval runs the next portion as soon as the events that came meanwhile are done.
    BusyTimer.setInterval(0);
    connect(&BusyTimer, &QTimer::timeout, this, &TfmFeaturePlot::Tick);
    // A diagram may need folding when no new records came, after a change of its layout for
    // example; the busy timer then starts at once instead of waiting for the next regular tick.
    for (TFeaturePlotDiagram *d : {MedianDiagram, PeakDiagram})
        connect(d, &TFeaturePlotDiagram::FoldingNeeded, this, [this] { BusyTimer.start(); });
    // Reads the first portion right away. The status label is still empty, which makes Tick() fill
    // in the texts and legends even if the file does not exist yet.
    Tick();
}

TfmFeaturePlot::~TfmFeaturePlot() = default;

void TfmFeaturePlot::LinkTimeZoom(TFeaturePlotDiagram *From, TFeaturePlotDiagram *To)
{
    // Both diagrams show the same records over time: a zoom of one zooms the other's time the
    // same (values stay its own), and "Undo Mouse Zoom" of either undoes both. The histories
    // stay in step, so one shorter than the other's means an undo.
    From->OnZoom = [this, From, To](TDiagram2D *) {
        // Zooming the other diagram can raise its own OnZoom, which would zoom this one in turn.
        // The flag is shared by both links and ends the exchange after one step.
        if (FLinkingZoom)
            return;
        FLinkingZoom = true;
        // After a zoom, From has the longer history, say 3 entries against 2, and its time range
        // is copied. After an undo it has 1 against 2, and To goes one step back as well.
        if (From->ZoomHistory.Count() < To->ZoomHistory.Count())
            To->ZoomBack();
        else if (From->XMin() != To->XMin() || From->XMax() != To->XMax())
            To->ZoomTimeTo(From->XMin(), From->XMax());
        FLinkingZoom = false;
    };
}

// Needs the Arranger to exist. The captions set here are first values: UpdateTexts() replaces the
// time caption once the origin is known, and SetPlottedFeature(), SyncFeatureChoice() or SetView()
// replace the value caption.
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
    // The slot is worked out when the user copies, not when the handler is made: PeakContainer is
    // still unassigned while this method runs for it.
    c->OnCopyText = [this, diagram, c](TComplexControl *) {
        // Nothing replaces the clipboard when the records cannot be copied (the status says why).
        const int slot = c == PeakContainer ? 1 : 0;
        // A slot that shows another view copies that view's data; otherwise the records in the
        // diagram's time range are copied, with both plotted features.
        const std::string csv = FViewDiagram[slot] ? FViewDiagram[slot]->AsCsv() : RecordsAsCsv(*diagram);
        if (!csv.empty())
            QApplication::clipboard()->setText(FromUtf8(csv));
    };
    return c;
}

// Changes one feature of the shared follower and leaves the other as it is. An unknown code and a
// code already plotted are ignored, so repeated calls cost no new reading.
void TfmFeaturePlot::SetPlottedFeature(int slot, uint8_t code)
{
    // Any slot but 0 means the lower diagram, which keeps the array indices in range.
    slot = slot == 0 ? 0 : 1;
    if (!FindFeature(code))
        return;
    // The box is brought in line first and its handler does the rest, so that the box and the
    // diagram cannot name different features. The inner call finds the box already at the code and
    // passes this test.
    if (FeatureChoice[slot] && FeatureChoice[slot]->currentData().toInt() != int(code)) {
        // The box's signal comes back here with the same code.
        FeatureChoice[slot]->setCurrentIndex(FeatureChoice[slot]->findData(int(code)));
        return;
    }
    const uint8_t first = slot == 0 ? code : FFollower->PlottedCode(0);
    const uint8_t second = slot == 1 ? code : FFollower->PlottedCode(1);
    if (first == FFollower->PlottedCode(0) && second == FFollower->PlottedCode(1))
        return;
    // The follower takes the two codes as a pair, so a change of one feature makes it read the
    // values of both again.
    FFollower->SetPlottedFeatures(first, second);
    Container(slot)->HeaderLeft()->SetCaption(ValueCaption(code));
    // Only this diagram's values change: the other keeps its view, both keep the time zoom.
    Diagram(slot)->FeatureChanged();
    Diagram(1 - slot)->KeepViewWhileReadAgain();
    StatusLabel->clear();
    // Starts the new reading now; if records remain, Tick() itself starts the busy timer for the
    // following portions.
    Tick();
}

// Makes the option controls of all views for one slot and adds them to its row; ShowViewControls()
// later decides which are seen. The start values come from SlotView[slot], except for the upper
// end of the b-value range, which starts open.
void TfmFeaturePlot::BuildViewControls(int slot, QBoxLayout *row)
{
    const QString n = QString::number(slot + 1);
    AgainstLabel[slot] = new QLabel(tr("against"), this);
    AgainstChoice[slot] = new QComboBox(this);
    AgainstChoice[slot]->setObjectName("CobAgainst" + n);
    for (const TFeatureDefinition &definition : FeatureDefinitions())
        AgainstChoice[slot]->addItem(QString::fromStdString(std::to_string(definition.Code) + " " + FeatureHeading(definition.Code)),
                                     int(definition.Code));
    AgainstChoice[slot]->setCurrentIndex(AgainstChoice[slot]->findData(int(SlotView[slot].Against)));
    AgainstLabel[slot]->setBuddy(AgainstChoice[slot]);
    BRangeLabel[slot] = new QLabel(tr("b-value from"), this);
    BFrom[slot] = new QDoubleSpinBox(this);
    BFrom[slot]->setObjectName("EdBFrom" + n);
    BFrom[slot]->setRange(-100, 300);
    BFrom[slot]->setDecimals(1);
    BFrom[slot]->setSuffix(tr(" dB"));
    BFrom[slot]->setValue(SlotView[slot].BFromdB);
    BTo[slot] = new QDoubleSpinBox(this);
    BTo[slot]->setObjectName("EdBTo" + n);
    BTo[slot]->setRange(-100, 300);
    BTo[slot]->setDecimals(1);
    BTo[slot]->setSuffix(tr(" dB"));
    // The lowest value stands for no upper end: Aki's estimate of an open range.
    BTo[slot]->setSpecialValueText(tr("to open end"));
    BTo[slot]->setPrefix(tr("to "));
    // Equal to the minimum set above, so the box shows the special text, and ViewControlsChanged()
    // reads it as an infinite upper end.
    BTo[slot]->setValue(-100);
    BTo[slot]->setToolTip(tr("The upper end of the amplitudes of the b-value; at its lowest the range has no upper end."));
    BRangeLabel[slot]->setBuddy(BFrom[slot]);
    BHitsLabel[slot] = new QLabel(tr("per"), this);
    BHits[slot] = new QSpinBox(this);
    BHits[slot]->setObjectName("EdBHits" + n);
    BHits[slot]->setRange(10, 1000000);
    BHits[slot]->setSuffix(tr(" hits"));
    BHits[slot]->setValue(SlotView[slot].BHits);
    QuantityChoice[slot] = new QComboBox(this);
    QuantityChoice[slot]->setObjectName("CobQuantity" + n);
    QuantityChoice[slot]->addItem(tr("Hits"), int(TCumulativeSeries::Hits));
    QuantityChoice[slot]->addItem(tr("Energy"), int(TCumulativeSeries::Energy));
    QuantityChoice[slot]->addItem(tr("Counts"), int(TCumulativeSeries::Counts));
    PerChannel[slot] = new QCheckBox(tr("per channel"), this);
    PerChannel[slot]->setObjectName("ChkPerChannel" + n);
    for (QWidget *w : std::initializer_list<QWidget *>{AgainstLabel[slot], AgainstChoice[slot], BRangeLabel[slot], BFrom[slot],
                                                       BTo[slot], BHitsLabel[slot], BHits[slot], QuantityChoice[slot],
                                                       PerChannel[slot]})
        row->addWidget(w);
    // Connected only after all start values are set: filling the controls must not call
    // ViewControlsChanged(), which reads every one of them.
    const auto changed = [this, slot] { ViewControlsChanged(slot); };
    connect(AgainstChoice[slot], &QComboBox::currentIndexChanged, this, changed);
    connect(QuantityChoice[slot], &QComboBox::currentIndexChanged, this, changed);
    connect(PerChannel[slot], &QCheckBox::toggled, this, changed);
    // Arrows apply at once, typing when it is done.
    for (QDoubleSpinBox *spin : {BFrom[slot], BTo[slot]}) {
        spin->setKeyboardTracking(false);
        connect(spin, &QDoubleSpinBox::valueChanged, this, changed);
    }
    BHits[slot]->setKeyboardTracking(false);
    connect(BHits[slot], &QSpinBox::valueChanged, this, changed);
}

// Depends on SlotView[slot] alone, not on the controls, so SlotView must be assigned before the
// call.
void TfmFeaturePlot::ShowViewControls(int slot)
{
    const TFeatureView view = SlotView[slot].View;
    const bool amplitude = SlotView[slot].Feature == FeatureCodePeakAmplitude;
    AgainstLabel[slot]->setVisible(view == TFeatureView::Correlation);
    AgainstChoice[slot]->setVisible(view == TFeatureView::Correlation);
    FeatureChoice[slot]->setVisible(view != TFeatureView::BValueOverTime && view != TFeatureView::Cumulative);
    // The amplitude range belongs to the b-value over time and also to a distribution, but there
    // only when the feature is the peak amplitude.
    const bool range = view == TFeatureView::BValueOverTime || (view == TFeatureView::Distribution && amplitude);
    for (QWidget *w : std::initializer_list<QWidget *>{BRangeLabel[slot], BFrom[slot], BTo[slot]})
        w->setVisible(range);
    BHitsLabel[slot]->setVisible(view == TFeatureView::BValueOverTime);
    BHits[slot]->setVisible(view == TFeatureView::BValueOverTime);
    QuantityChoice[slot]->setVisible(view == TFeatureView::Cumulative);
    PerChannel[slot]->setVisible(view == TFeatureView::Cumulative);
}

// Collects the state of all controls, hidden ones included, so an option set for one view is still
// there when the user returns to it. SetView() then decides whether the result is accepted.
void TfmFeaturePlot::ViewControlsChanged(int slot)
{
    TFeatureViewOptions options = SlotView[slot];
    options.View = TFeatureView(ViewChoice[slot]->currentData().toInt());
    options.Feature = uint8_t(FeatureChoice[slot]->currentData().toInt());
    options.Against = uint8_t(AgainstChoice[slot]->currentData().toInt());
    options.BFromdB = BFrom[slot]->value();
    // The lowest value of the box stands for an open range and becomes infinity; SetView() maps it
    // back. An upper end of 80 stays 80, while -100 becomes infinity and is shown as -100 again,
    // that is, as the special text.
    options.BTodB = BTo[slot]->value() == BTo[slot]->minimum() ? std::numeric_limits<double>::infinity() : BTo[slot]->value();
    options.BHits = BHits[slot]->value();
    options.Quantity = TCumulativeSeries::TQuantity(QuantityChoice[slot]->currentData().toInt());
    options.PerChannel = PerChannel[slot]->isChecked();
    SetView(slot, options);
}

// The single way into a view, for the controls and for calls in code alike. It ends in one of
// three ways: back to the over-time diagram, new options for the present view diagram, or a new
// diagram with a new follower.
void TfmFeaturePlot::SetView(int slot, const TFeatureViewOptions &options)
{
    slot = slot == 0 ? 0 : 1;
    // Checked before anything is changed: refused options leave SlotView, the diagram and its
    // follower as they were, and the status line gives the reason until the next accepted view or
    // channel list clears it.
    const std::string problem = CheckFeatureViewOptions(options);
    if (!problem.empty()) {
        FilterNote = tr("View not changed: %1.").arg(FromUtf8(problem));
        UpdateTexts();
        return;
    }
    FilterNote.clear();
    const TFeatureViewOptions before = SlotView[slot];
    SlotView[slot] = options;
    {
        // The controls say what is shown, whoever chose it.
        const QSignalBlocker b1(ViewChoice[slot]), b2(FeatureChoice[slot]), b3(AgainstChoice[slot]), b4(BFrom[slot]),
            b5(BTo[slot]), b6(BHits[slot]), b7(QuantityChoice[slot]), b8(PerChannel[slot]);
        ViewChoice[slot]->setCurrentIndex(ViewChoice[slot]->findData(int(options.View)));
        FeatureChoice[slot]->setCurrentIndex(FeatureChoice[slot]->findData(int(options.Feature)));
        AgainstChoice[slot]->setCurrentIndex(AgainstChoice[slot]->findData(int(options.Against)));
        BFrom[slot]->setValue(options.BFromdB);
        BTo[slot]->setValue(std::isfinite(options.BTodB) ? options.BTodB : BTo[slot]->minimum());
        BHits[slot]->setValue(options.BHits);
        QuantityChoice[slot]->setCurrentIndex(QuantityChoice[slot]->findData(int(options.Quantity)));
        PerChannel[slot]->setChecked(options.PerChannel);
    }
    ShowViewControls(slot);
    TDiagramContainer *container = Container(slot);
    if (options.View == TFeatureView::OverTime) {
        if (FViewDiagram[slot]) {
            // The container gets the over-time diagram first, so that it does not hold a diagram
            // that is being deleted. The view diagram goes next and its follower last, because the
            // diagram was made on a reference to that follower.
            container->SetDiagram(Diagram(slot));
            delete FViewDiagram[slot];
            FViewDiagram[slot] = nullptr;
            FViewFollower[slot].reset();
        }
        container->HeaderLeft()->SetCaption(ValueCaption(FFollower->PlottedCode(slot)));
        // The shared follower may still plot an older feature, since a choice made in another view
        // did not reach it. The box already shows options.Feature here, so the call goes straight
        // to the follower, or returns if the code is the same.
        SetPlottedFeature(slot, options.Feature);
        // An empty key makes UpdateLegends() rebuild the legends even though the channels are the
        // same.
        LegendKey.clear();
        UpdateLegends();
        UpdateTexts();
        return;
    }
    // The present follower can be kept only if the view, the codes it reads and the feature are
    // all unchanged; then new options are enough and the file need not be read again.
    const bool sameKind = FViewDiagram[slot] && before.View == options.View &&
                          FeatureViewCodes(before) == FeatureViewCodes(options) && before.Feature == options.Feature;
    if (sameKind) {
        FViewDiagram[slot]->SetOptions(options);
    } else {
        // A follower of the view's own features; the file is read again for it.
        auto follower = std::make_unique<TFeatureFileFollower>(FFollower->FileName(),
                                                               FFollower->TimeBaseAssumed() ? 0 : FFollower->TimeBase());
        const auto [first, second] = FeatureViewCodes(options);
        follower->SetPlottedFeatures(first, second);
        // A feature the file lacks must not make this follower choose others, as the view was
        // asked for by its codes.
        follower->SetAcceptAbsentFeatures(true);
        TFeatureViewDiagram *diagram = MakeFeatureViewDiagram(*follower, options);
        diagram->setObjectName("ViewDiagram" + QString::number(slot + 1));
        diagram->SetHiddenChannels(HiddenChannels());
        // The over-time diagram stays with the window, hidden, for the slot's return to it.
        Diagram(slot)->setParent(this);
        Diagram(slot)->hide();
        // The new diagram takes its place in the container before the old one is deleted, and the
        // old follower is released only by the assignment after that. Moving the unique_ptr does
        // not move the follower itself, so the reference held by the new diagram stays valid.
        container->SetDiagram(diagram);
        delete FViewDiagram[slot];
        FViewDiagram[slot] = diagram;
        FViewFollower[slot] = std::move(follower);
        diagram->DataChanged();
    }
    UpdateViewTexts(slot);
    // A new diagram realigns the container: the legend goes back under the bottom caption.
    LegendKey.clear();
    UpdateLegends();
    // Lets the new follower read its first portion without waiting for the regular tick.
    Tick();
}

// Does nothing for a slot in the over-time view, so callers need not check which view is shown.
void TfmFeaturePlot::UpdateViewTexts(int slot)
{
    TFeatureViewDiagram *diagram = FViewDiagram[slot];
    if (!diagram)
        return;
    TDiagramContainer *c = Container(slot);
    c->HeaderLeft()->SetCaption(diagram->YCaption());
    // Views over time name the origin of their own follower, which may not be known before records
    // are read; Tick() therefore calls this again after each change.
    const bool overTime = SlotView[slot].View == TFeatureView::BValueOverTime || SlotView[slot].View == TFeatureView::Cumulative;
    c->HeaderBot()->SetCaption(overTime ? TimeCaption(FViewFollower[slot]->OriginSeconds()) : diagram->XCaption());
}

// Applies a list such as "1-4,7" to both slots. A list that cannot be parsed changes no diagram:
// the channels shown before stay, the status gives the reason, and the result is false.
bool TfmFeaturePlot::SetChannelFilter(const QString &text)
{
    std::bitset<256> shown;
    std::string error;
    if (!ParseChannelList(text.toStdString(), shown, error)) {
        FilterNote = tr("Channels: %1.").arg(FromUtf8(error));
        UpdateTexts();
        return false;
    }
    if (ChannelEdit && ChannelEdit->text() != text) {
        const QSignalBlocker block(ChannelEdit);
        ChannelEdit->setText(text);
    }
    FilterNote.clear();
    // Assigned before the calls below, as UpdateLegends() picks its channels from it.
    ShownChannels = shown;
    UpdateLegends();
    for (int slot = 0; slot < 2; ++slot) {
        // The over-time diagram gets the filter even while another view covers it, so it is right
        // when the slot returns to it.
        Diagram(slot)->SetHiddenChannels(HiddenChannels());
        if (FViewDiagram[slot])
            FViewDiagram[slot]->SetHiddenChannels(HiddenChannels());
    }
    UpdateTexts();
    return true;
}

// A follower assigned anew has lost the chosen codes and the setting for absent features. Both
// must be given back before its first Update(), or it would start on its own defaults.
void TfmFeaturePlot::KeepPlottedFeatures(uint8_t first, uint8_t second)
{
    FFollower->SetPlottedFeatures(first, second);
    FFollower->SetAcceptAbsentFeatures(FRememberedChoice);
}

void TfmFeaturePlot::SyncFeatureChoice()
{
    // The follower takes a file's own features when it holds neither frequency: boxes and
    // captions say what is plotted.
    for (int slot = 0; slot < 2; ++slot) {
        const uint8_t code = FFollower->PlottedCode(slot);
        if (FViewDiagram[slot]) // the box is the view's
            continue;
        if (!FeatureChoice[slot] || FeatureChoice[slot]->currentData().toInt() == int(code))
            continue;
        // With the signal on, the box's handler would take the follower's own pick for a choice of
        // the user and store it for the next window.
        const QSignalBlocker block(FeatureChoice[slot]);
        FeatureChoice[slot]->setCurrentIndex(FeatureChoice[slot]->findData(int(code)));
        Container(slot)->HeaderLeft()->SetCaption(ValueCaption(code));
        // Ranges and cells were those of a frequency.
        Diagram(slot)->FileChanged();
    }
}

void TfmFeaturePlot::SetFile(const std::string &fileName, double timeBase)
{
    // A time base of 0 or less stands for the default, so it is compared as the default: calling
    // again with the same name and 0 does not restart the reading.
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
    // An assumed time base is handed on as 0, so that the new follower assumes it again; passed as
    // a number it would count as known, and the status would no longer mention the assumption.
    const double base = FFollower->TimeBaseAssumed() ? 0 : FFollower->TimeBase();
    const uint8_t first = FFollower->PlottedCode(0), second = FFollower->PlottedCode(1);
    *FFollower = TFeatureFileFollower(name, base);
    KeepPlottedFeatures(first, second);
    // Set after the assignment, which would otherwise replace it, and before Restart() reads the
    // first portion.
    FFollower->SetHoldLimit(records);
    Restart();
}

// Common end of SetFile() and SetHoldLimit(): both have just assigned a fresh follower in place,
// so the diagrams must drop what they folded from the former one.
void TfmFeaturePlot::Restart()
{
    LegendKey.clear();
    MedianDiagram->FileChanged();
    PeakDiagram->FileChanged();
    StatusLabel->clear(); // the texts are redone for the new file whatever its state
    for (int slot = 0; slot < 2; ++slot)
        if (FViewDiagram[slot] && FViewFollower[slot]->FileName() != FFollower->FileName()) {
            // Another file: the view follows it with a follower of its own anew.
            const TFeatureViewOptions options = SlotView[slot];
            // SetView() would find the same view, codes and feature and keep the old follower,
            // which reads the former file. Pretending the slot was over time makes it build a new
            // diagram and follower from the saved options.
            SlotView[slot].View = TFeatureView::OverTime;
            SetView(slot, options);
        }
    Tick();
}

// One step of work, from either timer or called directly. It reads at most one portion per
// follower and folds one step per diagram, so the window stays responsive with large files, and
// then decides whether the busy timer has to go on.
void TfmFeaturePlot::Tick()
{
    const TFollowState before = FFollower->State();
    const int64_t pendingBefore = FFollower->Pending();
    const bool changed = FFollower->Update(PortionRecords);
    // Comes before the diagrams are told of new data: the update may have changed the plotted
    // codes, and the diagram concerned must forget its ranges and cells first.
    SyncFeatureChoice();
    if (changed) {
        MedianDiagram->DataChanged();
        PeakDiagram->DataChanged();
    }
    // Folding that is left over (a new layout, records the follower no longer holds) goes on in
    // portions of its own.
    bool folding = false;
    // FoldStep() stands on the left so that it runs for both diagrams; with folding first, the
    // second would be skipped whenever the first has work left.
    for (TFeaturePlotDiagram *d : {MedianDiagram, PeakDiagram})
        folding = d->FoldStep() || folding;
    bool reading = FFollower->Pending() > 0;
    for (int slot = 0; slot < 2; ++slot) {
        TFeatureFileFollower *view = FViewFollower[slot].get();
        if (!view)
            continue;
        const TFollowState viewBefore = view->State();
        // A change of state alone, such as the file being closed, is passed on too, even if no
        // record came with it.
        if (view->Update(PortionRecords) || viewBefore != view->State()) {
            FViewDiagram[slot]->DataChanged();
            UpdateViewTexts(slot);
        }
        reading = reading || view->Pending() > 0;
    }
    // An idle tick leaves the labels alone. An empty status text is the sign, used by Restart()
    // and SetPlottedFeature(), that they must be redone in any case.
    if (changed || before != FFollower->State() || pendingBefore != FFollower->Pending() ||
        StatusLabel->text().isEmpty()) {
        UpdateLegends();
        UpdateTexts();
    }
    // With work left the zero-interval timer calls Tick() again after the waiting events;
    // otherwise it stops and the regular timer is enough.
    if (reading || folding)
        BusyTimer.start();
    else
        BusyTimer.stop();
}

QString TfmFeaturePlot::StatusText() const { return StatusLabel->text(); }

// Composes the captions and the status line from the follower's present state, and from CopyNote
// and FilterNote, which stay in the line until they are cleared or replaced.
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
    // Records still to be read take precedence over the state found above, so a closed file says
    // "reading" until its last portion is in.
    if (f.Pending() > 0)
        state = tr("reading");
    const std::string name = BaseName(f.FileName());
    for (int slot = 0; slot < 2; ++slot) {
        TDiagramContainer *c = Container(slot);
        c->HeaderInfo()->SetCaption(name + "   " + records.toStdString() + ", " + state.toStdString());
        if (FViewDiagram[slot])
            UpdateViewTexts(slot);
        else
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
    // One count for each plotted feature: 3 invalid values of the first and 2 of the second give
    // 5. These are values, not records, as one record can add to both.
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
    if (!FilterNote.isEmpty())
        status += " " + FilterNote;
    if (f.TimeBaseAssumed() && f.State() != TFollowState::Failed)
        status += tr(" Times assume a %1 MHz clock (no transient data file found beside the feature file).")
                      .arg(TFeatureFileFollower::DefaultTimeBase / 1e6);
    // A negative index means that the file lacks the feature of that slot. For a missing or failed
    // file nothing is known about its features, so nothing is said.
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
    // The channels of the file that the filter shows.
    std::vector<int> channels;
    for (const int c : FFollower->ChannelList())
        if (ShownChannels[size_t(c)])
            channels.push_back(c);
    std::string key;
    // Channels 1, 2 and 5 give "1,2,5,"; the comma keeps channels 1 and 2 apart from channel 12.
    for (const int c : channels)
        key += std::to_string(c) + ",";
    // An unchanged list leaves the legends alone, which avoids realigning the containers at each
    // portion read. An empty key is never skipped: it also means that a rebuild was asked for, or
    // that there is no channel and the legend must be hidden.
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
        // Asked for last, when the legend has its entries, visibility and height, since the
        // alignment depends on them.
        c->PostRealign();
    }
}

// Goes through the records from 0 to Count() with Scan() and writes those in the diagram's time
// range. The result is complete or empty, never a part; on failure the reason is left in CopyNote
// for the status line.
std::string TfmFeaturePlot::RecordsAsCsv(const TFeaturePlotDiagram &diagram)
{
    TFeatureFileFollower &f = *FFollower;
    std::string out = "Channel,Time [s],TRIndex," + FeatureHeading(f.PlottedCode(0)) + "," +
                      FeatureHeading(f.PlottedCode(1)) + "\r\n";
    const double x0 = diagram.XMin(), x1 = diagram.XMax();
    int64_t rows = 0;
    const bool read = f.Scan(0, f.Count(), [&](const TFeatureColumns &c, int64_t, size_t from, size_t end) {
        for (size_t i = from; i < end; ++i) {
            // The range is tested in time after the first record, as the diagram shows it, while
            // the column holds the time on the file's own clock. With an origin of 10 s and a view
            // of 0 to 5 s, the times written run from 10 to 15.
            const double t = f.RelativeSecondsOf(c.Times[i]);
            if (t < x0 || t > x1)
                continue;
            // Counted before the row is written: exactly MaxCopyRows rows still pass, and the next
            // one ends the scan. The count is then above the limit, which is how the note below
            // tells this case from a failed reading.
            if (++rows > MaxCopyRows)
                return false;
            AppendNumber(out, int(c.Channels[i]));
            out += ',';
            AppendNumber(out, double(c.Times[i]) / f.TimeBase());
            out += ',';
            AppendNumber(out, c.TRIndices[i]);
            out += ',';
            // A feature the file lacks leaves its field empty, but the commas stay, so every row
            // has five fields like the heading.
            if (f.MedianIndex() >= 0)
                AppendNumber(out, c.Median[i]);
            out += ',';
            if (f.PeakIndex() >= 0)
                AppendNumber(out, c.Peak[i]);
            out += "\r\n";
        }
        return true;
    });
    // The scan also returns false when the reading itself fails; only a row count above the limit
    // shows that the function given to it ended the scan.
    const QString note = !read && rows > MaxCopyRows
                             ? tr("Copy: more than %1 records in view; zoom in first.").arg(QLocale().toString(qlonglong(MaxCopyRows)))
                         : !read ? tr("Copy: the records could not be read again; the file changed.")
                                 : QString();
    // A copy that succeeds gives an empty note, which removes the message of an earlier failure
    // from the status line.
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

// Returns 2 without a file name, 1 for a file that is refused, and otherwise the result of the
// event loop.
int RunFeaturePlotProgram(const QString &fileName)
{
    if (fileName.isEmpty()) {
        std::fputs("Usage: kelpfeat --features FILE.trf\n", stderr);
        return 2;
    }
    const std::string name = fileName.toStdString();
    TFeatureFileFollower check(name);
    // A separate follower with a portion of one record is enough to learn whether the file can be
    // shown. The window would wait for a missing file; started as a program, it is refused with a
    // message instead.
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
    // The time base comes from the transient data file found beside the feature file.
    TfmFeaturePlot window(name, NormalizedTimeBaseOf(TransientFileBeside(name)));
    window.show();
    return QApplication::exec();
}
