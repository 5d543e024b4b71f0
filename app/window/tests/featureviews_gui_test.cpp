// The views of the "Features" window besides the feature over time: distribution with the
// b-value, correlation, cumulative curves and the b-value over time, checked against counts made
// by hand, the pixels of the drawn diagram, and a file that grows while they show it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <random>

#include "app/featurefile.h"
#include "app/featureset.h"
#include "app/featureviews.h"
#include "app/window/featureplotdiagram.h"
#include "app/window/featureplotwindow.h"
#include "app/window/featureviewdiagram.h"
#include "app/window/tests/windowtestsupport.h"
#include "diagram/diacntn.h"

namespace {
// Records of amplitude, energy, duration and counts.
const uint8_t Codes[] = {FeatureCodePeakAmplitude, FeatureCodeEnergy, FeatureCodeDuration, FeatureCodeCounts};

TFeatureRecord Hit(int channel, double seconds, int index, float amplitude, float energy, float duration, float counts)
{
    TFeatureRecord r;
    r.Channel = uint8_t(channel);
    r.Time = std::llround(seconds * 10000000.0);
    r.TRIndex = index;
    r.FeatureCount = 4;
    r.Features[0] = amplitude;
    r.Features[1] = energy;
    r.Features[2] = duration;
    r.Features[3] = counts;
    return r;
}

// Hits of channels 1 ... 3, 0.01 s apart, amplitudes from 40 dB on with a b-value of 1.
std::vector<TFeatureRecord> Hits(int count, unsigned seed = 3)
{
    std::mt19937_64 random(seed);
    std::exponential_distribution<double> excess(std::log(10.0) / 20.0);
    std::vector<TFeatureRecord> hits;
    for (int i = 0; i < count; ++i) {
        const float a = float(40.0 + excess(random));
        hits.push_back(Hit(1 + i % 3, 0.01 * i, i + 1, a, std::pow(10.0f, a / 20.0f), 10.0f * float(1 + i % 50),
                           float(1 + i % 7)));
    }
    return hits;
}

class FeatureViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid());
        UsePrivateFolders(Root);
        Trf = Root.filePath("views.trf").toStdString();
    }
    void Write(const std::vector<TFeatureRecord> &records)
    {
        File = std::make_unique<TFeatureFile>(Trf);
        ASSERT_TRUE(File->CreateFile(MakeFeatureFileLayout(Codes)));
        Append(records);
    }
    void Append(const std::vector<TFeatureRecord> &records)
    {
        for (const TFeatureRecord &r : records)
            ASSERT_TRUE(File->AppendRecord(EncodeFeatureRecord(r)));
        // The header counts them, as a run's does at its progress tick.
        ASSERT_TRUE(File->WriteHeader());
    }
    TfmFeaturePlot &Show()
    {
        Plot = std::make_unique<TfmFeaturePlot>(Trf, 0);
        Plot->resize(1000, 700);
        Plot->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Plot.get(), testwait::HangBoundMs()));
        return *Plot;
    }
    // Ticks until nothing is left to read.
    void Settle()
    {
        do
            Plot->Tick();
        while (Plot->Busy());
        QApplication::processEvents();
    }

    QTemporaryDir Root;
    std::string Trf;
    std::unique_ptr<TFeatureFile> File;
    std::unique_ptr<TfmFeaturePlot> Plot;
};

// Whether a pixel within two of (x, y) has about the colour c.
bool ColourNear(const QImage &image, int x, int y, QColor c)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            if (!image.valid(x + dx, y + dy))
                continue;
            const QColor p = image.pixelColor(x + dx, y + dy);
            if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40)
                return true;
        }
    return false;
}
} // namespace

TEST_F(FeatureViewsTest, DistributionCountsTheHitsAndDrawsTheFittedBValue)
{
    const std::vector<TFeatureRecord> hits = Hits(3000);
    Write(hits);
    TfmFeaturePlot &plot = Show();
    TFeatureViewOptions options;
    options.View = TFeatureView::Distribution;
    options.Feature = FeatureCodePeakAmplitude;
    options.BFromdB = 45;
    plot.SetView(0, options);
    Settle();
    auto *view = dynamic_cast<TDistributionDiagram *>(plot.ViewDiagram(0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(plot.Container(0)->Diagram(), view);

    // The 1 dB bins against a count by hand.
    std::map<int, int64_t> byHand;
    std::vector<float> amplitudes;
    for (const TFeatureRecord &r : hits) {
        ++byHand[int(std::floor(r.Features[0]))];
        amplitudes.push_back(r.Features[0]);
    }
    const std::vector<int64_t> counts = view->Histogram().Counts();
    for (const auto &[dB, n] : byHand)
        EXPECT_EQ(counts[size_t(view->Histogram().BinOf(dB))], n) << dB << " dB";
    // The b-value of the hits from 45 dB, within its error of the law drawn from.
    const std::optional<TBValueFit> fit = view->Fit();
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->B, BValueOf(amplitudes, 45)->B);
    EXPECT_NEAR(fit->B, 1.0, 2 * fit->StandardError);
    EXPECT_NE(view->Summary().find("b = "), std::string::npos);

    // The fitted line starts at the hits at or above 45 dB and is drawn there in red.
    double a0 = 0, n0 = 0, a1 = 0, n1 = 0;
    ASSERT_TRUE(view->FitLine(a0, n0, a1, n1));
    int64_t atOrAbove = 0;
    for (const float a : amplitudes)
        atOrAbove += a >= 45.0f;
    EXPECT_EQ(n0, double(atOrAbove));
    const QImage image = view->grab().toImage();
    const TPoint start = view->ValueToPoint(float(a0), float(n0));
    const TPoint end = view->ValueToPoint(float(a1), float(n1));
    EXPECT_TRUE(ColourNear(image, start.x, start.y, QColor(220, 30, 30)));
    EXPECT_TRUE(ColourNear(image, end.x, end.y, QColor(220, 30, 30)));

    // The channel filter leaves channel 2's hits alone.
    ASSERT_TRUE(plot.SetChannelFilter("2"));
    EXPECT_EQ(view->Fit()->Hits, [&] {
        int64_t n = 0;
        for (const TFeatureRecord &r : hits)
            n += r.Channel == 2 && r.Features[0] >= 45.0f;
        return n;
    }());
    // A text that names no channel changes nothing and says why.
    EXPECT_FALSE(plot.SetChannelFilter("0-3"));
    EXPECT_TRUE(plot.StatusText().contains("Channels:")) << plot.StatusText().toStdString();
}

TEST_F(FeatureViewsTest, CorrelationFoldsEveryShownRecordOnLogarithmicAxes)
{
    std::vector<TFeatureRecord> hits = Hits(900);
    hits.push_back(Hit(1, 9.5, 901, 50.0f, 0.0f, 10.0f, 1.0f)); // energy 0: no place on a log axis
    Write(hits);
    TfmFeaturePlot &plot = Show();
    TFeatureViewOptions options;
    options.View = TFeatureView::Correlation;
    options.Feature = FeatureCodeEnergy;
    options.Against = FeatureCodePeakAmplitude;
    plot.SetView(1, options);
    Settle();
    auto *view = dynamic_cast<TCorrelationDiagram *>(plot.ViewDiagram(1));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->MainAxis->YLog);
    EXPECT_FALSE(view->MainAxis->XLog);
    const auto sum = [&] {
        view->grab(); // a paint folds the records
        int64_t n = 0;
        for (const uint32_t c : view->CellCounts())
            n += c;
        return n;
    };
    EXPECT_EQ(sum(), 900);
    plot.SetChannelFilter("1,3");
    EXPECT_EQ(sum(), 600);
    EXPECT_EQ(plot.Container(1)->HeaderLeft()->Caption(), "Energy [aJ]");
    // The upper diagram still shows the feature over time.
    EXPECT_EQ(plot.ViewDiagram(0), nullptr);
    EXPECT_EQ(plot.Container(0)->Diagram(), plot.Diagram(0));
}

TEST_F(FeatureViewsTest, CumulativeAndBValueFollowAGrowingFileAndItsRestart)
{
    const std::vector<TFeatureRecord> hits = Hits(1200);
    Write({hits.begin(), hits.begin() + 500});
    TfmFeaturePlot &plot = Show();
    TFeatureViewOptions cumulative;
    cumulative.View = TFeatureView::Cumulative;
    cumulative.Quantity = TCumulativeSeries::Counts;
    plot.SetView(0, cumulative);
    TFeatureViewOptions sliding;
    sliding.View = TFeatureView::BValueOverTime;
    sliding.BHits = 100;
    plot.SetView(1, sliding);
    Settle();
    auto *curves = dynamic_cast<TCumulativeDiagram *>(plot.ViewDiagram(0));
    auto *bvalue = dynamic_cast<TBValueTimeDiagram *>(plot.ViewDiagram(1));
    ASSERT_NE(curves, nullptr);
    ASSERT_NE(bvalue, nullptr);
    const auto countsOf = [&](size_t n) {
        double total = 0;
        for (size_t i = 0; i < n; ++i)
            total += hits[i].Features[3];
        return total;
    };
    const auto all = [](int) { return true; };
    EXPECT_DOUBLE_EQ(curves->Series().Curve(TCumulativeSeries::Counts, all).back(), countsOf(500));
    EXPECT_EQ(bvalue->Series().Points().size(), size_t(1 + (500 - 100) / 5));

    // The run writes on: the views take the new records at the next ticks.
    Append({hits.begin() + 500, hits.end()});
    EXPECT_TRUE(WaitUntil([&] {
        plot.Tick();
        return curves->Taken() == 1200;
    }));
    EXPECT_DOUBLE_EQ(curves->Series().Curve(TCumulativeSeries::Counts, all).back(), countsOf(1200));
    EXPECT_DOUBLE_EQ(curves->Series().Total(TCumulativeSeries::Hits), 1200);
    EXPECT_EQ(bvalue->Series().Points().size(), size_t(1 + (1200 - 100) / 5));

    // The run starts over: the views start over with it.
    Write({hits.begin(), hits.begin() + 40});
    EXPECT_TRUE(WaitUntil([&] {
        plot.Tick();
        return curves->Series().Total(TCumulativeSeries::Hits) == 40;
    }));
    EXPECT_TRUE(bvalue->Series().Points().empty());

    // Back to the feature over time: the slot's own diagram returns.
    TFeatureViewOptions overTime;
    overTime.Feature = FeatureCodePeakAmplitude;
    plot.SetView(0, overTime);
    EXPECT_EQ(plot.ViewDiagram(0), nullptr);
    EXPECT_EQ(plot.Container(0)->Diagram(), plot.Diagram(0));
    EXPECT_EQ(plot.Follower().PlottedCode(0), FeatureCodePeakAmplitude);
}

TEST_F(FeatureViewsTest, ChannelListsAndViewOptionsAreCheckedBeforeUse)
{
    struct TCase {
        const char *Text;
        bool Valid;
        std::vector<int> Shown;
    };
    for (const TCase &c : {TCase{"", true, {1, 255}}, TCase{"1-3, 7", true, {1, 2, 3, 7}}, TCase{"0", false, {}},
                           TCase{"4-2", false, {}}, TCase{"1;2", false, {}}, TCase{"256", false, {}},
                           TCase{"1-", false, {}}}) {
        SCOPED_TRACE(c.Text);
        std::bitset<256> shown;
        std::string error;
        EXPECT_EQ(ParseChannelList(c.Text, shown, error), c.Valid);
        if (c.Valid) {
            for (const int channel : c.Shown)
                EXPECT_TRUE(shown[size_t(channel)]) << channel;
            EXPECT_EQ(shown.count(), std::string(c.Text).empty() ? 256u : c.Shown.size());
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    TFeatureViewOptions options;
    options.BTodB = 30; // below the lower end
    EXPECT_FALSE(CheckFeatureViewOptions(options).empty());
    options = {};
    options.BHits = 5;
    EXPECT_FALSE(CheckFeatureViewOptions(options).empty());
    options = {};
    options.Feature = 89;
    EXPECT_FALSE(CheckFeatureViewOptions(options).empty());
    for (const char *name : {"time", "correlation", "distribution", "bvalue", "cumulative"}) {
        TFeatureView view{};
        EXPECT_TRUE(ParseFeatureView(name, view));
        EXPECT_STREQ(FeatureViewName(view), name);
    }
}

TEST_F(FeatureViewsTest, ASharesAxisEndsAt100PercentWithEveryValueShown)
{
    const uint8_t shares[] = {FeatureCodePartialPower1, uint8_t(FeatureCodePartialPower1 + 1)};
    File = std::make_unique<TFeatureFile>(Trf);
    ASSERT_TRUE(File->CreateFile(MakeFeatureFileLayout(shares)));
    for (int i = 0; i < 50; ++i) {
        TFeatureRecord r;
        r.Channel = 1;
        r.Time = int64_t(i) * 100000;
        r.TRIndex = i + 1;
        r.FeatureCount = 2;
        r.Features[0] = i == 0 ? 100.0f : float(i) * 1.9f; // all of the power in one band, once
        r.Features[1] = 100.0f - r.Features[0];
        ASSERT_TRUE(File->AppendRecord(EncodeFeatureRecord(r)));
    }
    ASSERT_TRUE(File->WriteHeader());
    TfmFeaturePlot &plot = Show();
    plot.SetPlottedFeature(0, FeatureCodePartialPower1);
    plot.SetPlottedFeature(1, uint8_t(FeatureCodePartialPower1 + 1));
    Settle();
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(plot.Diagram(slot)->YMax(), 100.0f);
        EXPECT_EQ(plot.Diagram(slot)->ScreenReduction().InRange(), 50);
    }
    TFeatureViewOptions correlation;
    correlation.View = TFeatureView::Correlation;
    correlation.Feature = uint8_t(FeatureCodePartialPower1 + 1);
    correlation.Against = FeatureCodePartialPower1;
    plot.SetView(0, correlation);
    Settle();
    EXPECT_EQ(plot.ViewDiagram(0)->XMax(), 100.0f);
    EXPECT_EQ(plot.ViewDiagram(0)->YMax(), 100.0f);
}

TEST_F(FeatureViewsTest, TheFeaturesChosenAreKeptForTheNextWindow)
{
    Write(Hits(100));
    {
        TfmFeaturePlot &plot = Show();
        for (const auto &[name, code] : {std::pair{"CobFeature1", FeatureCodeEnergy}, std::pair{"CobFeature2", FeatureCodeCounts}}) {
            auto *box = FindControl<QComboBox>(plot, name);
            box->setCurrentIndex(box->findData(int(code)));
        }
        Settle();
        Plot.reset();
    }
    TfmFeaturePlot &again = Show();
    Settle();
    EXPECT_EQ(again.Follower().PlottedCode(0), FeatureCodeEnergy);
    EXPECT_EQ(again.Follower().PlottedCode(1), FeatureCodeCounts);
    EXPECT_EQ(again.Diagram(0)->ScreenReduction().InRange(), 100);
    // A file without them is shown all the same; each diagram says what it lacks.
    const std::string other = Root.filePath("frequencies.trf").toStdString();
    {
        const uint8_t codes[] = {FeatureCodeMedian, FeatureCodePeak};
        TFeatureFile file(other);
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
    }
    again.SetFile(other, 0);
    Settle();
    EXPECT_NE(again.Follower().State(), TFollowState::Failed) << again.Follower().ErrorText();
    EXPECT_TRUE(again.Diagram(0)->FeatureAbsent());
    EXPECT_NE(again.Diagram(0)->AbsentText().find("Energy"), std::string::npos);
}

TEST_F(FeatureViewsTest, AnotherFeatureForOneDiagramKeepsTheOthersViewAndTheTimeZoom)
{
    Write(Hits(600));
    TfmFeaturePlot &plot = Show();
    // Energy above, counts below; zoom the time of the upper diagram (the lower one follows).
    for (const auto &[name, code] : {std::pair{"CobFeature1", FeatureCodeEnergy}, std::pair{"CobFeature2", FeatureCodeCounts}}) {
        auto *box = FindControl<QComboBox>(plot, name);
        box->setCurrentIndex(box->findData(int(code)));
    }
    Settle();
    TFeaturePlotDiagram *upper = plot.Diagram(0), *lower = plot.Diagram(1);
    upper->ZoomTimeTo(1.0f, 2.0f);
    ASSERT_EQ(lower->XMin(), 1.0f);
    const float lowerY0 = lower->YMin(), lowerY1 = lower->YMax();
    const int saved = lower->ZoomHistory.Count();
    ASSERT_EQ(upper->ZoomHistory.Count(), saved);

    auto *box = FindControl<QComboBox>(plot, "CobFeature1");
    box->setCurrentIndex(box->findData(int(FeatureCodePeakAmplitude)));
    Settle();
    // The upper diagram keeps its time zoom and shows the amplitudes (40 dB and more).
    EXPECT_EQ(upper->XMin(), 1.0f);
    EXPECT_EQ(upper->XMax(), 2.0f);
    EXPECT_GE(upper->YMax(), 40.0f);
    EXPECT_LT(upper->YMax(), 1000.0f);
    EXPECT_EQ(upper->ZoomHistory.Count(), saved);
    EXPECT_GT(upper->ScreenReduction().InRange(), 0);
    // The lower one keeps its whole view and its way back.
    EXPECT_EQ(lower->XMin(), 1.0f);
    EXPECT_EQ(lower->XMax(), 2.0f);
    EXPECT_EQ(lower->YMin(), lowerY0);
    EXPECT_EQ(lower->YMax(), lowerY1);
    EXPECT_EQ(lower->ZoomHistory.Count(), saved);
    EXPECT_EQ(lower->ScreenReduction().InRange(), 100); // the hits of 1 ... 2 s
    // Undo goes back for both; the upper values follow its new feature.
    lower->ZoomBack();
    EXPECT_FALSE(upper->HasZoomHistory());
    EXPECT_FALSE(lower->HasZoomHistory());
    EXPECT_GE(upper->YMax(), 40.0f);
    EXPECT_EQ(upper->ScreenReduction().InRange(), 600);
}
