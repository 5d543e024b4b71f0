#pragma once
// TfmWaveForm: the waveform window of the main window. One transient diagram container fills it:
// the upper diagram shows a whole set with the extraction window marked, the client below shows
// the samples of that window as a spectrum. The main window couples the marked region to its
// settings; this class shows the file and, on the client's spectrum, the median and the peak
// frequency that a run would write for the displayed set.
//
// The window is a top-level window of its own that stays on top; the main window creates and
// frees it. GUI thread only.
#include <QStringList>
#include <QWidget>

#include <QColor>

#include <functional>
#include <string>
#include <vector>

#include "app/trfextractor.h"

class TTRDiagram;
class TTRDiagramContainer;
class TCombiDiagram2D;
struct TCountFormat;
struct TExtractionSettings;

class TfmWaveForm : public QWidget {
    Q_OBJECT
public:
    explicit TfmWaveForm(QWidget *parent = nullptr);
    ~TfmWaveForm() override;

    TTRDiagramContainer *Container() const { return FContainer; }
    // The client container and diagrams; null while there is none.
    TTRDiagramContainer *Client() const;
    TTRDiagram *Diagram() const;
    TTRDiagram *ClientDiagram() const;

    // Raised when the user closes the window (also by removing its container); the handler
    // decides whether it is freed.
    std::function<void(TfmWaveForm *Sender)> OnClose;

    // Computes the features of the displayed set with settings as a run does and shows them on
    // the client: the median and peak markers, the cut-off thresholds and the header text.
    void ShowFeatures(const TExtractionSettings &settings, const TCountFormat &format);

    // What ShowFeatures found, for the header and for tests.
    bool FeaturesValid() const { return FFeaturesValid; }
    float MedianFrequency() const { return FExtraction.LastMedianFrequency(); }
    float PeakFrequency() const { return FExtraction.LastPeakFrequency(); }
    // The values of the chosen features, in the order of the settings' feature set.
    const TTRFeatures &Features() const { return FFeatures; }
    bool CutOffShown() const { return FFeaturesValid && FCutOff.Use; }
    float AbsoluteThreshold() const { return FCutOff.LimitmV; }
    float RelativeThreshold() const { return FSpectrumMaximum * FCutOff.Ratio; }
    QString FeatureText() const { return FFeatureText; }

    // A frequency feature of the displayed set that the client's spectrum marks: a line where it
    // lies on the axis, a marker at the right edge with its value where it lies beyond.
    struct TFeatureMark {
        QString Name;
        float FrequencykHz = 0;
        QColor Colour;
    };
    // The features marked on the spectrum (today median and peak), in drawing order.
    std::vector<TFeatureMark> FeatureMarks() const;
    // The texts of the edge markers drawn at the last paint of the client (features beyond the
    // axis), for tests.
    const QStringList &BeyondAxisTexts() const { return FBeyondAxisTexts; }

    // The client's spectrum up to the Nyquist frequency: the user's last choice, read when the
    // client exists and stored whenever the user changes it.
    void RestoreSpectrumChoice();
    static constexpr const char *SpectrumToNyquistValue = "SpectrumToNyquist";
    static std::string SettingsSection();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void FormActivate();
    // Binds the drawing of the markers to the client diagram, once it exists.
    void AttachClient();
    void DrawFeatures(TCombiDiagram2D *Sender);
    // The marker at the plot's right edge for the features beyond the axis.
    void DrawBeyondAxis(TCombiDiagram2D &Diagram, const std::vector<TFeatureMark> &Beyond);

    TTRDiagramContainer *FContainer = nullptr;
    TTRDiagram *FAttachedClient = nullptr;
    TSetFeatureExtraction FExtraction;
    // The lengths FExtraction was set up for; Setup allocates, so it runs only when they change.
    int FSetupTriggerOffset = 0, FSetupWindowSamples = 0, FSetupFFTSamples = 0;
    bool FSetupValid = false;
    TTRFeatures FFeatures;
    TCutOff FCutOff;
    float FSpectrumMaximum = 0.0f;
    bool FFeaturesValid = false;
    QString FFeatureText;
    QStringList FBeyondAxisTexts;
};
