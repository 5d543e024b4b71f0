#pragma once
// Support of the window tests: one QApplication for the test program, per-test folders that the
// XDG variables point at (settings store, cache, runtime), Mira files written byte by byte from
// the layout table, and dialogs answered by the test instead of a human.
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/window/dialogs.h"
#include "testing/waits.h"

class QApplication;
class QTemporaryDir;
class TMainFormKLP;
class TScriptedDialogs;
struct TGeneratorOptions;

// Readable failure messages for Qt strings.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QStringList &texts, std::ostream *out);

// The test program's application, created on first use (offscreen platform, C locale numbers).
QApplication &TestApplication();

// Points XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR at owner-only folders of root, so
// that a test reads and writes only its own settings (and the runtime folder is as private as the
// acquisition link requires), then creates the application.
void UsePrivateFolders(const QTemporaryDir &root);

// Waits while processing events until done() holds or timeoutMs passed (by default the bound
// that only catches a hang); returns done().
// A generated transient data file in root; a failure to write it fails the test.
QString GenerateIn(const QTemporaryDir &root, const char *name, const TGeneratorOptions &options);

// Creates the main window with dialogs the test answers and shows it, which loads the settings.
// waitActive also waits until it is the active window: focus changes need that.
TMainFormKLP &ShowMainWindow(std::unique_ptr<TMainFormKLP> &window, TScriptedDialogs *&dialogs, bool connectReceiver,
                             bool waitActive);

// A named control of a window; a missing one fails the test.
template <class T> T *FindControl(const QObject &window, const char *name)
{
    T *control = window.findChild<T *>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
}

bool WaitUntil(const std::function<bool()> &done, int timeoutMs = testwait::HangBoundMs());

struct TMiraSet {
    std::uint8_t Channel = 1;
    std::uint16_t PreTrigger = 0;
    std::int64_t TimeStamp = 0;
    std::int32_t TRIndex = 1;
    std::vector<std::int16_t> Samples; // the rest of the page is 0
};

// A Mira file: 256-byte file header (set count, sizes 256 and 32, data bytes, divisor), then per
// set a 32-byte set header and DataBytes of samples.
std::vector<std::uint8_t> MiraBytes(std::int32_t dataBytes, std::uint8_t divisor, const std::vector<TMiraSet> &sets);
void WriteFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

// Little-endian fields of a byte image.
std::int32_t ReadI32(const std::vector<std::uint8_t> &bytes, std::size_t offset);
float ReadF32(const std::vector<std::uint8_t> &bytes, std::size_t offset);

// Dialogs that the test answers: files to choose and answers to give, in order; what was asked
// and shown is recorded.
class TScriptedDialogs : public TMainFormDialogs {
public:
    std::deque<QString> Files;
    std::deque<QMessageBox::StandardButton> Answers;
    QStringList Questions;
    QStringList Errors;
    int FileDialogsShown = 0;
    // Called with each error as it is shown (the window's state at that moment).
    std::function<void(QWidget *parent)> OnError;

    std::optional<QString> ChooseFile(QFileDialog &dialog) override;
    QMessageBox::StandardButton Ask(QWidget *parent, const QString &text) override;
    void ShowError(QWidget *parent, const QString &text) override;
};
