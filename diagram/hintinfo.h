#pragma once
// THintInfo: the hint bubble of a diagram, a ghost on the diagram's parent that points at a spot
// of the plot. It is laid out on a screen font and drawn only on screen targets (never exported).
#include "diagram/basctrl.h"

#include <string>
#include <vector>

class THintInfo : public TGhostControl {
    Q_OBJECT
public:
    explicit THintInfo(QWidget *Parent);

    // Shows Text at (X, Y) of the parent. The text is split into lines at carriage returns (a
    // line feed, alone or after one, breaks too). An empty text hides the hint.
    void ShowAt(int X, int Y, const std::string &Text);

    const std::vector<std::string> &Lines() const { return FLines; }
    const std::string &Text() const { return FText; }
    int AnchorX = 0, AnchorY = 0;
    int BoxWidth = 0, BoxHeight = 0;
    int PointerLength = 10;
    int PointerX = 0;
    bool PointerDown = true;

protected:
    void Paint() override;

private:
    void Measure();
    void Place();
    std::vector<std::string> FLines;
    std::string FText;
};
