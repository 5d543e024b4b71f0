#pragma once
// TfmFeatureChoice: the "Features" dialog of the main window's extraction settings. A check box
// per feature in the order of the codes, the four bands of the partial powers and the threshold
// of the time features. OK takes the choice only when a run can write it; otherwise the dialog
// stays open and says which value is wrong.
//
// Main thread only.
#include <QDialog>

#include <array>

#include "app/featureset.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

class TfmFeatureChoice : public QDialog {
    Q_OBJECT
public:
    explicit TfmFeatureChoice(const TFeatureSelection &selection, QWidget *parent = nullptr);

    // What the controls say now; the codes in the table's order.
    TFeatureSelection Selection() const;
    // The text of the last refusal of OK; empty when none.
    QString ProblemText() const;

public slots:
    // OK: accepts when the choice can be written, else shows why and stays open.
    void BtnOKClick();

private:
    std::array<QCheckBox *, 14> ChkFeature{};
    std::array<QDoubleSpinBox *, PartialPowerBands> EdBandLower{}, EdBandUpper{};
    QDoubleSpinBox *EdThreshold = nullptr;
    QLabel *LbProblem = nullptr;
};
