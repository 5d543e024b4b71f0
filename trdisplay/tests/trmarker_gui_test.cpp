#include "trdisplay/tests/shoot.h"
#include "trdisplay/tests/wavesource.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

class MarkerTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

class TZoomableWave : public TMemoryMarkerWave {
public:
    explicit TZoomableWave(QWidget *Parent) : TMemoryMarkerWave(Parent) {}
    using TMemoryMarkerWave::CanZoom;
    using TMemoryMarkerWave::DoZoom;
};

// A shown marker diagram over 1000 samples at 1 MHz with the marker on 100 ... 299.
struct TMarkerFixture {
    QWidget Host;
    TZoomableWave *D;
    TTRMarker *M;
    TMarkerFixture()
    {
        Host.resize(720, 420);
        D = new TZoomableWave(&Host); // the handles live on the host, as in a container
        D->Samples.assign(1000, 0.0f);
        for (size_t i = 0; i < 1000; ++i)
            D->Samples[i] = static_cast<float>(20 * std::sin(double(i) * 0.05));
        D->setGeometry(10, 10, 700, 400);
        D->SetDisplayType(dtSignal);
        D->SetRange(0, 1000);
        M = D->Marker.get();
        M->SetMark(1000, 100, 200);
        M->SetLengthLimits(32, 400);
        M->SetVisible(true);
        M->SetEnabled(true);
        Host.show();
        D->Recalculate();
        Paint();
    }
    // A full screen paint places the handles.
    void Paint()
    {
        D->Changed();
        D->grab();
    }
    int EndOf() const { return M->MarkStart + M->MarkLength; }
};

TEST_F(MarkerTest, ZoomRectangleBecomesASampleRange)
{
    TMarkerFixture f;
    f.D->Trigger = 200;
    f.D->TimeOffset = 0;
    f.D->DoZoom({-10, 90, -5, 5});
    EXPECT_EQ(f.D->DisplayOffset, 190);
    EXPECT_EQ(f.D->DisplayRange, 100);
    EXPECT_FLOAT_EQ(f.D->XMin(), -10); // and the base set the axes to the rectangle
    EXPECT_FLOAT_EQ(f.D->XMax(), 90);
    // Past the end the length is cut to the samples that are there.
    f.D->DoZoom({700, 900, -5, 5});
    EXPECT_EQ(f.D->DisplayOffset, 900);
    EXPECT_EQ(f.D->DisplayRange, 100);
}

TEST_F(MarkerTest, MarkerAndZoomOnlyInTheSignalDisplay)
{
    TMarkerFixture f;
    auto tealPixels = [&] {
        const TShot s = Shoot(*f.D, f.D->size());
        int n = 0;
        for (int y = 0; y < s.Image.height(); ++y)
            for (int x = 0; x < s.Image.width(); ++x)
                n += s.Image.pixel(x, y) == qRgb(0, 128, 128);
        return n;
    };
    f.D->SetSuppressed(true); // no curve: the spectrum is drawn in teal as well
    bool allow = false;
    f.D->CanZoom(allow);
    EXPECT_TRUE(allow);
    EXPECT_GT(tealPixels(), 100);
    for (uint8_t type : {dtLinearSpectrum, dtDecibelSpectrum}) {
        f.D->SetDisplayType(type);
        f.D->Recalculate();
        allow = true;
        f.D->CanZoom(allow);
        EXPECT_FALSE(allow) << int(type);
        EXPECT_EQ(tealPixels(), 0) << int(type);
    }
}

TEST_F(MarkerTest, PrintedFrameHasThickerOutlines)
{
    TMarkerFixture f;
    // Teal run across the left side of the frame, halfway down: 2 rings on screen, 4/300 inch
    // (4 pixels) at 300 dpi.
    auto leftRun = [](const QImage &I, int Y) {
        int best = 0, run = 0;
        for (int x = 0; x < I.width(); ++x) {
            run = I.pixel(x, Y) == qRgb(0, 128, 128) ? run + 1 : 0;
            best = std::max(best, run);
            if (best > 0 && run == 0)
                break;
        }
        return best;
    };
    f.Paint();
    const QImage screen = f.D->grab().toImage();
    const int y = f.D->PlotRect.Top + f.D->PlotRect.Height() / 2;
    EXPECT_EQ(leftRun(screen, y), 2);
    const QPoint handleBefore = f.M->LeftHandle()->pos();
    const QSize big(f.D->width() * 300 / 96, f.D->height() * 300 / 96);
    const TShot printed = Shoot(*f.D, big, {}, 300);
    EXPECT_EQ(leftRun(printed.Image, printed.Inner.Top + printed.Inner.Height() / 2), 4);
    EXPECT_EQ(f.M->LeftHandle()->pos(), handleBefore); // the export did not move the handles
}

TEST_F(MarkerTest, HandlesMoveOrResizeTheWindow)
{
    TMarkerFixture f;
    TMoveControl *left = f.M->LeftHandle(), *right = f.M->RightHandle();
    ASSERT_TRUE(left->isVisible());
    int changes = 0;
    f.M->OnChange = [&](TMarkerBasic *) { ++changes; };

    // Without Shift, dragged to the far right: the length stays, the window ends at the limit.
    left->MoveTo(QPoint(10000, left->y()));
    EXPECT_EQ(f.M->MarkLength, 200);
    EXPECT_EQ(f.M->MarkStart, 800);
    EXPECT_EQ(changes, 1);

    f.M->SetMark(1000, 100, 200);
    f.Paint();
    // With Shift, the left handle to the far left would make 300 samples: MaxLength 250 keeps the
    // right end and cuts the length.
    f.M->SetLengthLimits(32, 250);
    const int end = f.EndOf();
    left->MoveTo(QPoint(-10000, left->y()), true);
    EXPECT_EQ(f.M->MarkLength, 250);
    EXPECT_NEAR(f.EndOf(), end, 1);

    f.M->SetMark(1000, 100, 200);
    f.Paint();
    // Up against the right handle: MinLength.
    left->MoveTo(QPoint(right->x() - 1, left->y()), true);
    EXPECT_EQ(f.M->MarkLength, 32);
    EXPECT_NEAR(f.EndOf(), end, 1);

    f.M->SetMark(1000, 100, 200);
    f.Paint();
    // The right handle with Shift changes the length without limits of its own.
    right->MoveTo(QPoint(right->x() + 100, right->y()), true);
    EXPECT_NEAR(f.M->MarkStart, 100, 1);
    EXPECT_GT(f.M->MarkLength, 300);
}

TEST_F(MarkerTest, HandlesGoWithTheMarker)
{
    QWidget host;
    QPointer<TMoveControl> handle;
    {
        auto *d = new TMemoryMarkerWave(&host);
        handle = d->Marker->LeftHandle();
        ASSERT_FALSE(handle.isNull());
        EXPECT_EQ(handle->parentWidget(), &host);
        EXPECT_FALSE(d->Marker->Visible());
        EXPECT_FALSE(handle->isEnabled());
        // Another parent: the handles move along.
        QWidget other;
        d->setParent(&other);
        EXPECT_EQ(handle->parentWidget(), &other);
        delete d;
    }
    EXPECT_TRUE(handle.isNull());
}

// A resize moves only the boundary the user holds; the other stays on its sample, wherever the
// pixel columns fall between samples (1000 samples on about 650 columns).
TEST_F(MarkerTest, ResizingKeepsTheOtherBoundaryExactly)
{
    TMarkerFixture f;
    TMoveControl *left = f.M->LeftHandle(), *right = f.M->RightHandle();
    f.M->SetLengthLimits(32, 600);
    for (int start = 90; start < 130; ++start) {
        SCOPED_TRACE(start);
        f.M->SetMark(1000, start, 200);
        f.Paint();
        right->MoveTo(QPoint(right->x() + 37, right->y()), true);
        EXPECT_EQ(f.M->MarkStart, start);
        EXPECT_GT(f.M->MarkLength, 200);

        f.M->SetMark(1000, start, 200);
        f.Paint();
        left->MoveTo(QPoint(left->x() - 23, left->y()), true);
        EXPECT_EQ(f.EndOf(), start + 200);
        EXPECT_LT(f.M->MarkStart, start);
    }
}

// Where a boundary of the mark lies outside the displayed samples, its handle is not put over
// the axis labels or the margin: handles only ever sit on the plot.
TEST_F(MarkerTest, HandlesStayOnThePlot)
{
    TMarkerFixture f;
    f.D->SetRange(300, 400); // samples 300 ... 699 shown
    f.D->Recalculate();
    const struct {
        int start, length;
        bool leftShown, rightShown;
    } cases[] = {
        {100, 150, false, false}, {250, 200, false, true}, {400, 200, true, true}, {600, 300, true, false}, {0, 1000, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
        f.M->SetMark(1000, c.start, c.length);
        f.Paint();
        for (const auto &[handle, shown] : {std::pair{f.M->LeftHandle(), c.leftShown}, std::pair{f.M->RightHandle(), c.rightShown}}) {
            EXPECT_EQ(handle->isVisible(), shown);
            if (!shown)
                continue;
            const int centre = f.D->mapFrom(&f.Host, handle->geometry().center()).x();
            EXPECT_GE(centre, f.D->PlotRect.Left);
            EXPECT_LE(centre, f.D->PlotRect.Right);
        }
    }
    // Back on the whole set, both come back.
    f.D->SetRange(0, 1000);
    f.D->Recalculate();
    f.M->SetMark(1000, 100, 200);
    f.Paint();
    EXPECT_TRUE(f.M->LeftHandle()->isVisible());
    EXPECT_TRUE(f.M->RightHandle()->isVisible());
}

// Rates of 0 or 1 and marks or limits at the ends of the 32-bit range (a broken header) paint
// and move without leaving the pixel range; the sanitizer build checks the arithmetic.
TEST_F(MarkerTest, ExtremeValuesStayInRange)
{
    constexpr int32_t Max = std::numeric_limits<int32_t>::max(), Min = std::numeric_limits<int32_t>::min();
    const struct {
        int32_t rate, limit, start, length;
    } cases[] = {
        {1, 1000, 100, 200},     {0, 1000, 100, 200},       {1, Min, Max - 5, 100},  {1000000, Min, 100, Max},
        {1000000, Max, Min, Max}, {1, Max, Min + 10, 1000}, {0, Min, Min, Min},      {1000000, 1000, Max, Max},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.limit) + ", " + std::to_string(c.start) + "+" +
                     std::to_string(c.length));
        TMarkerFixture f;
        f.D->Rate = c.rate;
        f.D->Recalculate();
        f.M->SetMark(c.limit, c.start, c.length);
        f.Paint();
        for (TMoveControl *handle : {f.M->LeftHandle(), f.M->RightHandle()}) {
            if (!handle->isVisible())
                continue;
            const int centre = f.D->mapFrom(&f.Host, handle->geometry().center()).x();
            EXPECT_GE(centre, f.D->PlotRect.Left);
            EXPECT_LE(centre, f.D->PlotRect.Right);
        }
        // Moves and resizes from here keep start and length within 32 bits and the start at 0
        // or later.
        for (const bool shift : {false, true}) {
            f.M->SetMark(c.limit, c.start, c.length);
            f.M->HandleMoved(f.M->LeftHandle(), shift);
            f.M->SetMark(c.limit, c.start, c.length);
            f.M->HandleMoved(f.M->RightHandle(), shift);
            if (!shift) {
                EXPECT_GE(f.M->MarkStart, 0);
            }
        }
    }
}

} // namespace

// A window of 256 samples on a set of 1,000,000 is a fraction of a pixel wide: the handles stand
// apart anyway, each still moves the window from where it stands, and near the plot's edge they
// stay inside it.
TEST_F(MarkerTest, HandlesOfANarrowWindowStandApart)
{
    TMarkerFixture f;
    TMoveControl *left = f.M->LeftHandle(), *right = f.M->RightHandle();
    f.D->Samples.assign(1000000, 0.0f);
    f.D->SetDisplayType(dtSignal); // the longest range follows the new length
    f.D->SetRange(0, 1000000);
    ASSERT_EQ(f.D->DisplayRange, 1000000);
    f.M->SetLengthLimits(8, 4096);
    for (const int32_t start : {500000, 0, 1000000 - 256}) {
        SCOPED_TRACE(start);
        f.M->SetMark(1000000, start, 256);
        f.D->Recalculate();
        f.Paint();
        ASSERT_TRUE(left->isVisible());
        ASSERT_TRUE(right->isVisible());
        EXPECT_GE(right->x(), left->x() + left->width() + 2); // never overlapping, a gap between
        // Each handle dragged by one pixel moves the window by about one pixel's worth of samples,
        // not by the distance the handles were set apart.
        const double perPixel = 1000000.0 / f.D->PlotRect.Width();
        right->MoveTo(QPoint(right->x() - 1, right->y()));
        EXPECT_NEAR(f.M->MarkStart, std::max(0.0, start - perPixel), 2 * perPixel);
        EXPECT_EQ(f.M->MarkLength, 256);
    }
}


