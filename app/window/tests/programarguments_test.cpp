// The command line of kelpfeat: what it asks for, and why it cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/startup.h"

// The rows also pin what a refused line leaves behind: "a.tra b.tra" sets the error but keeps the
// first name, "a.tra", and an unknown option does not stop the file after it from being read. With
// "--features a.trf b.tra" the file is "b.tra", because the option has taken the word after it.
TEST(ProgramArguments, Table)
{
    struct TCase {
        std::vector<std::string> Args;
        bool Help, Version;
        // Error is compared word for word and is empty for a usable line, so rewording a message
        // means changing its row here.
        std::string File, Error;
    };
    const TCase cases[] = {
        {{}, false, false, "", ""},
        {{"/data/test.tra"}, false, false, "/data/test.tra", ""},
        {{"--help"}, true, false, "", ""},
        {{"-h", "x.tra"}, true, false, "x.tra", ""},
        {{"--version"}, false, true, "", ""},
        {{"-v"}, false, true, "", ""},
        {{"-"}, false, false, "-", ""}, // a lone dash is a name, as elsewhere
        {{"--", "--help"}, false, false, "--help", ""},
        {{"--", "-x.tra", "b.tra"}, false, false, "-x.tra", "only one transient data file can be named"},
        {{"a.tra", "b.tra"}, false, false, "a.tra", "only one transient data file can be named"},
        {{"--frobnicate", "a.tra"}, false, false, "a.tra", "unknown option '--frobnicate'"},
        {{""}, false, false, "", "the file name is empty"},
        {{"--features"}, false, false, "", "--features needs a feature file (.trf)"},
        {{"--features", "a.trf", "b.tra"}, false, false, "b.tra",
         "--features shows a feature file on its own; name no transient data file with it"},
        {{"--location"}, false, false, "", "--location needs a transient data file (.tra)"},
        {{"--location", "a.tra", "--layout"}, false, false, "a.tra", "--layout needs a sensor layout file (.json)"},
        {{"a.tra", "--layout", "p.json"}, false, false, "a.tra", "--layout belongs to --location"},
        {{"--location", "--features", "a.trf", "b.tra"}, false, false, "b.tra",
         "--location and --features each open a window on its own; name one of them"},
    };
    for (const TCase &c : cases) {
        // Brackets keep the failure text unambiguous: one empty argument prints as "[]", while no
        // arguments at all print nothing.
        std::string line;
        for (const auto &a : c.Args)
            line += "[" + a + "]";
        const TProgramArguments parsed = ParseProgramArguments(c.Args);
        EXPECT_EQ(parsed.Help, c.Help) << line;
        EXPECT_EQ(parsed.Version, c.Version) << line;
        EXPECT_EQ(parsed.TRAFile, c.File) << line;
        EXPECT_EQ(parsed.Error, c.Error) << line;
    }
}

// The name starts with two dashes on purpose: it would be an unknown option if the parser looked
// at it as a word of its own.
TEST(ProgramArguments, FeatureFile)
{
    const TProgramArguments parsed = ParseProgramArguments({"--features", "--run.trf"});
    EXPECT_TRUE(parsed.Features);
    EXPECT_EQ(parsed.FeatureFile, "--run.trf"); // the word after --features is always the file
    EXPECT_TRUE(parsed.TRAFile.empty());
    EXPECT_TRUE(parsed.Error.empty()) << parsed.Error;
}

// Here --layout comes before the --location it belongs to, so whether the two go together can be
// judged only once all words are read.
TEST(ProgramArguments, LocationWithItsLayout)
{
    const TProgramArguments parsed = ParseProgramArguments({"--layout", "--plate.json", "--location", "run.tra"});
    EXPECT_TRUE(parsed.Location);
    EXPECT_EQ(parsed.LayoutFile, "--plate.json"); // the word after --layout is always the file
    EXPECT_EQ(parsed.TRAFile, "run.tra");
    EXPECT_TRUE(parsed.Error.empty()) << parsed.Error;
}

TEST(ProgramArguments, UsageNamesEveryOption)
{
    const std::string usage = ProgramUsage();
    // Only the presence of each word is checked, so the text around it is free to change. A new
    // option is covered only when it is added to this list.
    for (const char *option : {"FILE.tra", "--help", "--version", "--features", "--location", "--layout"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}
