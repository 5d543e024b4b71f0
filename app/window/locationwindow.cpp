/*
 * Shows where the events of one recording lie, over a sensor layout that the user edits, opens
 * from a file or finds again from the last session. Look polls the file's size and change time;
 * when they differ from those last seen, StartRun locates the events on a worker thread and
 * RunFinished takes them over on the window's thread. FView holds the layout, events and filters
 * and is shared by reference with the diagrams, so a change to it must be followed by DataChanged
 * or, for a new layout, by BuildDiagrams. FRun and FCancel keep results of abandoned runs out:
 * StopRun must come before the file is exchanged or the window goes. The status line is built in
 * one place, UpdateTexts, from FError, FNote and the counts.
 */
#include "app/window/locationwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>

#include "app/window/featureviewdiagram.h"
#include "app/window/fmwaveform.h"
#include "app/window/windowplacement.h"
#include "diagram/arrange.h"
#include "diagram/diacntn.h"
#include "settings/userregistry.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"

namespace {
// Where the last layout is kept. ReadKeptLayout and KeepLayout must agree on all three names;
// changing one makes layouts kept earlier unfindable.
constexpr const char *SettingsSection = "General Settings";
constexpr const char *SettingsKey = "Location";
constexpr const char *LayoutValue = "Layout";

QString FromUtf8(const std::string &text) { return QString::fromStdString(text); }

// "/data/a.tra" gives "a.tra"; a path without a slash comes back whole.
std::string BaseName(const std::string &path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A cell's text as JSON: a number where it reads as one, else the text itself, so that the
// layout's own checks name what is wrong with it.
nlohmann::json CellValue(const QString &text)
{
    // from_chars ignores the user's locale and skips no blanks, hence the trimming. A number
    // counts only when the parse ends at the last character: "12 mm" stays text.
    const std::string s = text.trimmed().toStdString();
    long long whole = 0;
    const auto integer = std::from_chars(s.data(), s.data() + s.size(), whole);
    if (!s.empty() && integer.ec == std::errc() && integer.ptr == s.data() + s.size())
        return whole; // a channel must stay an integer
    // Reached by what is no plain integer: "1.5" stops the integer parse at the point, "1e3" at
    // the e, and a whole number beyond 64 bits is out of range. "inf" and "nan" do parse here, but
    // JSON has no such numbers, so isfinite leaves them as text.
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (!s.empty() && result.ec == std::errc() && result.ptr == s.data() + s.size() && std::isfinite(value))
        return value;
    return s;
}

// Ten significant digits bring typed values back as they were: 0.1 shows as 0.1, without the tail
// of its binary form.
std::string NumberText(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// "A:B", "A:" or ":B" (or A alone for a lower end) into low and high; empty text is everything.
bool ParseRange(const QString &text, double &low, double &high)
{
    // Both ends start open, so a missing side needs no case of its own: "40:80" gives 40 and 80,
    // "40:" and "40" give 40 to infinity, ":80" gives minus infinity to 80. The outputs are
    // overwritten even when the text is refused, so callers must not use them after false.
    low = -std::numeric_limits<double>::infinity();
    high = std::numeric_limits<double>::infinity();
    const QString t = text.trimmed();
    if (t.isEmpty())
        return true;
    const qsizetype colon = t.indexOf(':');
    const QString a = colon < 0 ? t : t.left(colon).trimmed(), b = colon < 0 ? QString() : t.mid(colon + 1).trimmed();
    bool ok = true;
    if (!a.isEmpty())
        low = QLocale::c().toDouble(a, &ok);
    if (ok && !b.isEmpty())
        high = QLocale::c().toDouble(b, &ok);
    // A reversed range such as "80:40" is refused rather than swapped; equal ends are allowed.
    return ok && !(low > high);
}

// False means that there is nothing usable, whether the entry is absent, can't be read or fails
// the layout's checks. The error text is dropped on purpose: the caller then starts with an empty
// editor.
bool ReadKeptLayout(TSensorLayout &layout)
{
    try {
        TUserRegistry key(SettingsSection);
        if (!key.OpenSubKey(SettingsKey, TUserRegistry::ReadAccess, false) || !key.ValueExists(LayoutValue))
            return false;
        std::string error;
        return ParseSensorLayout(key.ReadString(LayoutValue), "settings", layout, error);
    } catch (const std::exception &) {
        return false; // a damaged entry: the editor starts empty
    }
}
} // namespace

// The order matters: BuildEditor makes the fields that ShowLayoutInEditor fills, and the arranger
// and status label must exist before a layout is taken, since BuildDiagrams uses both. The polling
// starts last.
TfmLocation::TfmLocation(const std::string &fileName, const std::string &layoutFile, QWidget *parent)
    : QWidget(parent, Qt::Window), FFileName(fileName)
{
    setObjectName("fmLocation");
    setWindowTitle(tr("Location"));
    auto *side = new QVBoxLayout;
    BuildEditor(side);
    auto *filters = new QGroupBox(tr("Shown events"), this);
    auto *form = new QFormLayout(filters);
    ResidualEdit = new QLineEdit(this);
    ResidualEdit->setObjectName("EdResidual");
    ResidualEdit->setPlaceholderText(tr("any"));
    AmplitudeEdit = new QLineEdit(this);
    AmplitudeEdit->setObjectName("EdAmplitude");
    AmplitudeEdit->setPlaceholderText(tr("any, or 40:80"));
    TimeEdit = new QLineEdit(this);
    TimeEdit->setObjectName("EdTime");
    TimeEdit->setPlaceholderText(tr("any, or 10:20"));
    ChannelEdit = new QLineEdit(this);
    ChannelEdit->setObjectName("EdChannels");
    ChannelEdit->setPlaceholderText(tr("all, or 1-4,7"));
    ColourChoice = new QComboBox(this);
    ColourChoice->setObjectName("CobColour");
    ColourChoice->addItem(tr("Amplitude"));
    ColourChoice->addItem(tr("Time"));
    form->addRow(tr("Residual up to:"), ResidualEdit);
    form->addRow(tr("Amplitude [dB]:"), AmplitudeEdit);
    form->addRow(tr("Time [s]:"), TimeEdit);
    form->addRow(tr("First hit's channels:"), ChannelEdit);
    form->addRow(tr("Colour by:"), ColourChoice);
    // All four fields are read again whichever one was left, as SetFilters takes them as one set
    // and accepts or refuses them together.
    for (QLineEdit *edit : {ResidualEdit, AmplitudeEdit, TimeEdit, ChannelEdit})
        connect(edit, &QLineEdit::editingFinished, this, [this] {
            SetFilters(ResidualEdit->text(), AmplitudeEdit->text(), TimeEdit->text(), ChannelEdit->text());
        });
    // Index 1 is "Time", from the order in which the items were added above; SetColourByTime
    // relies on the same order.
    connect(ColourChoice, &QComboBox::currentIndexChanged, this, [this](int index) { SetColourByTime(index == 1); });
    side->addWidget(filters);

    Arranger = new TArranger;
    Arranger->setObjectName("Arranger");
    Arranger->SetOrder(aoFixLines);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("LbStatus");
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setWordWrap(true);
    auto *sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setMaximumWidth(fontMetrics().horizontalAdvance(QString(40, 'x')));
    auto *top = new QHBoxLayout;
    top->addWidget(sideWidget);
    top->addWidget(Arranger, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top, 1);
    layout->addWidget(StatusLabel);
    ResizeToFitScreen(this, QSize(1000, 700));

    // A layout file given by the caller wins over the one kept in the settings. OpenLayout also
    // keeps it, so it is the one found at the next start without a file.
    TSensorLayout kept;
    if (!layoutFile.empty()) {
        OpenLayout(layoutFile);
    } else if (ReadKeptLayout(kept)) {
        FView.Layout = kept;
        ShowLayoutInEditor();
        BuildDiagrams();
    } else {
        // Without sensors the diagrams are still built, for the layout's default type, and Look
        // starts no run until a layout is applied.
        FView.Layout.Sensors.clear();
        ShowLayoutInEditor();
        BuildDiagrams();
    }
    Timer.setInterval(LookMs);
    connect(&Timer, &QTimer::timeout, this, &TfmLocation::Look);
    Timer.start();
    // Looks at once instead of waiting for the first tick. If OpenLayout has already started a
    // run, the file's stamp is known and this does nothing, unless the file has changed since.
    Look();
}

// The worker uses this object to hand over its result, so it must be joined before the members go.
TfmLocation::~TfmLocation() { StopRun(); }

// Builds the layout's fields and wires the buttons. Edits stay in the widgets until Apply or Save:
// FView.Layout, and with it the diagrams and the located events, does not follow the typing.
void TfmLocation::BuildEditor(QBoxLayout *side)
{
    auto *group = new QGroupBox(tr("Sensor layout"), this);
    auto *box = new QVBoxLayout(group);
    auto *form = new QFormLayout;
    TypeChoice = new QComboBox(this);
    TypeChoice->setObjectName("CobLayoutType");
    TypeChoice->addItem(tr("Linear"), int(TLayoutType::Linear));
    TypeChoice->addItem(tr("Planar"), int(TLayoutType::Planar));
    TypeChoice->addItem(tr("3-D"), int(TLayoutType::Volume));
    UnitChoice = new QComboBox(this);
    UnitChoice->setObjectName("CobUnit");
    UnitChoice->addItems({"mm", "m"});
    VelocityEdit = new QLineEdit(this);
    VelocityEdit->setObjectName("EdVelocity");
    form->addRow(tr("Type:"), TypeChoice);
    form->addRow(tr("Unit:"), UnitChoice);
    form->addRow(tr("Velocity [m/s]:"), VelocityEdit);
    box->addLayout(form);
    SensorTable = new QTableWidget(0, 4, this);
    SensorTable->setObjectName("TbSensors");
    SensorTable->setHorizontalHeaderLabels({tr("Channel"), "x", "y", "z"});
    SensorTable->verticalHeader()->setVisible(false);
    SensorTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    box->addWidget(SensorTable, 1);
    auto *rowButtons = new QHBoxLayout;
    auto *add = new QPushButton(tr("&Add sensor"), this);
    auto *remove = new QPushButton(tr("&Remove"), this);
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    box->addLayout(rowButtons);
    auto *fileButtons = new QHBoxLayout;
    auto *open = new QPushButton(tr("&Open..."), this);
    auto *save = new QPushButton(tr("&Save..."), this);
    auto *apply = new QPushButton(tr("A&pply"), this);
    apply->setObjectName("BtnApply");
    fileButtons->addWidget(open);
    fileButtons->addWidget(save);
    fileButtons->addWidget(apply);
    box->addLayout(fileButtons);
    side->addWidget(group, 1);
    connect(TypeChoice, &QComboBox::currentIndexChanged, this, [this] {
        // Counts on the layout types being numbered 0, 1, 2 by rising dimension: Planar is 1, so 2
        // dimensions, which shows y and hides z. EditorLayout uses the same rule. Hidden cells
        // keep their text, so switching the type back and forth loses no coordinates.
        const int dimensions = TypeChoice->currentData().toInt() + 1;
        SensorTable->setColumnHidden(2, dimensions < 2);
        SensorTable->setColumnHidden(3, dimensions < 3);
    });
    connect(add, &QPushButton::clicked, this, [this] {
        const int row = SensorTable->rowCount();
        SensorTable->insertRow(row);
        // The next number is only a proposal for the channel; it can be edited like any other
        // cell.
        SensorTable->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        for (int c = 1; c < 4; ++c)
            SensorTable->setItem(row, c, new QTableWidgetItem("0"));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (SensorTable->currentRow() >= 0)
            SensorTable->removeRow(SensorTable->currentRow());
    });
    connect(apply, &QPushButton::clicked, this, &TfmLocation::ApplyEditor);
    connect(open, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, tr("Open sensor layout"), QString(), tr("Sensor layouts (*.json)"));
        if (!name.isEmpty())
            OpenLayout(name.toStdString());
    });
    connect(save, &QPushButton::clicked, this, [this] {
        QString name = QFileDialog::getSaveFileName(this, tr("Save sensor layout"), QString(), tr("Sensor layouts (*.json)"));
        if (name.isEmpty())
            return;
        if (!name.endsWith(".json", Qt::CaseInsensitive))
            name += ".json";
        SaveLayout(name.toStdString());
    });
}

// Fills the editor from FView.Layout, overwriting whatever was typed and not yet applied.
void TfmLocation::ShowLayoutInEditor()
{
    const TSensorLayout &l = FView.Layout;
    TypeChoice->setCurrentIndex(TypeChoice->findData(int(l.Type)));
    UnitChoice->setCurrentText(QString::fromStdString(l.Unit));
    VelocityEdit->setText(QString::fromStdString(NumberText(l.Velocity)));
    SensorTable->setRowCount(int(l.Sensors.size()));
    for (size_t i = 0; i < l.Sensors.size(); ++i) {
        SensorTable->setItem(int(i), 0, new QTableWidgetItem(QString::number(l.Sensors[i].Channel)));
        for (int k = 0; k < 3; ++k)
            SensorTable->setItem(int(i), k + 1, new QTableWidgetItem(FromUtf8(NumberText(l.Sensors[i].Position[size_t(k)]))));
    }
    // Set here as well as in the type box's handler, because the box emits no change when the new
    // layout has the same type as the one before.
    const int dimensions = l.Dimensions();
    SensorTable->setColumnHidden(2, dimensions < 2);
    SensorTable->setColumnHidden(3, dimensions < 3);
    MarkCell(-1, -1, {});
}

// Turns the fields into the JSON of a layout file and passes it through the parser, so typed
// layouts and files meet the same checks and the same error texts. ApplyEditor depends on those
// texts, and on the name "layout" given here, to find the cell at fault.
bool TfmLocation::EditorLayout(TSensorLayout &layout, std::string &error)
{
    const TLayoutType type = TLayoutType(TypeChoice->currentData().toInt());
    nlohmann::json json;
    json["type"] = LayoutTypeName(type);
    json["unit"] = UnitChoice->currentText().toStdString();
    json["velocity"] = CellValue(VelocityEdit->text());
    nlohmann::json sensors = nlohmann::json::array();
    // Only the coordinates the type uses are written: a planar layout sends x and y, and a z left
    // over in the hidden column has no say.
    const int dimensions = int(type) + 1;
    for (int row = 0; row < SensorTable->rowCount(); ++row) {
        nlohmann::json sensor;
        const auto text = [&](int column) {
            const QTableWidgetItem *item = SensorTable->item(row, column);
            // A cell never filled has no item; it then counts as empty text, which CellValue
            // passes on as a string for the parser to judge.
            return item ? item->text() : QString();
        };
        sensor["channel"] = CellValue(text(0));
        for (int k = 0; k < dimensions; ++k)
            sensor[AxisName(k)] = CellValue(text(k + 1));
        sensors.push_back(sensor);
    }
    json["sensors"] = sensors;
    return ParseSensorLayout(json.dump(), "layout", layout, error);
}

// Marks at most one place, after clearing the mark before it. A row from 0 up names a table cell,
// -2 the velocity field, and -1 marks nothing, which is how callers just clear.
void TfmLocation::MarkCell(int row, int column, const QString &message)
{
    for (int r = 0; r < SensorTable->rowCount(); ++r)
        for (int c = 0; c < 4; ++c)
            if (QTableWidgetItem *item = SensorTable->item(r, c)) {
                item->setBackground(QBrush());
                item->setToolTip({});
            }
    VelocityEdit->setStyleSheet({});
    VelocityEdit->setToolTip({});
    FMarked = {row, column};
    if (row == -2) {
        VelocityEdit->setStyleSheet("background: #ffc8c8");
        VelocityEdit->setToolTip(message);
    } else if (row >= 0 && row < SensorTable->rowCount()) {
        QTableWidgetItem *item = SensorTable->item(row, column);
        // An empty cell may have no item to carry the colour and the hint, so one is made; the
        // table takes ownership of it.
        if (!item) {
            item = new QTableWidgetItem;
            SensorTable->setItem(row, column, item);
        }
        item->setBackground(QColor(255, 200, 200));
        item->setToolTip(message);
        SensorTable->scrollToItem(item);
    }
}

// Takes the editor's layout over, shows it and keeps it in the settings. On an error the layout in
// use, its events and any run stay as they are; only the mark and the note change.
bool TfmLocation::ApplyEditor()
{
    TSensorLayout layout;
    std::string error;
    if (!EditorLayout(layout, error)) {
        // "layout: sensors[2].y: ..." names the cell; "layout: velocity: ..." the velocity.
        std::smatch m;
        // The index in the message is the table's row, as EditorLayout writes the rows in order:
        // "layout: sensors[2].y" gives row 2, the third line, and column 2. Without a known key
        // after the point, the channel cell is marked.
        static const std::regex cell(R"(^layout: sensors\[(\d+)\]\.(channel|x|y|z)?)");
        // Stays -1 for errors about neither a sensor nor the velocity; these appear in the status
        // line alone.
        int row = -1, column = 0;
        if (std::regex_search(error, m, cell)) {
            row = std::stoi(m[1].str());
            const std::string key = m[2].str();
            column = key == "x" ? 1 : key == "y" ? 2 : key == "z" ? 3 : 0;
        } else if (error.rfind("layout: velocity", 0) == 0) {
            row = -2;
        }
        MarkCell(row, column, FromUtf8(error));
        FNote = FromUtf8(error);
        UpdateTexts();
        return false;
    }
    MarkCell(-1, -1, {});
    FNote.clear();
    SetLayout(layout);
    KeepLayout();
    return true;
}

// Makes a checked layout the current one and starts locating again. It does not write the
// settings; ApplyEditor and OpenLayout do that afterwards with KeepLayout.
void TfmLocation::SetLayout(const TSensorLayout &layout)
{
    FView.Layout = layout;
    // The old positions belong to the old sensors and possibly to another type, so they must be
    // gone before the diagrams are built anew.
    FView.Events.clear();
    FSummary = {};
    ShowLayoutInEditor();
    BuildDiagrams();
    // Located anew with the new layout.
    FSeenSize = FSeenChange = -1;
    // Must come before Look: with a run still marked as going, Look would only note a pending one,
    // and the old run's events would be shown first.
    StopRun();
    Look();
}

// Loads into a local layout, so a file that can't be read or fails the checks leaves the current
// layout and its events untouched.
bool TfmLocation::OpenLayout(const std::string &path)
{
    TSensorLayout layout;
    std::string error;
    if (!LoadSensorLayout(path, layout, error)) {
        FNote = FromUtf8(error);
        UpdateTexts();
        return false;
    }
    FNote.clear();
    SetLayout(layout);
    KeepLayout();
    return true;
}

// Applies the editor first, so the file holds exactly the layout in use, and one with errors is
// not written. Saving therefore also locates the events anew.
bool TfmLocation::SaveLayout(const std::string &path)
{
    TSensorLayout layout;
    std::string error;
    if (!ApplyEditor())
        return false;
    layout = FView.Layout;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << SensorLayoutJson(layout);
    // Closed before the check, as buffered data may only reach the disk here; a full disk can show
    // up at this point and not at the write. A failed open is caught by the same check.
    out.close();
    if (!out) {
        FNote = tr("%1: the layout could not be written.").arg(FromUtf8(path));
        UpdateTexts();
        return false;
    }
    FNote = tr("Layout saved to %1.").arg(FromUtf8(path));
    UpdateTexts();
    return true;
}

// A failure here leaves a note but does not undo the layout, which stays in use for this session.
void TfmLocation::KeepLayout()
{
    try {
        TUserRegistry key(SettingsSection);
        if (key.OpenSubKey(SettingsKey, TUserRegistry::WriteAccess, true))
            key.WriteString(LayoutValue, SensorLayoutJson(FView.Layout));
    } catch (const std::exception &e) {
        FNote = tr("The layout could not be kept in the settings: %1").arg(FromUtf8(e.what()));
    }
}

// Replaces all diagrams to suit the layout's type. Needed when the layout changes; for new events
// or filters DataChanged on the existing diagrams is enough and keeps a zoom.
void TfmLocation::BuildDiagrams()
{
    for (TDiagramContainer *&c : FContainers) {
        delete c;
        c = nullptr;
    }
    // The diagrams sat in the containers just deleted, so the pointers are only cleared here.
    for (TLocationDiagram *&d : FDiagrams)
        d = nullptr;
    struct TPart {
        TLocationPlot Plot;
        int X, Y;
    };
    std::vector<TPart> parts;
    // A line gets its counts and its positions against time, a plate one map of x-y, a volume the
    // three maps x-y, x-z and y-z. The two linear plots pass 0, 0 as they have no second axis of
    // the layout.
    switch (FView.Layout.Type) {
    case TLayoutType::Linear: parts = {{TLocationPlot::LinearCounts, 0, 0}, {TLocationPlot::LinearTime, 0, 0}}; break;
    case TLayoutType::Planar: parts = {{TLocationPlot::Map, 0, 1}}; break;
    case TLayoutType::Volume: parts = {{TLocationPlot::Map, 0, 1}, {TLocationPlot::Map, 0, 2}, {TLocationPlot::Map, 1, 2}}; break;
    }
    FDiagramCount = int(parts.size());
    Arranger->SetNoOfClients(FDiagramCount);
    for (size_t i = 0; i < parts.size(); ++i) {
        auto *diagram = new TLocationDiagram(FView, parts[i].Plot, parts[i].X, parts[i].Y);
        diagram->setObjectName("LocationDiagram" + QString::number(i + 1));
        // Reports the event's first set only, which is the one that the listener then shows; an
        // event without sets reports nothing.
        diagram->OnEventClicked = [this](const TLocatedEvent &event) {
            if (!event.Sets.empty())
                emit openSet(event.Sets.front());
        };
        auto *c = new TDiagramContainer;
        Arranger->AddClient(c);
        c->SetDiagram(diagram);
        c->HeaderLeft()->SetCaption(diagram->YCaption());
        c->HeaderLeft()->show();
        c->HeaderBot()->SetCaption(diagram->XCaption());
        c->HeaderBot()->show();
        c->HeaderInfo()->show();
        c->AddZoomItem();
        c->AddUndoZoomItem();
        c->AddCopyItems();
        FDiagrams[i] = diagram;
        FContainers[i] = c;
    }
    Arranger->ArrangeAll();
    // Only now are the containers in place whose headers UpdateTexts fills, one for each of
    // FDiagramCount.
    UpdateTexts();
}

// Turns to another file with the same layout and filters. The old run is stopped before the name
// changes, and its events are cleared so that they are not shown under the new name.
void TfmLocation::SetFile(const std::string &fileName)
{
    if (fileName == FFileName)
        return;
    StopRun();
    FFileName = fileName;
    FView.Events.clear();
    FSummary = {};
    // No file has the size -1, so the next Look is bound to see a change. SetLayout and
    // RunFinished force a new run in the same way.
    FSeenSize = FSeenChange = -1;
    for (int i = 0; i < FDiagramCount; ++i)
        FDiagrams[i]->DataChanged();
    Look();
}

// Called by the timer and after changes. Starts a run only when the file differs from the one last
// located; at most one run goes at a time.
void TfmLocation::Look()
{
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0) {
        FError = FFileName + ": not found";
        UpdateTexts();
        return;
    }
    // The change time in nanoseconds, along with the size, also catches a file rewritten at the
    // same length, and two writes within one second where the file system's clock is fine enough.
    const int64_t change = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (int64_t(st.st_size) == FSeenSize && change == FSeenChange)
        return;
    // Returns before the stamp is stored, so the file still counts as new once there are sensors.
    if (FView.Layout.Sensors.empty()) {
        FError.clear();
        UpdateTexts();
        return;
    }
    // The file grew or changed while being located. The run is left to finish, and RunFinished
    // then starts the next one; restarting at each change might never show a result for a file
    // still being written.
    if (FRunning) {
        FPending = true;
        return;
    }
    // Stored before the run starts: data written during the run then differs from this stamp and
    // leads to another run.
    FSeenSize = int64_t(st.st_size);
    FSeenChange = change;
    StartRun();
}

// Starts the worker; the callers see to it that no other run is going. The worker gets copies of
// the layout and the file's name, so the window may change its own meanwhile.
void TfmLocation::StartRun()
{
    // A finished thread stays joinable until joined, and assigning to a joinable std::thread would
    // end the program.
    if (FThread.joinable())
        FThread.join();
    FRunning = true;
    FPending = false;
    const uint64_t run = ++FRun;
    // Each run has its own flag, shared with its worker. Resetting a single common flag for a new
    // run could revive an old one that had not yet seen it set.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = FCancel;
    const TSensorLayout layout = FView.Layout;
    const std::string file = FFileName;
    FThread = std::thread([this, run, cancel, layout, file] {
        TLocationRun locate(layout, TLocationSettings{});
        std::vector<TLocatedEvent> events;
        std::string error;
        // Cancelling is offered in two places: the event callback returns false, and the last
        // argument is a check of its own, which does not depend on an event being found.
        locate.Run(
            file,
            [&](const TLocatedEvent &event) {
                if (event.Location.Located())
                    events.push_back(event);
                return !cancel->load();
            },
            error, [&] { return cancel->load(); });
        // A cancelled run is incomplete, so nothing of it is handed over.
        if (cancel->load())
            return;
        // Handed over to the window's thread; a window that is gone joined this thread first.
        QMetaObject::invokeMethod(
            this,
            [this, run, events = std::move(events), summary = locate.Summary(), error]() mutable {
                RunFinished(run, std::move(events), summary, error);
            },
            Qt::QueuedConnection);
    });
    UpdateTexts();
}

// Runs on the window's thread, through its event queue, so FView can be changed here without a
// lock.
void TfmLocation::RunFinished(uint64_t run, std::vector<TLocatedEvent> events, TLocationSummary summary, std::string error)
{
    // The result was queued before StopRun or a later start raised FRun: it belongs to an older
    // file or layout and is dropped.
    if (run != FRun)
        return;
    // The worker has already posted its result, so this waits only for its last few steps.
    if (FThread.joinable())
        FThread.join();
    FRunning = false;
    FView.Events = std::move(events);
    FSummary = summary;
    FError = error;
    for (int i = 0; i < FDiagramCount; ++i)
        FDiagrams[i]->DataChanged();
    UpdateTexts();
    // Look noted a change during the run. Forgetting the stamp makes it locate the whole file
    // again, with the events just shown staying until the new ones arrive.
    if (FPending) {
        FPending = false;
        FSeenSize = FSeenChange = -1;
        Look();
    }
}

// Ends any run and returns only when the worker is gone. The flag must be set before the join,
// which would otherwise last until the whole file was located. Harmless when nothing runs.
void TfmLocation::StopRun()
{
    if (FCancel)
        FCancel->store(true);
    if (FThread.joinable())
        FThread.join();
    FRunning = false;
    FPending = false;
    // Joining doesn't remove a result the worker had posted just before it was cancelled. With run
    // 4 queued and FRun now 5, RunFinished ignores it.
    ++FRun; // a result still queued is dropped
}

// Locates on the calling thread and returns with the events in place, for callers that can't wait
// for the event loop. The window does not react meanwhile. False without sensors or when the run
// fails; after a failed run, the events found up to then are shown along with the error.
bool TfmLocation::LocateNow()
{
    StopRun();
    if (FView.Layout.Sensors.empty())
        return false;
    TLocationRun locate(FView.Layout, TLocationSettings{});
    std::vector<TLocatedEvent> events;
    std::string error;
    const bool done = locate.Run(FFileName, [&](const TLocatedEvent &event) {
        if (event.Location.Located())
            events.push_back(event);
        return true;
    }, error);
    FView.Events = std::move(events);
    FSummary = locate.Summary();
    FError = error;
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) == 0) {
        // Noted so that the next Look does not locate the same file a second time.
        FSeenSize = int64_t(st.st_size);
        FSeenChange = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    for (int i = 0; i < FDiagramCount; ++i)
        FDiagrams[i]->DataChanged();
    UpdateTexts();
    return done;
}

// Checks all four texts before changing anything: one bad text leaves every filter as it was and
// puts the reason in the status line. Numbers use a decimal point whatever the user's locale.
// Events are only hidden, not located again.
bool TfmLocation::SetFilters(const QString &maxResidual, const QString &amplitudes, const QString &times,
                             const QString &channels)
{
    double residual = std::numeric_limits<double>::infinity();
    bool ok = true;
    if (!maxResidual.trimmed().isEmpty())
        residual = QLocale::c().toDouble(maxResidual.trimmed(), &ok);
    double a0 = 0, a1 = 0, t0 = 0, t1 = 0;
    std::bitset<256> shown;
    std::string error;
    QString problem;
    // The checks also do the parsing, one after the other, so the first bad text is the one
    // reported and past this point all values are set.
    if (!ok || residual < 0)
        problem = tr("Residual: \"%1\" is not a distance.").arg(maxResidual);
    else if (!ParseRange(amplitudes, a0, a1))
        problem = tr("Amplitude: \"%1\" is not a range such as 40:80.").arg(amplitudes);
    else if (!ParseRange(times, t0, t1))
        problem = tr("Time: \"%1\" is not a range such as 10:20.").arg(times);
    else if (!ParseChannelList(channels.toStdString(), shown, error))
        problem = tr("Channels: %1.").arg(FromUtf8(error));
    if (!problem.isEmpty()) {
        FNote = problem;
        UpdateTexts();
        return false;
    }
    FNote.clear();
    FView.MaxResidual = residual;
    FView.MinAmplitudedB = a0, FView.MaxAmplitudedB = a1;
    FView.MinSeconds = t0, FView.MaxSeconds = t1;
    FView.HiddenChannels.reset();
    const bool all = channels.trimmed().isEmpty();
    // The list knows channels 0 to 255, the filter 65536. With "1-4,7", channel 5 is hidden, and
    // so is 300, as no list can name it; the test for 256 also keeps shown[c] within its bits. An
    // empty text hides none.
    for (size_t c = 0; c < FView.HiddenChannels.size(); ++c)
        FView.HiddenChannels[c] = !all && (c >= 256 || !shown[c]);
    for (int i = 0; i < FDiagramCount; ++i)
        FDiagrams[i]->DataChanged();
    UpdateTexts();
    return true;
}

void TfmLocation::SetColourByTime(bool byTime)
{
    FView.ColourByTime = byTime;
    // Called by the box as well as by code. Setting the index emits its change and calls this once
    // more, but then the index matches and it ends there.
    if (ColourChoice->currentIndex() != (byTime ? 1 : 0))
        ColourChoice->setCurrentIndex(byTime ? 1 : 0);
    for (int i = 0; i < FDiagramCount; ++i)
        FDiagrams[i]->DataChanged();
}

QString TfmLocation::StatusText() const { return StatusLabel->text(); }

// Writes the headers and the status line anew from the current state. Call it after changing
// FError, FNote, FSummary, the events or the filters. It goes through all events to count the
// shown ones.
void TfmLocation::UpdateTexts()
{
    const QLocale locale;
    int64_t shown = 0;
    for (const TLocatedEvent &e : FView.Events)
        shown += FView.Shown(e);
    const QString counts = tr("%1 events located of %2 (%3 hits), %4 shown")
                               .arg(locale.toString(qlonglong(FSummary.Located)), locale.toString(qlonglong(FSummary.Events)),
                                    locale.toString(qlonglong(FSummary.Hits)), locale.toString(qlonglong(shown)));
    for (int i = 0; i < FDiagramCount; ++i)
        FContainers[i]->HeaderInfo()->SetCaption(BaseName(FFileName) + "   " + counts.toStdString());
    QString status;
    // One main text is shown, the most pressing first: missing sensors hide an error, and an error
    // hides the counts. The note of the last action is added to whichever it is.
    if (FView.Layout.Sensors.empty())
        status = tr("Enter the sensors of the layout (or open a layout file) and apply it.");
    else if (!FError.empty())
        status = FromUtf8(FError);
    else
        status = FromUtf8(FFileName) + ": " + counts + (FRunning ? tr(", locating...") : QString(".")) +
                 (FSummary.Located > 0 ? tr(" Median residual %1 %2.")
                                             .arg(locale.toString(FSummary.Residuals.Median(), 'g', 3), FromUtf8(FView.Layout.Unit))
                                       : QString());
    if (!FNote.isEmpty())
        status += " " + FNote;
    StatusLabel->setText(status);
}

// Draws the diagrams into an image of its own, in an arrangement that does not depend on the
// window's size. The resolution is in dots per inch.
QImage TfmLocation::RenderImage(QSize size, int resolution)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // An image stores dots per metre: 300 per inch / 0.0254 = 11811.
    const int dpm = int(std::lround(resolution / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    QPainter painter(&image);
    const int w = size.width(), h = size.height();
    for (int i = 0; i < FDiagramCount; ++i) {
        TRect r{0, 0, w, h};
        // Two diagrams lie one above the other, three fill a 2 by 2 grid with the last quarter
        // empty: i = 2 gives the left half of the lower row. Multiplying before halving makes
        // neighbours share an edge and the last one reach the border: a height of 701 splits into
        // 0 to 350 and 350 to 701.
        if (FDiagramCount == 2)
            r = {0, i * h / 2, w, (i + 1) * h / 2};
        else if (FDiagramCount == 3)
            r = {(i % 2) * w / 2, (i / 2) * h / 2, (i % 2 + 1) * w / 2, (i / 2 + 1) * h / 2};
        FContainers[i]->RenderTo(painter, r, resolution, false, 0xFF);
    }
    painter.end();
    return image;
}

// The run is stopped before closed() is emitted, so a listener finds no worker still going.
void TfmLocation::closeEvent(QCloseEvent *event)
{
    StopRun();
    QWidget::closeEvent(event);
    emit closed();
}

// Runs the window as a program of its own. Returns 2 without a file, 1 for a layout that can't be
// loaded, otherwise the event loop's result.
int RunLocationProgram(const QString &fileName, const QString &layoutFile)
{
    if (fileName.isEmpty()) {
        std::fputs("Usage: kelpfeat --location FILE.tra [--layout LAYOUT.json]\n", stderr);
        return 2;
    }
    // Loaded only as a check, to stop with a message before a window appears; the window loads the
    // file again itself.
    if (!layoutFile.isEmpty()) {
        TSensorLayout layout;
        std::string error;
        if (!LoadSensorLayout(layoutFile.toStdString(), layout, error)) {
            QMessageBox::critical(nullptr, QObject::tr("Location"), FromUtf8(error));
            return 1;
        }
    }
    TfmLocation window(fileName.toStdString(), layoutFile.toStdString());
    std::unique_ptr<TfmWaveForm> waveForm;
    // The waveform window is made and its file loaded at the first click on an event; later clicks
    // reuse it and only select another set. The references in the lambda hold because both objects
    // live until the event loop has ended.
    QObject::connect(&window, &TfmLocation::openSet, &window, [&](int32_t set) {
        if (!waveForm) {
            waveForm = std::make_unique<TfmWaveForm>();
            waveForm->Container()->TRDiagram()->LoadTransientFile(window.FileName());
            waveForm->Container()->CreateClient();
        }
        waveForm->Diagram()->SelectSet(set);
        waveForm->show();
        waveForm->raise();
    });
    window.show();
    return QApplication::exec();
}
