#include "diagram/dia2d.h"
#include "diagram/tests/guiapp.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

struct TExport {
    QImage Image;
    TRect Plot;
};

// Paints C into a white image of Size at Dpi dots per inch through a bitmap target.
TExport ExportDiagram(TDiagram2D &D, QSize Size, int Dpi)
{
    TExport out;
    out.Image = QImage(Size, QImage::Format_RGB32);
    out.Image.fill(Qt::white);
    const int dpm = static_cast<int>(std::lround(Dpi / 0.0254));
    out.Image.setDotsPerMeterX(dpm);
    out.Image.setDotsPerMeterY(dpm);
    QPainter p(&out.Image);
    TTargetInfo t(tkBitmap, Dpi, &p);
    t.Rect = {0, 0, Size.width(), Size.height()};
    D.OnPaint = [&out, &D](TBasicControl *) { out.Plot = D.PlotRect; };
    D.BeginTarget(&t);
    D.PaintTo(t.Rect);
    D.EndTarget();
    D.OnPaint = nullptr;
    return out;
}

bool Dark(QRgb c)
{
    return qGray(c) < 128;
}

// Length of the run of pixels matching Pred from (X, Y) to the right.
template <class P>
int RunFrom(const QImage &I, int X, int Y, P Pred)
{
    int n = 0;
    while (X + n < I.width() && Pred(I.pixel(X + n, Y)))
        ++n;
    return n;
}

class Diagram2DTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

TEST_F(Diagram2DTest, FrameIsThreePixelsAt300DpiAndTwoOnScreen)
{
    TDiagram2D d;
    d.SetBorderStyle(bsNone);
    d.resize(250, 200);

    for (const auto &[dpi, expected] : {std::pair{300, 3}, std::pair{96, 2}}) {
        const QSize size(250 * dpi / 96, 200 * dpi / 96);
        const TExport e = ExportDiagram(d, size, dpi);
        ASSERT_GT(e.Plot.Width(), 20) << dpi;
        // A row of the plot without a grid line: white just inside the frame.
        int checked = 0;
        for (int y = e.Plot.Top + 6; y < e.Plot.Bottom - 6; ++y) {
            if (Dark(e.Image.pixel(e.Plot.Left + 6, y)))
                continue;
            EXPECT_EQ(RunFrom(e.Image, e.Plot.Left, y, Dark), expected) << "dpi " << dpi << " row " << y;
            ++checked;
        }
        EXPECT_GT(checked, 10) << dpi;
    }

    // On screen the sunken frame is two shadow rings around the black plot.
    const QImage screen = d.grab().toImage();
    const QRgb shadow = ButtonShadowColor().rgb();
    int checked = 0;
    for (int y = d.PlotRect.Top + 4; y < d.PlotRect.Bottom - 4; ++y) {
        if (screen.pixel(d.PlotRect.Left + 4, y) != qRgb(0, 0, 0))
            continue;
        EXPECT_EQ(RunFrom(screen, d.PlotRect.Left, y, [shadow](QRgb c) { return c == shadow; }), 2) << y;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(Diagram2DTest, WideLabelsWidenTheLeftMarginForTheNextPaint)
{
    TDiagram2D d;
    d.SetBorderStyle(bsNone);
    d.resize(300, 200);
    d.SetYMin(-0.1240f);
    d.SetYMax(-0.1230f);
    ExportDiagram(d, {300, 200}, 96);
    EXPECT_GT(d.CharsAtLeft(), 5.0f); // "-0.1235" needs more than five characters
    const TExport e = ExportDiagram(d, {300, 200}, 96);
    // Now every label fits: nothing is drawn in the first columns.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 2; ++x)
            ASSERT_FALSE(Dark(e.Image.pixel(x, y))) << x << "," << y;
    // And some label text is there, left of the frame.
    int dark = 0;
    for (int y = e.Plot.Top; y < e.Plot.Bottom; ++y)
        for (int x = 2; x < e.Plot.Left - d.GetTickLength() - 1; ++x)
            dark += Dark(e.Image.pixel(x, y));
    EXPECT_GT(dark, 50);
}

// A margin grown while painting a shown, buffered diagram reaches the screen at the next paint
// instead of the stale buffer being copied again.
TEST_F(Diagram2DTest, GrownMarginShowsOnTheBufferedScreenAfterEvents)
{
    QWidget host;
    host.resize(320, 220);
    auto *d = new TDiagram2D(&host);
    d->SetBorderStyle(bsNone);
    d->resize(300, 200);
    d->SetYMin(0);
    d->SetYMax(10);
    host.show();
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    settle();
    ASSERT_TRUE(d->Buffered());
    const int leftBefore = d->PlotRect.Left;
    const int paints = d->PaintCount();
    ASSERT_GT(paints, 0);

    d->SetYMin(-0.5064f); // labels such as "-0.5060": wider than the five characters of the margin
    d->SetYMax(-0.5056f);
    d->Invalidate();
    settle();
    EXPECT_GT(d->PaintCount(), paints + 1); // the paint that grew the margin, and the one after it
    EXPECT_GT(d->PlotRect.Left, leftBefore);
    // The picture on screen is the one of the new layout: the frame's left column is where the
    // plot rectangle now starts.
    const QImage shot = d->grab().toImage();
    const QImage fresh = [&] {
        d->Changed();
        return d->grab().toImage();
    }();
    EXPECT_EQ(shot, fresh);
}

TEST_F(Diagram2DTest, ExportLeavesTheScreenPictureAlone)
{
    TDiagram2D d;
    d.resize(250, 200);
    const QImage before = d.grab().toImage();
    const TRect plotBefore = d.PlotRect;
    ExportDiagram(d, {780, 625}, 300);
    EXPECT_EQ(&d.Target(), &d.OwnTarget());
    EXPECT_FALSE(d.ExternalTarget());
    EXPECT_EQ(d.PlotRect, plotBefore); // the screen layout is back
    EXPECT_EQ(d.grab().toImage(), before);
}

// Records the zoom requests and applies them, as a subclass does.
class TZoomProbe : public TDiagram2D {
public:
    std::vector<TZoomRanges> Zooms;

protected:
    void DoZoom(const TZoomRanges &R) override
    {
        Zooms.push_back(R);
        SetXMin(R.XMin);
        SetXMax(R.XMax);
        SetYMin(R.YMin);
        SetYMax(R.YMax);
        Changed();
        TDiagram2D::DoZoom(R);
    }
};

void Mouse(QWidget &W, QEvent::Type Type, QPoint P, Qt::MouseButton Button, Qt::MouseButtons Buttons)
{
    QMouseEvent e(Type, QPointF(P), QPointF(W.mapToGlobal(P)), Button, Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&W, &e);
}

void Drag(QWidget &W, QPoint From, QPoint To)
{
    Mouse(W, QEvent::MouseButtonPress, From, Qt::LeftButton, Qt::LeftButton);
    Mouse(W, QEvent::MouseMove, (From + To) / 2, Qt::NoButton, Qt::LeftButton);
    Mouse(W, QEvent::MouseMove, To, Qt::NoButton, Qt::LeftButton);
    Mouse(W, QEvent::MouseButtonRelease, To, Qt::LeftButton, Qt::NoButton);
}

TEST_F(Diagram2DTest, MouseZoomNeedsALargeEnoughDragInsideThePlot)
{
    TZoomProbe d;
    d.ZoomEnabled = true;
    d.resize(400, 300);
    d.grab(); // lays out and builds the axes
    const TRect inner = d.MainAxis->InnerRect;
    const QPoint start(inner.Left + 40, inner.Top + 30);

    Drag(d, start, start + QPoint(50, 8)); // too flat
    EXPECT_TRUE(d.Zooms.empty());
    EXPECT_TRUE(d.RubberBand().isNull());
    EXPECT_FALSE(d.HasZoomHistory());

    Drag(d, QPoint(2, 2), QPoint(200, 200)); // starts outside the plot
    EXPECT_TRUE(d.Zooms.empty());

    // A right-button drag does nothing.
    Mouse(d, QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(d.Dragging());

    // While dragging, the band spans start and pointer.
    const QPoint end = start + QPoint(120, 90);
    Mouse(d, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(d.RubberBand(), QRect(start, end));
    float x0, y0, x1, y1;
    d.MainAxis->PointToValue(start.x(), start.y(), x0, y0);
    d.MainAxis->PointToValue(end.x(), end.y(), x1, y1);
    Mouse(d, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(d.Zooms.size(), 1u);
    EXPECT_FLOAT_EQ(d.Zooms[0].XMin, std::min(x0, x1));
    EXPECT_FLOAT_EQ(d.Zooms[0].XMax, std::max(x0, x1));
    EXPECT_FLOAT_EQ(d.Zooms[0].YMin, std::min(y0, y1));
    EXPECT_FLOAT_EQ(d.Zooms[0].YMax, std::max(y0, y1));
    EXPECT_TRUE(d.RubberBand().isNull());
    ASSERT_EQ(d.ZoomHistory.Count(), 1);
    EXPECT_EQ(d.ZoomHistory.At(0), (TZoomRanges{0, 10, 0, 10}));

    // Escape during a drag turns it back into a click.
    Mouse(d, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    d.CancelMode();
    Mouse(d, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(d.Zooms.size(), 1u);

    d.ZoomBack();
    ASSERT_EQ(d.Zooms.size(), 2u);
    EXPECT_EQ(d.Zooms[1], (TZoomRanges{0, 10, 0, 10}));
    EXPECT_FALSE(d.HasZoomHistory());
}

TEST_F(Diagram2DTest, HintsShowInsideThePlotOnTheParentAndHideOutside)
{
    QWidget parent;
    parent.resize(400, 300);
    auto *d = new TDiagram2D(&parent);
    d->setGeometry(20, 10, 300, 200);
    parent.show();
    d->grab();
    const TRect plot = d->PlotRect;

    d->ShowHintAt(plot.Left + 50, plot.Top + 80, "");
    EXPECT_EQ(d->HintInfo(), nullptr); // an empty text does nothing

    d->ShowHintAt(plot.Left + 50, plot.Top + 80, "first\rsecond");
    THintInfo *h = d->HintInfo();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->parentWidget(), &parent);
    EXPECT_TRUE(h->isVisible());
    EXPECT_EQ(h->Lines(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(h->AnchorX, plot.Left + 50 + 20);
    EXPECT_EQ(h->x() + h->PointerX, h->AnchorX);
    EXPECT_TRUE(h->PointerDown);
    EXPECT_EQ(h->y() + h->height(), h->AnchorY);

    // The edges of the plot count as inside; beyond them the hint goes.
    d->ShowHintAt(plot.Right, plot.Bottom, "edge");
    EXPECT_TRUE(h->isVisible());
    d->ShowHintAt(plot.Right + 1, plot.Top + 5, "outside");
    EXPECT_FALSE(h->isVisible());

    // Near the top it opens below the point.
    d->ShowHintAt(plot.Left + 50, plot.Top, "top");
    EXPECT_FALSE(h->PointerDown);
    EXPECT_EQ(h->y(), plot.Top + 10);

    // Resizing the diagram hides it.
    d->resize(310, 200);
    EXPECT_FALSE(h->isVisible());
}

} // namespace
