#pragma once
// "TR-Display Settings": the displayed sample region of the master diagram and, when there is
// one, of its client, given relative to the trigger sample; optionally the FFT settings. Each
// field is checked when the focus leaves it and shown corrected; everything is applied on OK.
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TTRDiagramAccess;

class TfmEditTRSettings : public QDialog {
    Q_OBJECT
public:
    TfmEditTRSettings(TTRDiagramAccess &master, TTRDiagramAccess *client, bool showFFT,
                      QWidget *owner = nullptr);

    int32_t MasterOffset() const { return FMasterOffset; }
    int32_t MasterRange() const { return FMasterRange; }
    int32_t ClientOffset() const { return FClientOffset; }
    int32_t ClientRange() const { return FClientRange; }
    int32_t FFTRange() const { return FFFTRange; }
    int32_t MaxFreqHz() const { return FMaxFreqHz; }
    uint8_t WindowChoice() const { return FWindowChoice; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void RefreshFields();
    void OffsetExit(QLineEdit *edit, int32_t &offset, int32_t &range);
    void RangeExit(QLineEdit *edit, int32_t &offset, int32_t &range);
    void EdMaxFreqExit();
    void RunExit(QLineEdit *edit);
    void BtnOKClick();

    TTRDiagramAccess &Master;
    TTRDiagramAccess *Client;
    bool HasClient;
    int32_t PreTrigger = 0;
    int32_t FMasterOffset = 0;
    int32_t FMasterRange = 0;
    int32_t FClientOffset = 0;
    int32_t FClientRange = 0;
    int32_t FFFTRange = 32;
    int32_t FMaxFreqHz = 0;
    uint8_t FWindowChoice = 0;
    QLineEdit *PendingExit = nullptr;

    QGroupBox *GrpMaster;
    QGroupBox *GrpClient;
    QGroupBox *GrpFFT;
    QLineEdit *EdMasterOffset;
    QLineEdit *EdMasterRange;
    QLineEdit *EdClientOffset;
    QLineEdit *EdClientRange;
    QLineEdit *EdMaxFreq;
    QComboBox *CobFFTRange;
    QComboBox *CobWindow;
    QCheckBox *CbWindow;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
    QPushButton *BtnHelp;
};

// Runs the dialog over owner; true on OK (the values are applied then).
bool ExecuteSettings(TTRDiagramAccess &master, TTRDiagramAccess *client, bool showFFT,
                     QWidget *owner = nullptr);
