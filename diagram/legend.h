#pragma once
// TLegendControl: the legend strip of a container. Entries flow from the left or from the right,
// each a short line in its style followed by its text (macros expanded with the entry's tag).
#include "diagram/basctrl.h"
#include "diagram/fieldevaluator.h"

#include <QPen>
#include <string>
#include <vector>

struct TLegendInfo {
    bool FromRight = false; // the side the entry flows from
    int Tag = 0;            // handed to the evaluator
    int Position = 0;       // left edge in the strip after the last layout
};

class TLegendControl : public TBasicControl {
    Q_OBJECT
public:
    explicit TLegendControl(QWidget *Parent = nullptr);

    bool AutoSize = true;
    float FrameTopLines = 0;
    float FrameBotLines = 0;
    TFieldEvaluator *Evaluator = nullptr; // not owned

    void Clear();
    // Returns the 1-based number of the new entry.
    int AddLeft(const std::string &Text, int Tag = 0);
    int AddRight(const std::string &Text, int Tag = 0);
    int Count() const { return static_cast<int>(Entries.size()); }
    const std::string &Text(int I) const { return Entries.at(static_cast<size_t>(I - 1)).Text; }
    const TLegendInfo &Info(int I) const { return Entries.at(static_cast<size_t>(I - 1)).Info; }
    // Style drawn beside entry I (1-based); out-of-range indices are ignored.
    QPen Style(int I) const;
    void SetStyle(int I, const QPen &Style);

    // One text line plus the frame lines when there are entries; 0 high when empty.
    QSize TargetSize() override;

protected:
    void Paint() override;

private:
    struct TEntry {
        std::string Text;
        TLegendInfo Info;
        QPen Style;
    };
    int Add(const std::string &Text, int Tag, bool FromRight);
    std::vector<TEntry> Entries;
};
