/*
 * Turns a feature selection into editable controls and back. The constructor fills the controls
 * from the given selection and keeps no copy of it; Selection() builds a new one from the controls
 * on every call. OK sends that result through CheckFeatureSelection and closes the dialog only
 * when no problem comes back. Check box i stands for entry i of FeatureDefinitions() in both
 * directions, so the table's order must not change while the dialog exists.
 */
#include "app/window/featurechoice.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

namespace {
// Bands and thresholds are set to a tenth of a kHz and a thousandth of a mV; the store keeps
// whatever float comes.
QDoubleSpinBox *NumberBox(QWidget *parent, const QString &name, int decimals, double value)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // Decimals and range come before the value, because setValue rounds and clamps to those in
    // force. A new box has 2 decimals and a maximum of 99.99, so setting the value first would
    // turn 0.126 into 0.13 and 350 into 99.99.
    box->setDecimals(decimals);
    box->setRange(0.0, 100000.0);
    box->setValue(value);
    box->setAlignment(Qt::AlignRight);
    return box;
}
} // namespace

TfmFeatureChoice::TfmFeatureChoice(const TFeatureSelection &selection, QWidget *parent) : QDialog(parent)
{
    setObjectName("fmFeatureChoice");
    setWindowTitle(tr("Features"));

    auto *features = new QGroupBox(tr("Features written for each set:"), this);
    features->setObjectName("GrpFeatures");
    auto *featureLayout = new QGridLayout(features);
    const auto definitions = FeatureDefinitions();
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const TFeatureDefinition &d = definitions[i];
        auto *box = new QCheckBox(QString::fromStdString(std::to_string(d.Code) + "  " + FeatureHeading(d.Code)), features);
        box->setObjectName(QStringLiteral("ChkFeature%1").arg(d.Code));
        box->setChecked(selection.Has(d.Code));
        // The index is not checked against the array's 14 places, and Selection() dereferences
        // every one of them, so the table must have exactly 14 entries.
        ChkFeature[i] = box;
        // Two columns: the spectral features left, those of the set and the window right.
        featureLayout->addWidget(box, int(i % 7), int(i / 7));
    }

    auto *bands = new QGroupBox(tr("Bands of the partial powers [kHz], from (included) to (excluded):"), this);
    bands->setObjectName("GrpBands");
    auto *bandLayout = new QGridLayout(bands);
    for (std::size_t b = 0; b < PartialPowerBands; ++b) {
        const int row = int(b);
        bandLayout->addWidget(new QLabel(tr("PartialPower%1:").arg(row + 1), bands), row, 0);
        EdBandLower[b] = NumberBox(bands, QStringLiteral("EdBand%1Lower").arg(row + 1), 1, selection.Bands[b].LowerkHz);
        EdBandUpper[b] = NumberBox(bands, QStringLiteral("EdBand%1Upper").arg(row + 1), 1, selection.Bands[b].UpperkHz);
        bandLayout->addWidget(EdBandLower[b], row, 1);
        bandLayout->addWidget(new QLabel(tr("to"), bands), row, 2);
        bandLayout->addWidget(EdBandUpper[b], row, 3);
    }

    auto *thresholdLabel = new QLabel(tr("&Threshold of energy, rise time, duration and counts [mV]:"), this);
    EdThreshold = NumberBox(this, "EdThreshold", 3, selection.ThresholdmV);
    // The & in the label works as a shortcut to the field only through this buddy link.
    thresholdLabel->setBuddy(EdThreshold);
    auto *thresholdRow = new QHBoxLayout;
    thresholdRow->addWidget(thresholdLabel, 1);
    thresholdRow->addWidget(EdThreshold);

    LbProblem = new QLabel(this);
    LbProblem->setObjectName("LbProblem");
    LbProblem->setWordWrap(true);
    QPalette palette = LbProblem->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
    LbProblem->setPalette(palette);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("BtnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("BtnCancel");
    // OK goes to the check rather than straight to accept(), which would close the dialog with any
    // values.
    connect(buttons, &QDialogButtonBox::accepted, this, &TfmFeatureChoice::BtnOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(features);
    layout->addWidget(bands);
    layout->addLayout(thresholdRow);
    layout->addWidget(LbProblem);
    layout->addWidget(buttons);
}

TFeatureSelection TfmFeatureChoice::Selection() const
{
    TFeatureSelection selection;
    std::vector<std::uint8_t> codes;
    for (std::size_t i = 0; i < ChkFeature.size(); ++i)
        if (ChkFeature[i]->isChecked())
            codes.push_back(FeatureDefinitions()[i].Code);
    // Codes are packed from the front and the rest stay 0: with only entries 0 and 3 checked,
    // Count is 2 and their codes fill the first two places.
    selection.Count = 0;
    selection.Codes.fill(0);
    for (const std::uint8_t code : codes)
        selection.Codes[selection.Count++] = code;
    for (std::size_t b = 0; b < PartialPowerBands; ++b)
        selection.Bands[b] = TFrequencyBand{float(EdBandLower[b]->value()), float(EdBandUpper[b]->value())};
    selection.ThresholdmV = float(EdThreshold->value());
    return selection;
}

QString TfmFeatureChoice::ProblemText() const { return LbProblem->text(); }

void TfmFeatureChoice::BtnOKClick()
{
    TFeatureSelectionProblem problem = CheckFeatureSelection(Selection());
    if (problem) {
        QString text = QString::fromStdString(problem.Text);
        // Indexing the first letter needs a text that is not empty.
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        LbProblem->setText(text + ".");
        return;
    }
    // Drops the message of an earlier refusal, so ProblemText() is empty once the choice is
    // accepted.
    LbProblem->clear();
    accept();
}
