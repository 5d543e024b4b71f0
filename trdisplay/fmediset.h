#pragma once
// "Go to Set or Index": chooses the displayed set of a transient diagram by set number or by TR
// index. Each field is checked when the focus leaves it and shown corrected; the choice is
// applied only on OK. The radio choice is remembered for the life of the process.
#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TTRDiagramAccess;

class TfmEditTRSetNo : public QDialog {
    Q_OBJECT
public:
    explicit TfmEditTRSetNo(TTRDiagramAccess &diagram, QWidget *owner = nullptr);

    // Reads the limits from the diagram's file and fills the fields (steps before the dialog is
    // shown); false without a file.
    bool Prepare();
    // Remembers the radio choice for the next use.
    void Finish();

    int32_t SetNo() const { return FSetNo; }
    int32_t TRIndex() const { return FTRIndex; }
    int32_t MinIndex() const { return FMinIndex; }
    int32_t MaxIndex() const { return FMaxIndex; }
    int32_t SetCount() const { return FSetCount; }

    static bool GoToSetByTRSet;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void RefreshFields();
    void EdSetNoExit();
    void EdIndexExit();
    void BtnOKClick();
    void RunPendingExit();

    TTRDiagramAccess &Diagram;
    int32_t FSetNo = 0;
    int32_t FTRIndex = 0;
    int32_t FMinIndex = 0;
    int32_t FMaxIndex = 0;
    int32_t FSetCount = 0;
    QLineEdit *PendingExit = nullptr;

    QRadioButton *RadTRSet;
    QRadioButton *RadTRIdx;
    QLineEdit *EdSetNo;
    QLineEdit *EdIndex;
    QLabel *LbMinMaxSet;
    QLabel *LbMinMaxIndex;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
    QPushButton *BtnHelp;
};

// Runs the dialog for the diagram, centred on the screen; true when a set was selected.
bool ExecuteGoToSet(TTRDiagramAccess &diagram);

// Places a dialog: centred over its owner when the owner sits inside a window, kept 4 pixels
// inside that window's top and bottom; centred on the screen otherwise.
void PlaceDialog(QDialog &dialog, QWidget *owner);
// The message of a field that holds no integer.
QString NotAnIntegerText(const QString &text);
