// The toolbar and the fixed-scale slider, driven through their controls by object name.
#include "trdisplay/btntmspd.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trglyphs.h"
#include "fakediagram.h"
#include "guiapp.h"
#include "testing/waits.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Exercises the toolbar, its repeating button, the fixed-scale slider and the drawn icons without
// a real diagram. A fake diagram holds set, offset, range and scale in plain fields: the tests
// fill them, bind the fake to a panel, operate the child controls and read the same fields back.
// Controls are looked up by object name, so these names are part of what is tested; a name that is
// not found is reported and gives null. Writing a field of the fake does not notify the panel, so
// a test that changes one after binding calls the panel's update method before it looks at the
// controls.
template <class T> T *Child(QWidget &parent, const char *name)
{
    T *child = parent.findChild<T *>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The application must exist before the first widget member is built.
struct TAppFirst {
    // Base classes are built before the members of a derived class, so inheriting from this puts
    // the application ahead of the QWidget member.
    TAppFirst() { GuiApp(); }
};

// Fill the fields of Diagram first and call Bind afterwards, since binding brings the controls
// into line with them. Window is declared after Diagram and owns the panel, so the panel is
// destroyed while the diagram it points to still exists.
struct TPanelFixture : TAppFirst {
    TFakeDiagram Diagram;
    QWidget Window;
    TTRDiaControlPanel *Panel;
    int Changes = 0;
    int SetChanges = 0;

    TPanelFixture()
    {
        Window.resize(700, 200);
        Panel = new TTRDiaControlPanel(&Window);
        Panel->setGeometry(0, 0, 700, 30);
        Window.show();
        Panel->OnChange = [this] {
            ++Changes;
            // The handler brings the scroll bar into line after each change of the region, as the
            // owner of the panel is expected to do.
            Panel->UpdateScroll();
        };
        Panel->OnSetChanged = [this] { ++SetChanges; };
    }
    void Bind() { Panel->SetDiagram(&Diagram); }
    bool Enabled(const char *name) { return Child<QWidget>(*Panel, name)->isEnabled(); }
    // isHidden() tells whether the control itself was hidden, whereas isVisible() would also
    // depend on its parents being on screen.
    bool Shown(const char *name) { return !Child<QWidget>(*Panel, name)->isHidden(); }
    void Click(const char *name) { QTest::mouseClick(Child<QWidget>(*Panel, name), Qt::LeftButton); }
};

class THelpParent : public TFocusControl {
public:
    // Counts the help requests that the panel passes up from its controls.
    bool HelpRequested() override
    {
        ++Asked;
        return true;
    }
    int Asked = 0;
};
} // namespace

TEST(ControlPanel, WholeSetHidesTheScrollBarAndDisablesZoomOut)
{
    TPanelFixture f;
    f.Diagram.Range = 2048;
    f.Diagram.FMaxRange = 2048;
    f.Bind();
    EXPECT_FALSE(f.Shown("SbRange"));
    EXPECT_FALSE(f.Enabled("BtnZoomOut"));
    EXPECT_TRUE(f.Enabled("BtnZoomIn"));
    EXPECT_TRUE(f.Enabled("CobMode"));
}

// Zooming in halves the range around its centre, here 1000 + 50 = 1050. The first click gives
// range 50 from 1050 - 25 = 1025. The second would give 25, is raised to the minimum of 32 and
// starts at 1050 - 16 = 1034, where the button goes off.
TEST(ControlPanel, ZoomInKeepsTheCentreDownToTheMinimumRange)
{
    TPanelFixture f;
    f.Diagram.Offset = 1000;
    f.Diagram.Range = 100;
    f.Diagram.FMinRange = 32;
    f.Bind();
    f.Click("BtnZoomIn");
    EXPECT_EQ(f.Diagram.Range, 50);
    EXPECT_EQ(f.Diagram.Offset, 1025);
    f.Click("BtnZoomIn");
    EXPECT_EQ(f.Diagram.Range, 32);
    EXPECT_EQ(f.Diagram.Offset, 1034);
    EXPECT_FALSE(f.Enabled("BtnZoomIn"));
    EXPECT_EQ(f.Diagram.ZoomHistoryCleared, 2);
    EXPECT_EQ(f.Changes, 2);
    // The scroll bar follows the region.
    auto *bar = Child<QScrollBar>(*f.Panel, "SbRange");
    EXPECT_EQ(bar->value(), 1034);
    EXPECT_EQ(bar->pageStep(), 32);
    EXPECT_EQ(bar->maximum(), 2048 - 32);
}

// Doubling 100 samples around the centre 1950 would start at 1850 and end at 2050. The set ends at
// 2048, so the region is moved back to 1848 and keeps its full range of 200.
TEST(ControlPanel, ZoomOutAtTheEndIsPulledBackIntoTheSet)
{
    TPanelFixture f;
    f.Diagram.Offset = 1900;
    f.Diagram.Range = 100;
    f.Bind();
    f.Click("BtnZoomOut");
    EXPECT_EQ(f.Diagram.Range, 200);
    EXPECT_EQ(f.Diagram.Offset, 1848);
}

// The bar's page step equals the range, which sizes the handle, yet a page click moves by 10 and
// an arrow click by 1: 500, 510, 500, 499. With the jump to the end these are the four changes
// counted.
TEST(ControlPanel, ScrollBarMovesTheRegionAndPageClicksMoveByTheLargeChange)
{
    TPanelFixture f;
    f.Diagram.Offset = 500;
    f.Diagram.Range = 200;
    f.Bind();
    auto *bar = Child<QScrollBar>(*f.Panel, "SbRange");
    EXPECT_TRUE(f.Shown("SbRange"));
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(f.Changes, 0); // setting the bar from the diagram is no user scroll
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(f.Diagram.Offset, 510);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(f.Diagram.Offset, 499);
    bar->setValue(bar->maximum());
    EXPECT_EQ(f.Diagram.Offset, 2048 - 200);
    EXPECT_EQ(f.Changes, 4);
}

TEST(ControlPanel, SetButtonsFollowTheEndsAndNavigation)
{
    TPanelFixture f;
    f.Diagram.Set = 1;
    f.Diagram.Sets = 3;
    f.Bind();
    EXPECT_FALSE(f.Enabled("BtnPrevSet"));
    EXPECT_TRUE(f.Enabled("BtnNextSet"));
    f.Click("BtnNextSet");
    f.Click("BtnNextSet");
    EXPECT_EQ(f.Diagram.Set, 3);
    EXPECT_EQ(f.SetChanges, 2);
    EXPECT_FALSE(f.Enabled("BtnNextSet"));
    // Called directly because the button is disabled here; the action has to check for the last
    // set itself.
    f.Panel->NextSetAction(); // the menu's action at the end changes nothing
    EXPECT_EQ(f.Diagram.Set, 3);
    EXPECT_EQ(f.SetChanges, 2);
    EXPECT_TRUE(f.Enabled("BtnPrevSet"));

    // Taken before the set buttons vanish. They are squares as high as the list, so the list moves
    // left by two heights and a gap of 4 pixels.
    const int listLeft = Child<QWidget>(*f.Panel, "CobMode")->x();
    f.Panel->SetNavigation(false);
    EXPECT_FALSE(f.Shown("BtnPrevSet"));
    EXPECT_FALSE(f.Shown("BtnNextSet"));
    // Set 3 does have a predecessor; with navigation off the answer is no regardless.
    EXPECT_FALSE(f.Panel->CanGoPrevious());
    const int h = Child<QWidget>(*f.Panel, "CobMode")->height();
    EXPECT_EQ(Child<QWidget>(*f.Panel, "CobMode")->x(), listLeft - 2 * h - 4);
}

TEST(ControlPanel, PlayButtonOnlyWhenOfferedAndTheListMovesByOneButton)
{
    TPanelFixture f;
    f.Bind();
    auto *list = Child<QWidget>(*f.Panel, "CobMode");
    EXPECT_FALSE(f.Shown("BtnPlay"));
    const int withoutPlay = list->x();
    f.Panel->SetPlayVisible(true);
    EXPECT_TRUE(f.Shown("BtnPlay"));
    EXPECT_EQ(list->x(), withoutPlay + list->height());
    f.Click("BtnPlay");
    EXPECT_EQ(f.Diagram.Played, 1);
    // Layout: panel as high as the list plus 4, square buttons, the scroll bar to 3 px before
    // the right edge.
    EXPECT_EQ(f.Panel->height(), list->height() + 4);
    auto *play = Child<QWidget>(*f.Panel, "BtnPlay");
    EXPECT_EQ(play->width(), list->height());
    EXPECT_EQ(play->height(), list->height());
    // A range below the whole set is needed for the scroll bar to appear and get its place.
    f.Diagram.Range = 100;
    f.Panel->UpdateButtons();
    auto *bar = Child<QWidget>(*f.Panel, "SbRange");
    // right() is the last pixel inside the bar, so one is added to compare it with the panel's
    // width.
    EXPECT_EQ(bar->geometry().right() + 1, f.Panel->width() - 3);
    f.Panel->resize(900, f.Panel->height());
    EXPECT_EQ(bar->geometry().right() + 1, 900 - 3);
}

TEST(ControlPanel, ModeListSwitchesTheDisplayAndTurnsAutoScaleOn)
{
    TPanelFixture f;
    // Off at the start, so the check below shows that choosing a mode switched it on.
    f.Diagram.FAutoScale = false;
    f.Bind();
    auto *list = Child<QComboBox>(*f.Panel, "CobMode");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "Sampled Signal");
    EXPECT_EQ(list->itemText(1), "Lin. Freq. Spect.");
    EXPECT_EQ(list->itemText(2), "Log. Freq. Spect. [dB]");
    EXPECT_EQ(list->toolTip(), "Display mode");
    list->setFocus();
    // Keys act like a user's choice, moving from entry 0 to entry 2, in contrast to SetModeIndex
    // further down.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(f.Diagram.Type, 2);
    EXPECT_EQ(f.Panel->ModeIndex(), 2);
    EXPECT_TRUE(f.Diagram.FAutoScale);
    EXPECT_GE(f.Diagram.ZoomHistoryCleared, 1);
    // Setting the index from outside selects without acting.
    f.Diagram.Type = 0;
    f.Panel->SetModeIndex(1);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(f.Diagram.Type, 0);
}

TEST(ControlPanel, NothingWorksWithoutSamples)
{
    TPanelFixture f;
    f.Diagram.FHasSamples = false;
    f.Diagram.Range = 100;
    // The play button is offered, so its disabled state below comes from the missing samples.
    f.Panel->SetPlayVisible(true);
    f.Bind();
    for (const char *name : {"BtnPrevSet", "BtnNextSet", "BtnZoomIn", "BtnZoomOut", "BtnPlay", "CobMode"})
        EXPECT_FALSE(f.Enabled(name)) << name;
    EXPECT_FALSE(f.Shown("SbRange"));
    f.Panel->NextSetAction();
    EXPECT_EQ(f.Diagram.Set, 1);
    // Suppressed counts as no data too.
    f.Diagram.FHasSamples = true;
    f.Diagram.FSuppressed = true;
    f.Panel->UpdateButtons();
    EXPECT_FALSE(f.Enabled("BtnZoomIn"));
}

TEST(ControlPanel, HintsAndHelp)
{
    GuiApp();
    THelpParent parent;
    auto *panel = new TTRDiaControlPanel(&parent);
    const std::pair<const char *, const char *> hints[] = {
        {"BtnPrevSet", "Prev Set"}, {"BtnNextSet", "Next Set"}, {"BtnZoomIn", "Zoom In"},
        {"BtnZoomOut", "Zoom Out"}, {"BtnPlay", "Play wave over sound card"}};
    for (const auto &[name, hint] : hints)
        EXPECT_EQ(Child<QWidget>(*panel, name)->toolTip(), hint);
    // F1 on a child control reaches the parent's help handler; with Shift held the key is not
    // taken as a request for help and the count stays at 2.
    QTest::keyClick(Child<QWidget>(*panel, "CobMode"), Qt::Key_F1);
    QTest::keyClick(Child<QWidget>(*panel, "SbRange"), Qt::Key_F1);
    EXPECT_EQ(parent.Asked, 2);
    QTest::keyClick(Child<QWidget>(*panel, "CobMode"), Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(parent.Asked, 2);
}

// Pressing starts the timer without a click, each expiry clicks once and the release adds the
// ordinary click of a button: 0 + 2 + 1 = 3.
TEST(TimerSpeedButton, RepeatsAfter400ThenEvery100AndOnceMoreOnRelease)
{
    GuiApp();
    TTimerSpeedButton button;
    button.SetTimeBtnState(tbAllowTimer);
    button.resize(24, 24);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&button, Qt::LeftButton);
    ASSERT_NE(button.RepeatTimer(), nullptr);
    EXPECT_TRUE(button.RepeatTimer()->isActive());
    EXPECT_EQ(button.RepeatTimer()->interval(), 400);
    EXPECT_EQ(clicks, 0);
    // Called by hand, so the change from 400 to 100 ms is tested without waiting.
    button.TimerExpired();
    EXPECT_EQ(button.RepeatTimer()->interval(), 100);
    button.TimerExpired();
    EXPECT_EQ(clicks, 2);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 3);
    EXPECT_FALSE(button.RepeatTimer()->isActive());

    // Held for real: the timer clicks on its own (the first repeat after 400 ms), and the release
    // adds one more.
    clicks = 0;
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks >= 1; }, testwait::HangBoundMs()));
    QTest::mouseRelease(&button, Qt::LeftButton);
    // A lower bound, since a slow machine may fit in more repeats before the release.
    EXPECT_GE(clicks, 2);

    // Without tbAllowTimer it is a plain button.
    TTimerSpeedButton plain;
    plain.resize(24, 24);
    QTest::mousePress(&plain, Qt::LeftButton);
    // The timer is not even created when repeating was not allowed.
    EXPECT_EQ(plain.RepeatTimer(), nullptr);
    QTest::mouseRelease(&plain, Qt::LeftButton);
}

// The slider works on 100 times the square root of the scale, which gives small scales a finer
// resolution: 110 becomes 1049 and 0.02 becomes 14. It runs upside down, position = maximum +
// minimum - root, so the top end is the largest scale.
TEST(FixScalePanel, SliderRunsOverTheRootsOfTheLimits)
{
    GuiApp();
    TFakeDiagram diagram;
    QWidget window;
    auto *panel = new TTRDiaFixScalePanel(&window);
    panel->resize(panel->width(), 300);
    window.show();
    auto *slider = Child<QScrollBar>(*panel, "SbScale");
    EXPECT_EQ(slider->minimum(), 14);
    EXPECT_EQ(slider->maximum(), 1049);
    EXPECT_EQ(panel->width(), slider->width() + 4);
    EXPECT_EQ(slider->height(), 296);
    panel->SetDiagram(&diagram);
    int changes = 0;
    panel->OnChange = [&] { ++changes; };

    // With auto scale on the slider leaves the scale alone.
    slider->setValue(slider->minimum());
    EXPECT_EQ(diagram.FFixedScale, 0.0f);
    diagram.FAutoScale = false;
    // A slider signals just real changes of its value, so it is moved off the minimum first to
    // make the return there count.
    slider->setValue(slider->minimum() + 1);
    slider->setValue(slider->minimum()); // the top: the largest scale
    // The root is rounded to a whole number, so 1049 squared over 10000 gives 110.04, hence the
    // tolerance.
    EXPECT_NEAR(diagram.FFixedScale, 110.0, 0.05);
    slider->setValue(slider->maximum());
    EXPECT_NEAR(diagram.FFixedScale, 0.02, 0.001);
    EXPECT_EQ(changes, 3);

    diagram.FFixedScale = 25.0f; // root 500
    // Moves the slider to 1049 + 14 - 500 = 563 without reporting a change or writing the scale
    // back.
    panel->UpdatePosition();
    EXPECT_EQ(slider->value(), 1049 + 14 - 500);
    EXPECT_EQ(diagram.FFixedScale, 25.0f);
    EXPECT_EQ(changes, 3);

    // Limits the slider cannot take leave the old ones.
    panel->SetScaleLimits(0.01f, 1.0f);
    EXPECT_EQ(slider->minimum(), 14);
    EXPECT_EQ(slider->maximum(), 1049);
    // Limits of 1100 and 0.001 have the roots 3316.6 and 3.16, rounded to 3317 and 3.
    panel->SetScaleLimits(1000.0f * 1.1f, 1000.0f * 0.000001f);
    EXPECT_EQ(slider->minimum(), 3); // root of 10
    EXPECT_EQ(slider->maximum(), 3317);
}

TEST(Glyphs, DrawnAtThePixelSizeOfTheScreen)
{
    GuiApp();
    for (const char *name : {"bmpglPrevSet", "bmpglNextSet", "bmpglZoomIn", "bmpglZoomOut", "bmpglPlayWave",
                             "resbmptrPrev256", "resbmptrNext256", "resbmptrZoomIn256",
                             "resbmptrZoomOut256", "resbmpTRSampleMarks"}) {
        const QIcon icon = TRGlyph(name);
        ASSERT_FALSE(icon.isNull()) << name;
        // 16 logical pixels at a ratio of 2 must be drawn as 32 real ones and not scaled up from
        // 16.
        const QPixmap doubled = icon.pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(doubled.size(), QSize(32, 32)) << name;
        EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
        const QImage normal = icon.pixmap(QSize(16, 16), 1.0).toImage();
        const QImage disabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage();
        EXPECT_NE(normal, disabled) << name;
        // Something is drawn and something is left transparent.
        int opaque = 0;
        // Counts the pixels that are more than half opaque among 1024. The bounds of 40 and 924
        // catch an empty drawing as well as a filled square.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                opaque += qAlpha(doubled.toImage().pixel(x, y)) > 128;
        EXPECT_GT(opaque, 40) << name;
        EXPECT_LT(opaque, 32 * 32 - 100) << name;
    }
    EXPECT_TRUE(TRGlyph("nonsense").isNull());
}
