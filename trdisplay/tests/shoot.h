#pragma once
// Test helpers of the waveform display: one application, and a diagram painted into a colour
// bitmap through an export target, with the pixel positions of chosen values captured during
// the paint (the screen layout comes back afterwards).
#include "diagram/dia2d.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <utility>
#include <vector>

inline QApplication &GuiApp()
{
    static int argc = 1;
    static char name[] = "trdisplay_gui_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

struct TShot {
    QImage Image;
    TRect Inner;               // the data area of the main axis
    std::vector<TPoint> Points; // pixels of the asked values
};

inline TShot Shoot(TDiagram2D &D, QSize Size, const std::vector<std::pair<float, float>> &Values = {}, int Dpi = 96)
{
    TShot out;
    out.Image = QImage(Size, QImage::Format_RGB32);
    out.Image.fill(Qt::white);
    const int dpm = static_cast<int>(std::lround(Dpi / 0.0254));
    out.Image.setDotsPerMeterX(dpm);
    out.Image.setDotsPerMeterY(dpm);
    QPainter p(&out.Image);
    TTargetInfo t(tkBitmap, Dpi, &p);
    t.Monochrome = false;
    t.Rect = {0, 0, Size.width(), Size.height()};
    auto previous = D.OnPaint;
    D.OnPaint = [&](TBasicControl *) {
        out.Inner = D.MainAxis->InnerRect;
        for (const auto &v : Values)
            out.Points.push_back(D.ValueToPoint(v.first, v.second));
    };
    D.BeginTarget(&t);
    D.PaintTo(t.Rect);
    D.EndTarget();
    D.OnPaint = previous;
    return out;
}

// Without grid lines, so that only the series is dark inside the plot.
inline void NoGrid(TDiagram2D &D)
{
    D.MainAxis->XPrimaryFlags &= static_cast<uint8_t>(~afGrid);
    D.MainAxis->YPrimaryFlags &= static_cast<uint8_t>(~afGrid);
}
