#pragma once
// TLabelLegend: a header field. Shows one caption, horizontally with word wrap or turned by a
// quarter turn, inside frame margins measured in average character widths and text lines, and
// sizes itself to the caption (AutoSize). Macros in the caption ("=[Date]") are expanded by the
// container's evaluator each time the caption is measured or drawn. The field takes no mouse
// input: clicks and the popup menu over it reach the container.
#include "diagram/basctrl.h"
#include "diagram/fieldevaluator.h"

#include <string>

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextOrientation : uint8_t { toRot_0, toRot_90, toRot_180, toRot_270 };

// Flags of DrawCaption: Qt's text flags (alignment, Qt::TextWordWrap, Qt::TextExpandTabs,
// Qt::TextSingleLine) plus this bit, which measures instead of drawing.
inline constexpr int dcCalcRect = 0x10000000;

class TLabelLegend : public TBasicControl {
    Q_OBJECT
public:
    explicit TLabelLegend(QWidget *Parent = nullptr);

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool V);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment V);
    float FrameLeftChars() const { return FFrame.LeftChars; }
    float FrameRightChars() const { return FFrame.RightChars; }
    float FrameTopLines() const { return FFrame.TopLines; }
    float FrameBotLines() const { return FFrame.BotLines; }
    void SetFrameLeftChars(float V);
    void SetFrameRightChars(float V);
    void SetFrameTopLines(float V);
    void SetFrameBotLines(float V);
    const std::string &Caption() const { return FCaption; }
    void SetCaption(const std::string &V);
    TTextOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TTextOrientation V);
    TFieldEvaluator *Evaluator = nullptr; // not owned; without one the caption shows unchanged

    // Copies caption, alignment, auto size, frame values, orientation, evaluator and visibility.
    void Assign(const TLabelLegend &Source);

    // Measures (with dcCalcRect) or draws the caption in R on the current target. A measured R
    // keeps Left and Top and includes the frame margins. False only for a horizontal field whose
    // inset rectangle is empty.
    bool DrawCaption(TRect &R, int Flags);

    // Preferred size on the current target.
    QSize TargetSize() override;
    // Size adjustment: measures on the screen and resizes along the alignment.
    void AdjustSize();
    QSize AlignSize(TTargetInfo &Target, const TRect &Space) override;

    // The caption as shown (macros expanded).
    std::string ShownCaption() const;

protected:
    void Paint() override;
    void BoundsChanged() override;
    void changeEvent(QEvent *Event) override;

private:
    int AlignmentFlags() const;
    QSize PreferredSize(const TRect &Space);
    void SetFrame(float &Field, float V);
    void PropertyChanged(bool Resize);

    bool FAutoSize = true;
    TAlignment FAlignment = taLeftJustify;
    TFrameInsets FFrame;
    std::string FCaption = "TLabelLegend";
    TTextOrientation FOrientation = toRot_0;
    bool FAdjusting = false;
};
