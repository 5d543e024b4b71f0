// Time labels with the user's time separator: the separator found in a time format, and the
// labels of the three time modes written with it.
#include "diagram/axislabels.h"

#include <gtest/gtest.h>

#include <QLocale>

TEST(TimeLabels, SeparatorOfTheTimeFormat)
{
    const struct {
        const char *format;
        const char *separator;
    } cases[] = {
        {"HH:mm", ":"},       {"h:mm AP", ":"}, {"H.mm", "."},  {"HH.mm.ss", "."}, {"HH 'h' mm", " h "},
        {"H''mm", "'"},       {"mm:ss", ":"},   {"HHmm", ":"},  {"", ":"},         {"HH t", ":"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeSeparatorOf(c.format), c.separator) << c.format;
}

TEST(TimeLabels, TimeModesUseTheSeparator)
{
    EXPECT_EQ(FormatTime(lmTimeHMS, 3723, "."), "1.02.03");
    EXPECT_EQ(FormatTime(lmTimeHM, 3723, "."), "1.02");
    EXPECT_EQ(FormatTime(lmTimeMS, -3723, "."), "-2.03");
    EXPECT_EQ(FormatTime(lmTimeHMS, 3723, " h "), "1 h 02 h 03");
    // Without a separator given, the user's one: the system locale's.
    const std::string user = TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat).toStdString());
    EXPECT_EQ(UserTimeSeparator(), user);
    EXPECT_EQ(FormatTime(lmTimeHMS, 3723), "1" + user + "02" + user + "03");
}
