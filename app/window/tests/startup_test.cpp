// Start-up chores: clearing leftover temporary files, the release text of the caption, and the
// mapping of help topics onto the shipped pages.
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/window/helpwindow.h"
#include "app/window/startup.h"

namespace fs = std::filesystem;

namespace {
// The unnamed stream is closed at the end of the statement, so the file is on disk with its one
// byte before the next step runs.
void Touch(const fs::path &path) { std::ofstream(path) << "x"; }
} // namespace

// Two names qualify, "~a.tmp" and "~.tmp", as the part between tilde and extension may be empty.
// The others each differ in one respect: case, tilde, extension, or being a folder or a link.
TEST(TemporaryFiles, OnlyRegularTildeTmpFilesOfTheFolderGo)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path folder = fs::path(root.path().toStdString()) / "tmp";
    const fs::path outside = fs::path(root.path().toStdString()) / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    Touch(folder / "~a.tmp");
    Touch(folder / "~.tmp");
    Touch(folder / "~b.TMP");     // the pattern's case is kept: a different name here
    Touch(folder / "a.tmp");      // no tilde
    Touch(folder / "~c.tmp.bak"); // not the extension
    fs::create_directories(folder / "~dir.tmp");
    // A file inside makes the later check cover both the folder with the matching name and its
    // content.
    Touch(folder / "~dir.tmp" / "inner");
    // A link planted in the folder must not lead us to delete its target.
    Touch(outside / "precious");
    fs::create_symlink(outside / "precious", folder / "~link.tmp");

    EXPECT_EQ(RemoveTemporaryFiles(folder.string()), 2);

    EXPECT_FALSE(fs::exists(folder / "~a.tmp"));
    EXPECT_FALSE(fs::exists(folder / "~.tmp"));
    for (const char *kept : {"~b.TMP", "a.tmp", "~c.tmp.bak", "~dir.tmp/inner"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    // is_symlink looks at the link itself, whereas exists would follow it; the target gets its own
    // check below.
    EXPECT_TRUE(fs::is_symlink(folder / "~link.tmp"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST(TemporaryFiles, MissingFolderIsNoError)
{
    // The result is a plain count of 0, so a caller need not create the folder before clearing it.
    EXPECT_EQ(RemoveTemporaryFiles("/nonexistent/Orvane/tmp"), 0);
}

TEST(TemporaryFiles, FolderFollowsXdgCacheHome)
{
    const char *saved = std::getenv("XDG_CACHE_HOME");
    // The text is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer only tells whether the variable was set, so that an unset one is removed again
    // and not left empty.
    const std::string restore = saved ? saved : "";
    setenv("XDG_CACHE_HOME", "/var/cache/user", 1);
    EXPECT_EQ(TemporaryFolder(), "/var/cache/user/Orvane/tmp");
    setenv("XDG_CACHE_HOME", "relative/cache", 1); // not absolute: ignored as the XDG rules say
    // The fallback path is built from HOME, so it must exist; a value already there is kept.
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(TemporaryFolder(), std::string(std::getenv("HOME")) + "/.cache/Orvane/tmp");
    if (saved)
        setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

// The major number is not padded, while minor and patch get two digits. Each part is clamped by
// itself: 12345 becomes 9999, 100 becomes 99 and -1 becomes 00.
TEST(Caption, ReleaseTextHasFourTwoTwoDigits)
{
    struct Case {
        int major, minor, patch;
        const char *text;
    } cases[] = {
        {1, 0, 0, "1.00.00"},
        {2, 3, 14, "2.03.14"},
        {2026, 12, 5, "2026.12.05"},
        {12345, 100, -1, "9999.99.00"}, // out of shape: clamped, never malformed
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReleaseText(c.major, c.minor, c.patch), c.text) << c.major << "." << c.minor << "." << c.patch;
    // The release part comes from the build itself, so a new release does not break this line.
    EXPECT_EQ(MainCaption(KelpfeatApplicationTitle), "Orvane TR-Kelpfeat R" + BuildReleaseText());
}

TEST(Help, EveryTopicOfTheProgramHasAShippedPage)
{
    // The pages are looked up in the source tree, so the test needs KF_SOURCE_DIR in its
    // environment.
    const QString folder = QString::fromLocal8Bit(std::getenv("KF_SOURCE_DIR")) + "/share/orvane/help";
    for (const char *topic : {HelpTopicMainWindow, HelpTopicDiagramOverview, HelpTopicGotoSet, HelpTopicDiagramSettings,
                              HelpTopicBitmapExport}) {
        const QString page = HelpPageForTopic(folder, topic);
        EXPECT_FALSE(page.isEmpty()) << topic;
        EXPECT_TRUE(page.endsWith(QString(topic) + ".html")) << page.toStdString();
    }
}

// The second path with ".." in it comes back into the folder and still has no page. The last topic
// is well formed but names no existing file.
TEST(Help, TopicsThatLeaveTheHelpFolderHaveNoPage)
{
    const QString folder = QString::fromLocal8Bit(std::getenv("KF_SOURCE_DIR")) + "/share/orvane/help";
    for (const char *topic : {"", "../../../etc/passwd", "Tessel/../Tessel/Utilities/Program_KELPFEAT", "/etc/passwd",
                              "Tessel\\Utilities\\Program_KELPFEAT", "Tessel/Utilities/NoSuchPage"})
        EXPECT_TRUE(HelpPageForTopic(folder, topic).isEmpty()) << topic;
    EXPECT_TRUE(HelpPageForTopic(QString(), HelpTopicMainWindow).isEmpty());
}
