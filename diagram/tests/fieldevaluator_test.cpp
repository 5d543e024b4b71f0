/*
 * Exercises TFieldEvaluator, which swaps macro names in a text for the values their callbacks
 * return. Each test builds its own evaluator, which starts with four date and time macros, so
 * nothing carries over between tests. Custom callbacks receive the tag given to Evaluate, and one
 * counts its calls in a captured local. The expected date comes from the system locale and clock,
 * not from a fixed text.
 */
#include "diagram/fieldevaluator.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

namespace {

std::string ShortDate()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

TEST(FieldEvaluator, RegistersBuiltinsInOrder)
{
    TFieldEvaluator ev;
    ASSERT_EQ(ev.MacroCount(), 4);
    const char *names[] = {"=[Date]", "=[LongDate]", "=[Time]", "=[LongTime]"};
    const char *captions[] = {"Short date", "Long date", "Short time", "Long time"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ev.Macro(i).Name(), names[i]);
        EXPECT_EQ(ev.Macro(i).Caption(), captions[i]);
        EXPECT_EQ(ev.Macro(i).Evaluator(), &ev);
    }
    // Asked directly, the built-in callback answers an unknown name with a marker, whereas
    // Evaluate leaves such a name in the text.
    EXPECT_EQ(ev.MacroValue(0, "=[Nothing]"), "[n/a]");
    // The built-in callback compares exactly; only Evaluate ignores case.
    EXPECT_EQ(ev.MacroValue(0, "=[DATE]"), "[n/a]");
}

TEST(FieldEvaluator, ReplacesMacrosCaseInsensitivelyAndKeepsTheRest)
{
    TFieldEvaluator ev;
    // A date can change at midnight between the two calls; retry once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string date = ShortDate();
        const std::string got = ev.Evaluate(0, "Test =[Date]");
        const std::string upper = ev.Evaluate(0, "TeSt =[DATE]");
        // Equal readings before and after mean that both evaluations saw the same day.
        if (date != ShortDate())
            continue;
        EXPECT_EQ(got, "Test " + date);
        EXPECT_EQ(upper, "TeSt " + date);
        break;
    }
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"Test =[Unknown]", "Test =[Unknown]"}, // unregistered names stay
        {"Plain [Date] text", "Plain [Date] text"}, // no "=[": untouched
        {"", ""},
        {"=[", "=["},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ev.Evaluate(0, c.text), c.expected) << c.text;
}

TEST(FieldEvaluator, AsksAnewForEveryOccurrenceAndPassesTheTag)
{
    TFieldEvaluator ev;
    int calls = 0;
    int seenTag = -1;
    ASSERT_NE(ev.AddMacro("=[N]", "counter",
                          [&](int Tag, const std::string &) {
                              seenTag = Tag;
                              return std::to_string(++calls);
                          }),
              nullptr);
    // The callback returns a new number on each call, so reusing the first value would give a1b1c
    // instead.
    EXPECT_EQ(ev.Evaluate(7, "a=[N]b=[n]c"), "a1b2c");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seenTag, 7);
}

TEST(FieldEvaluator, AddMacroRefusesEmptyDuplicateOrCallbackless)
{
    TFieldEvaluator ev;
    auto cb = [](int, const std::string &) { return std::string("x"); };
    EXPECT_EQ(ev.AddMacro("", "empty", cb), nullptr);
    EXPECT_EQ(ev.AddMacro("=[Free]", "no callback", nullptr), nullptr);
    // Names are matched without regard to case, so this one clashes with the built-in "=[Date]".
    EXPECT_EQ(ev.AddMacro("=[date]", "duplicate in other case", cb), nullptr);
    EXPECT_EQ(ev.MacroCount(), 4);
    // Registering the defaults again runs into their existing names and adds nothing.
    ev.RegisterDefaults();
    EXPECT_EQ(ev.MacroCount(), 4);
}

TEST(FieldEvaluator, EndsWhenAValueContainsItsOwnName)
{
    TFieldEvaluator ev;
    ev.AddMacro("=[Self]", "", [](int, const std::string &) { return std::string("<=[self]>"); });
    // A search that resumed inside the inserted value would find the name again and never end.
    EXPECT_EQ(ev.Evaluate(0, "=[Self] and =[SELF]"), "<=[self]> and <=[self]>");
}

TEST(FieldEvaluator, LaterMacrosSeeEarlierValuesAndNonAsciiTextSurvives)
{
    TFieldEvaluator ev;
    ev.AddMacro("=[Outer]", "", [](int, const std::string &) { return std::string("[=[Inner]]"); });
    ev.AddMacro("=[Inner]", "", [](int, const std::string &) { return std::string("ok"); });
    // Lowercasing İ can change its byte length, so positions found in a lowered copy need not fit
    // the original text.
    EXPECT_EQ(ev.Evaluate(0, "Größe İ =[outer] µV"), "Größe İ [ok] µV");
}

} // namespace
