#include "diagram/basctrl.h"
#include "diagram/leglabel.h"
#include "diagram/tests/guiapp.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

namespace {

class LabelLegendTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

TEST_F(LabelLegendTest, TopFieldsSizeToOneLineOrHalfTheParent)
{
    TFocusControl parent;
    parent.resize(400, 300);
    auto *f = new TLabelLegend(&parent);
    f->SetAlign(alTop);
    parent.Realign();
    f->SetCaption("");
    EXPECT_EQ(f->height(), f->LineHeight()); // empty caption: one text line

    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "word ";
    f->SetCaption(many);
    EXPECT_EQ(f->height(), 150); // capped at the parent's height div 2

    // One measured line is the text's own height, no more than a text line.
    f->SetCaption("short");
    EXPECT_LE(f->height(), f->LineHeight());
    EXPECT_GT(f->height(), f->LineHeight() / 2);
}

TEST_F(LabelLegendTest, FrameMarginsAndTurnedFields)
{
    TFocusControl parent;
    parent.resize(400, 300);
    auto *f = new TLabelLegend(&parent);
    f->SetAutoSize(false);
    f->resize(390, 40); // wide enough for one line
    f->SetCaption("Hello & welcome");
    f->SetAutoSize(true);
    const int C = f->CharWidth();
    const int withFrame = f->width();
    f->SetFrameLeftChars(0);
    f->SetFrameRightChars(0);
    // The default frame is one average character on each side, nothing at top and bottom.
    EXPECT_EQ(withFrame - f->width(), 2 * C);
    EXPECT_LE(f->height(), f->LineHeight());

    // The left header of a container: a quarter character plus one turned line.
    auto *left = new TLabelLegend(&parent);
    left->SetAlign(alLeft);
    left->SetOrientation(toRot_90);
    left->SetFrameLeftChars(0.25f);
    left->SetFrameRightChars(0);
    left->SetCaption("Amplitude [mV]");
    EXPECT_EQ(left->width(), RoundEven(0.25 * left->CharWidth()) + left->LineHeight());
}

// Dark pixels of a field painted alone into a white 96 dpi image.
int DarkPixels(TLabelLegend &F, QSize Size, QRect *Box = nullptr)
{
    QImage img(Size, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        TTargetInfo t(tkBitmap, 96, &p);
        t.Rect = {0, 0, Size.width(), Size.height()};
        F.BeginTarget(&t);
        F.PaintTo(t.Rect);
        F.EndTarget();
    }
    int n = 0;
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                ++n;
                box |= QRect(x, y, 1, 1);
            }
    if (Box)
        *Box = box;
    return n;
}

TEST_F(LabelLegendTest, OrientationsDrawWhereExpected)
{
    TLabelLegend f;
    f.SetAutoSize(false);
    f.resize(60, 200);
    f.SetCaption("&&");
    f.SetOrientation(toRot_180);
    EXPECT_EQ(DarkPixels(f, {60, 200}), 0); // accepted, but nothing is drawn

    f.SetCaption("Amplitude");
    f.SetAlignment(taCenter);
    QRect up, down, flat;
    f.SetOrientation(toRot_90);
    ASSERT_GT(DarkPixels(f, {60, 200}, &up), 0);
    f.SetOrientation(toRot_270);
    ASSERT_GT(DarkPixels(f, {60, 200}, &down), 0);
    // Turned text is one line: taller than wide, within one line height of the left inset.
    EXPECT_GT(up.height(), up.width() * 2);
    EXPECT_GT(down.height(), down.width() * 2);
    EXPECT_LE(up.right(), f.CharWidth() + f.LineHeight());
    EXPECT_NEAR(up.center().y(), 100, 3);
    EXPECT_NEAR(down.center().y(), 100, 3);

    // An ampersand is shown, not taken as an accelerator mark.
    f.SetOrientation(toRot_0);
    f.SetCaption("&");
    EXPECT_GT(DarkPixels(f, {60, 200}, &flat), 0);
}

} // namespace
