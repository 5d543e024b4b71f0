// kelpfeat-cli locate against the generator's truth: sources at known places and times, the hits
// they give at the sensors, and the events the command locates from those hits.
#include "cli/tests/clitestfixture.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>

namespace {
using clitest::Lines;
using clitest::TResult;

// Checks the locate command end to end: Tragen makes transient files from a sensor layout, Locate
// runs the command on them, and the results are compared with the known sources, a fixed summary
// form or an expected refusal. WriteLayout puts the JSON layouts into files that both programs
// read. CSV output goes through ParseTable, which uses Split to cut lines into fields and gives
// access by column name. Split keeps empty fields, so "a,,b" gives three and an empty line gives
// one, and it pays no heed to quotes, so a quoted comma would also cut.
std::vector<std::string> Split(const std::string &line, char separator = ',')
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// A CSV table by its header's names.
struct TTable {
    std::vector<std::string> Names;
    // Values stay as text, keyed by column name; a test converts the ones it needs.
    std::vector<std::map<std::string, std::string>> Rows;
};

TTable ParseTable(const std::string &text)
{
    TTable table;
    const auto lines = Lines(text);
    // Empty output gives a table without names or rows, so the caller's own checks report it.
    if (lines.empty())
        return table;
    table.Names = Split(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = Split(lines[i]);
        std::map<std::string, std::string> row;
        // Stops at the shorter of header and line. Surplus fields are dropped, and a missing one
        // has no key, so reading it with at() throws instead of giving an empty value.
        for (std::size_t k = 0; k < fields.size() && k < table.Names.size(); ++k)
            row[table.Names[k]] = fields[k];
        table.Rows.push_back(row);
    }
    return table;
}

class LocateTest : public clitest::ProgramTest {
protected:
    LocateTest() : ProgramTest("kf-locate") {}

    std::string WriteLayout(const std::string &name, const std::string &json) const
    {
        // The temporary stream is closed when the statement ends, so the layout is complete before
        // its path is handed to a program.
        std::ofstream(File(name)) << json;
        return File(name);
    }
    // Takes the arguments by value because the program and the command name are put in front of
    // them.
    TResult Locate(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {Cli, "locate"});
        return Run(args);
    }
};

// Sensors on the corners of a 400 by 200 mm rectangle. Its diagonal of about 447 mm takes a wave
// some 89 microseconds at 5000 m/s.
const char *const Plate = R"({"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
             {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";
// Two sensors 400 mm apart, which a wave crosses in 80 microseconds.
const char *const Bar = R"({"type": "linear", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 0}, {"channel": 2, "x": 400}]})";
// Six corners of a 400 by 200 by 200 mm box, not all in one plane. The longest way, about 490 mm,
// takes some 98 microseconds.
const char *const Block = R"({"type": "3d", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0}, {"channel": 2, "x": 400, "y": 0, "z": 0},
             {"channel": 3, "x": 0, "y": 200, "z": 0}, {"channel": 4, "x": 400, "y": 200, "z": 200},
             {"channel": 5, "x": 0, "y": 0, "z": 200}, {"channel": 6, "x": 400, "y": 200, "z": 0}]})";

// At 10 MHz and 5000 m/s with the default settings, the events that reached enough sensors are
// nearly all located, and close to where their sources were.
TEST_F(LocateTest, LocatesTheGeneratorsSourcesWithinFiveMillimetres)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    struct TCase {
        const char *Name;
        const char *Layout;
        int Axes;
        // One hit more than there are axes, since the time of the source is unknown as well as its
        // coordinates: 3 for the plate, 2 for the bar, 4 for the block.
        int Needed;
    };
    const TCase cases[] = {{"plate", Plate, 2, 3}, {"bar", Bar, 1, 2}, {"block", Block, 3, 4}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string layout = WriteLayout(std::string(c.Name) + ".json", c.Layout);
        const std::string tra = File(std::string(c.Name) + ".tra");
        const std::string truthFile = File(std::string(c.Name) + "-truth.csv");
        ASSERT_EQ(Run({Tragen, "--layout", layout, "--sources", "400", "--truth", truthFile, "--seed", "5", tra}).Status, 0);
        const TResult located = Locate({tra, "--layout", layout, "--csv"});
        ASSERT_EQ(located.Status, 0) << located.Err;
        const TTable events = ParseTable(located.Out);
        const TTable truth = ParseTable(testprogram::ReadText(truthFile));
        ASSERT_EQ(truth.Rows.size(), 400u);
        const char *const axes[] = {"x_mm", "y_mm", "z_mm"};
        // A coordinate column must appear once for an axis of the layout and not at all for the
        // others: the bar has x_mm but neither y_mm nor z_mm.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(std::count(events.Names.begin(), events.Names.end(), axes[axis]), axis < c.Axes ? 1 : 0);

        // Each source's event is the one whose first hit arrives within the time the wave takes
        // across the layout after the source's time.
        std::vector<std::pair<double, const std::map<std::string, std::string> *>> byTime;
        // The pointers refer into events.Rows, which must not change while byTime is in use.
        for (const auto &row : events.Rows)
            byTime.push_back({std::stod(row.at("time_s")), &row});
        // The binary search below needs the events in order of time.
        std::sort(byTime.begin(), byTime.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        int reached = 0, found = 0, within = 0;
        std::vector<double> errors;
        for (const auto &source : truth.Rows) {
            // A source that reached too few sensors cannot be located, so it counts neither for
            // nor against the command.
            if (std::stoi(source.at("sensors")) < c.Needed)
                continue;
            ++reached;
            const double t = std::stod(source.at("time_s"));
            // Finds the earliest event from 1 microsecond before the source's time onwards; the
            // margin lets an event whose time comes out slightly early still match.
            const auto first = std::lower_bound(byTime.begin(), byTime.end(), t - 1e-6,
                                                [](const auto &e, double value) { return e.first < value; });
            // 150 microseconds is more than the longest crossing of the three layouts, about 98,
            // so a later event is taken to belong to another source.
            if (first == byTime.end() || first->first > t + 150e-6)
                continue;
            ++found;
            double squared = 0.0;
            // Straight-line distance in mm over the axes that the layout has; the other columns do
            // not exist and at() would throw.
            for (int axis = 0; axis < c.Axes; ++axis) {
                const double d = std::stod(first->second->at(axes[axis])) - std::stod(source.at(axes[axis]));
                squared += d * d;
            }
            errors.push_back(std::sqrt(squared));
            within += errors.back() <= 5.0 ? 1 : 0;
        }
        // Keeps the shares below meaningful: with hardly any sources reached, they could pass
        // without proving much.
        ASSERT_GT(reached, 300);
        std::sort(errors.begin(), errors.end());
        // With no event found the median becomes huge, so its check fails instead of an empty
        // vector being read. For an even count this is the upper of the two middle values.
        const double median = errors.empty() ? 1e9 : errors[errors.size() / 2];
        // The two shares build on each other: of 400 sources reached, at least 392 must be found,
        // and of 392 found, at least 373 must lie within 5 mm.
        EXPECT_GE(found, 0.98 * reached) << found << " of " << reached;
        EXPECT_GE(within, 0.95 * found) << within << " of " << found;
        EXPECT_LE(median, 0.5);
    }
}

TEST_F(LocateTest, SummaryCountsEventsAndLeftOutHitsAndManyFilesNameTheirFile)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    // Channels 1 and 2 only: the hits of 3 and 4 are left out, and a plate needs three hits.
    const std::string two = WriteLayout("two.json", R"({"type": "linear", "unit": "m", "velocity": 5000,
        "sensors": [{"channel": 1, "x": 0.05}, {"channel": 2, "x": 0.45}]})");
    const std::string plate = WriteLayout("plate.json", Plate);
    ASSERT_EQ(Run({Tragen, "--layout", plate, "--sources", "50", "--seed", "3", File("a.tra")}).Status, 0);
    // The comma in the file name is there to make the CSV output quote it.
    ASSERT_EQ(Run({Tragen, "--layout", plate, "--sources", "20", "--seed", "4", File("b,1.tra")}).Status, 0);

    // Picking by the trigger time leaves nothing to fall back from, so the count of fallbacks
    // checked below must be 0.
    const TResult summary = Locate({File("a.tra"), "--layout", two, "--pick", "trigger"});
    ASSERT_EQ(summary.Status, 0) << summary.Err;
    const auto lines = Lines(summary.Out);
    ASSERT_EQ(lines.size(), 7u) << summary.Out;
    EXPECT_EQ(lines[0].rfind("Hits: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Hits left out (channel not in the layout): ", 0), 0u);
    // The plate's sensors 3 and 4 recorded hits too, but the layout used here lacks those
    // channels.
    EXPECT_NE(lines[1], "Hits left out (channel not in the layout): 0");
    EXPECT_EQ(lines[2], "Picks that fell back to the trigger time: 0");
    EXPECT_EQ(lines[6].rfind("Median residual: ", 0), 0u);
    EXPECT_NE(lines[6].find(" m"), std::string::npos);

    const TResult csv = Locate({File("a.tra"), File("b,1.tra"), "--layout", two, "--csv"});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    const auto rows = Lines(csv.Out);
    ASSERT_GT(rows.size(), 40u);
    // With two input files a file column comes first, and the layout's unit m shows in the names
    // x_m and residual_m.
    EXPECT_EQ(rows[0], "file,event,time_s,x_m,residual_m,hits,channels,sets,amplitude_dB");
    EXPECT_EQ(rows[1].rfind(File("a.tra") + ",1,", 0), 0u) << rows[1];
    // The last row must come from the file named last, and its name is in quotes because of the
    // comma.
    EXPECT_EQ(rows.back().rfind("\"" + File("b,1.tra") + "\",", 0), 0u) << rows.back();
}

TEST_F(LocateTest, WrongArgumentsLayoutsAndFilesAreRefusedWithTheirReason)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string plate = WriteLayout("plate.json", Plate);
    // The sensor list is empty too, but the message expected below is the one about the velocity.
    const std::string bad = WriteLayout("bad.json", R"({"type": "planar", "unit": "mm", "velocity": -1, "sensors": []})");
    // A file that can be read, so that the refusals of the cases using it must come from the
    // arguments or the layout.
    ASSERT_EQ(Run({Tragen, "--sets", "20", File("ok.tra")}).Status, 0);
    std::ofstream(File("foreign.tra")) << "not a transient data file at all, just text";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    };
    // Wrong arguments and layouts end with status 2, data files that are missing or foreign with
    // 1. The plate bounds --min-hits from both sides: a planar location needs 3 hits and the
    // layout has 4 sensors, so 2 and 5 are both refused.
    const std::vector<TCase> cases = {
        {{File("ok.tra")}, 2, "--layout is needed"},
        {{File("ok.tra"), "--layout", bad}, 2, bad + ": velocity: -1 is not a speed above 0 m/s"},
        {{File("ok.tra"), "--layout", File("none.json")}, 2, File("none.json") + ": layout file not found"},
        {{File("ok.tra"), "--layout", plate, "--pick", "first"}, 2, "--pick needs aic, trigger or threshold, not 'first'"},
        {{File("ok.tra"), "--layout", plate, "--pick", "threshold"}, 2, "--threshold: the threshold pick needs a threshold"},
        {{File("ok.tra"), "--layout", plate, "--threshold", "-3"}, 2, "--threshold needs a number of millivolts above 0, not '-3'"},
        {{File("ok.tra"), "--layout", plate, "--event-window", "0"}, 2, "--event-window needs a number of microseconds above 0"},
        {{File("ok.tra"), "--layout", plate, "--min-hits", "2"}, 2, "--min-hits: 2 is below the 3 hits that a planar location needs"},
        {{File("ok.tra"), "--layout", plate, "--min-hits", "5"}, 2, "--min-hits: 5 is more than the 4 sensors of the layout"},
        {{File("none.tra"), "--layout", plate}, 1, File("none.tra") + " not found."},
        {{File("foreign.tra"), "--layout", plate}, 1, File("foreign.tra") + " is not a valid transient data file."},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Message);
        const TResult result = Locate(c.Args);
        EXPECT_EQ(result.Status, c.Status);
        // Only part of standard error has to match, so other text may stand around the reason.
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
    }
}
TEST_F(LocateTest, SummaryCountsFollowTheLocaleAndTheTableNever)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string plate = WriteLayout("plate.json", Plate);
    // 300 sources with up to four hits each give at most 1200 hits; the patterns below need a
    // count from 1000 to 1999, so that a thousands separator has a place to appear.
    ASSERT_EQ(Run({Tragen, "--layout", plate, "--sources", "300", "--seed", "8", File("l.tra")}).Status, 0);
    const struct {
        const char *Locale;
        const char *Hits;     // the summary's first line, as a regular expression
        const char *Residual; // its last
    } cases[] = {
        {"C", R"(Hits: 1[0-9]{3})", R"(Median residual: 0\.[0-9]+ mm)"},
        {"en_US.UTF-8", R"(Hits: 1,[0-9]{3})", R"(Median residual: 0\.[0-9]+ mm)"},
        {"de_DE.UTF-8", R"(Hits: 1\.[0-9]{3})", R"(Median residual: 0,[0-9]+ mm)"},
    };
    // Holds the CSV output of the first locale that ran, against which the later ones are
    // compared.
    std::string table;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Locale);
        // Only asks whether the locale exists, then goes back to C at once so that this process
        // keeps its own number format. The command gets the locale through LC_ALL in its
        // environment instead.
        const bool installed = std::setlocale(LC_ALL, c.Locale) != nullptr;
        std::setlocale(LC_ALL, "C");
        if (!installed) {
            // A missing locale is passed over in silence unless this variable is set, which turns
            // it into a failure.
            if (std::getenv("KF_REQUIRE_LOCALES"))
                ADD_FAILURE() << c.Locale << " is not installed; run scripts/deps.sh";
            continue;
        }
        ::setenv("LC_ALL", c.Locale, 1);
        const TResult summary = Locate({File("l.tra"), "--layout", plate});
        const TResult csv = Locate({File("l.tra"), "--layout", plate, "--csv"});
        ::unsetenv("LC_ALL");
        // The checks come after LC_ALL is removed, because a failing ASSERT leaves the test and
        // would otherwise keep the variable set for later ones.
        ASSERT_EQ(summary.Status, 0) << summary.Err;
        const auto lines = Lines(summary.Out);
        ASSERT_EQ(lines.size(), 7u) << summary.Out;
        // regex_match needs the whole line to fit, so extra text or a wrong separator fails.
        EXPECT_TRUE(std::regex_match(lines.front(), std::regex(c.Hits))) << lines.front();
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.Residual))) << lines.back();
        // Other programs read the table: the same bytes whatever the locale.
        ASSERT_EQ(csv.Status, 0) << csv.Err;
        if (table.empty())
            table = csv.Out;
        EXPECT_EQ(csv.Out, table);
    }
}
} // namespace
