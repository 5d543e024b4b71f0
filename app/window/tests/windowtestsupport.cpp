/*
 * Gives the window tests a private environment, scripted dialogs and byte images of data files.
 * UsePrivateFolders sets the folders first and then creates the one application, so a test calls
 * it before it makes a widget. ShowMainWindow hands a TScriptedDialogs to the window and leaves
 * the test a plain pointer to it, through which files and answers are queued and the record is
 * read. MiraBytes and WriteFileBytes build input files; ReadFileBytes, ReadI32 and ReadF32 take
 * files apart again.
 */
#include "app/window/tests/windowtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/window/mainformklp.h"
#include "app/window/startup.h"
#include "tools/tragen/generator.h"

QApplication &TestApplication()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static,
    // as is the pointer to the application, which lives until the process ends.
    static int argc = 1;
    static char name[] = "kelpfeat-window-test";
    static char *argv[] = {name, nullptr};
    static QApplication *application = [] {
        // The 0 lets a platform already set in the environment win. This must precede the
        // constructor, which loads the platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto *app = new QApplication(argc, argv);
        QApplication::setApplicationName(KelpfeatApplicationTitle);
        return app;
    }();
    return *application;
}

void UsePrivateFolders(const QTemporaryDir &root)
{
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = root.filePath(name);
        QDir().mkpath(folder);
        // mkpath creates the folder with default permissions, so they are narrowed afterwards.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv(name, folder.toLocal8Bit().constData(), 1);
    }
    TestApplication();
}

QString GenerateIn(const QTemporaryDir &root, const char *name, const TGeneratorOptions &options)
{
    const QString path = root.filePath(name);
    std::string error;
    // A fatal assertion cannot be used in a function that returns a value, so the path is returned
    // even when this fails.
    EXPECT_TRUE(GenerateFile(path.toStdString(), options, error)) << error;
    return path;
}

TMainFormKLP &ShowMainWindow(std::unique_ptr<TMainFormKLP> &window, TScriptedDialogs *&dialogs, bool connectReceiver,
                             bool waitActive)
{
    auto scripted = std::make_unique<TScriptedDialogs>();
    // The pointer is taken before the move gives the object away. It does not own the dialogs, and
    // replacing the window makes an earlier pointer useless.
    dialogs = scripted.get();
    window = std::make_unique<TMainFormKLP>(std::move(scripted), connectReceiver);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), testwait::HangBoundMs()));
    if (waitActive) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), testwait::HangBoundMs()));
    }
    return *window;
}

bool WaitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

namespace {
// Writes the lowest byte first: 256 in two bytes becomes 0 and 1. The vector must already reach
// past the field, as nothing grows here.
void Put(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
} // namespace

// With 4,096 data bytes a set takes 32 + 4,096 = 4,128 bytes, so the second set starts at 256 +
// 4,128 = 4,384.
std::vector<std::uint8_t> MiraBytes(std::int32_t dataBytes, std::uint8_t divisor, const std::vector<TMiraSet> &sets)
{
    std::vector<std::uint8_t> bytes(256, 0);
    Put(bytes, 0, static_cast<std::uint32_t>(sets.size()), 4);
    Put(bytes, 6, 256, 2);
    Put(bytes, 8, 32, 2);
    Put(bytes, 14, static_cast<std::uint32_t>(dataBytes), 4);
    bytes[20] = divisor;
    for (const TMiraSet &set : sets) {
        const std::size_t base = bytes.size();
        bytes.resize(base + 32 + static_cast<std::size_t>(dataBytes), 0);
        bytes[base] = set.Channel;
        Put(bytes, base + 2, set.PreTrigger, 2);
        Put(bytes, base + 4, static_cast<std::uint64_t>(set.TimeStamp), 8);
        Put(bytes, base + 12, static_cast<std::uint32_t>(set.TRIndex), 4);
        // Sample i needs bytes 2i and 2i + 1, and both must lie within the page. Surplus samples
        // are dropped, so they cannot run into the next set; with 5 data bytes two samples fit and
        // the last byte stays 0.
        for (std::size_t i = 0; i < set.Samples.size() && 2 * i + 1 < static_cast<std::size_t>(dataBytes); ++i)
            Put(bytes, base + 32 + 2 * i, static_cast<std::uint16_t>(set.Samples[i]), 2);
    }
    return bytes;
}

void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open stays failed, so this one check covers opening as well as
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector; reading a field from it then throws in at().
std::vector<std::uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int32_t ReadI32(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // Starts at the highest byte, so 0, 1, 0, 0 gives 256. Shifting is done unsigned and the sign
    // appears only in the final cast.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return static_cast<std::int32_t>(value);
}

float ReadF32(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    const std::uint32_t raw = static_cast<std::uint32_t>(ReadI32(bytes, offset));
    float value = 0.0f;
    // Copies the bits unchanged, where a cast would convert the number: 0x3F800000 becomes 1.0.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

std::optional<QString> TScriptedDialogs::ChooseFile(QFileDialog &)
{
    ++FileDialogsShown;
    // An empty queue acts as a dialog that was cancelled; it has been counted above all the same.
    if (Files.empty())
        return std::nullopt;
    QString file = Files.front();
    Files.pop_front();
    return file;
}

QMessageBox::StandardButton TScriptedDialogs::Ask(QWidget *, const QString &text)
{
    Questions << text;
    // A question without a queued answer gets Cancel, so it cannot block the test.
    if (Answers.empty())
        return QMessageBox::Cancel;
    const QMessageBox::StandardButton answer = Answers.front();
    Answers.pop_front();
    return answer;
}

void TScriptedDialogs::ShowError(QWidget *parent, const QString &text)
{
    // Recorded before the callback, which therefore finds this text already in Errors.
    Errors << text;
    if (OnError)
        OnError(parent);
}

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList &texts, std::ostream *out)
{
    *out << "{";
    for (const QString &text : texts)
        *out << " \"" << text.toStdString() << "\"";
    *out << " }";
}

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps its configuration for the life of the process; LeakSanitizer would
// report it at exit as a leak of ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
