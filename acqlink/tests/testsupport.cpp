/*
 * Gives the tests a private environment and the waiting they need, so that windows, a fake
 * scheduler and the simulator can be driven from one thread. PumpUntil turns the Qt event loop and
 * rechecks a condition, and the simulator's output reaches Lines through the same loop. Run and
 * WaitFor therefore scan Lines inside PumpUntil instead of blocking on the process. TTestFolders
 * has to exist before a test creates windows, since it redirects the environment and makes sure of
 * the application.
 */
#include "acqlink/tests/testsupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

TTestFolders::TTestFolders()
{
    EnsureApplication(); // fixtures build their windows right after their folders
    std::random_device device;
    FRoot = (std::filesystem::temp_directory_path() / ("kf-acqlink-" + std::to_string(device()))).string();
    std::filesystem::create_directories(FRoot + "/runtime");
    std::filesystem::create_directories(FRoot + "/config");
    std::filesystem::permissions(FRoot + "/runtime", std::filesystem::perms::owner_all);
    // The flags keep an unset variable apart from an empty one, so the destructor can restore
    // either state. The values are copied because setenv may invalidate the pointers from getenv.
    if (const char *v = std::getenv("XDG_RUNTIME_DIR")) {
        FHadRuntime = true;
        FOldRuntime = v;
    }
    if (const char *v = std::getenv("XDG_CONFIG_HOME")) {
        FHadConfig = true;
        FOldConfig = v;
    }
    ::setenv("XDG_RUNTIME_DIR", (FRoot + "/runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
}

TTestFolders::~TTestFolders()
{
    if (FHadRuntime)
        ::setenv("XDG_RUNTIME_DIR", FOldRuntime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    if (FHadConfig)
        ::setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FRoot, ignored);
}

std::string TTestFolders::IniPath() const { return FRoot + "/config/Orvane/orvane.ini"; }

void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    // Qt keeps referring to argc and argv, so they must live as long as the application.
    static int argc = 1;
    static char name[] = "acqlink-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    QTimer tick; // wakes the wait below now and then, so the deadline is seen
    tick.start(20);
    // The condition is tested before the deadline, so one that already holds passes even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TFakeScheduler::TFakeScheduler(std::uint16_t version)
{
    SetWinID(1);
    Window().SetProperty("OrvaneVersionID", version);
}

std::optional<std::int64_t> TFakeScheduler::HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    switch (msg) {
    case msRegister:
        // Requests are recorded before they are answered, so refused ones count too.
        Registered.push_back(wparam);
        return RegisterAnswer;
    case msUnregister:
        Unregistered.push_back(wparam);
        return msAck;
    case msRequestState:
        StateRequests.push_back(wparam);
        return RequestStateAnswer;
    default:
        return TMessager::HandleMessage(msg, wparam, lparam);
    }
}

TSimulatorProcess::TSimulatorProcess(const QStringList &arguments)
{
    const char *program = std::getenv("KF_ACQSIM");
    // Without the variable no process starts and Ready stays false.
    if (program == nullptr)
        return;
    QObject::connect(&FProcess, &QProcess::readyReadStandardOutput, [this] {
        // One signal can bring several lines, and an unfinished line stays in the buffer until its
        // end arrives.
        while (FProcess.canReadLine())
            Lines.push_back(FProcess.readLine().trimmed().toStdString());
    });
    QStringList all = arguments;
    if (!all.contains("--timeout")) {
        // The simulator takes at most 600000 ms.
        const long long bound = std::min<long long>(testwait::HangBound().count(), 600000);
        all << "--timeout" << QString::number(bound);
    }
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(program, all);
    Ready = WaitFor("ready ");
}

TSimulatorProcess::~TSimulatorProcess()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.write("quit\n");
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        // After a normal end this wait returns at once; after a kill it gives the process time to
        // go.
        FProcess.waitForFinished(5000);
    }
}

namespace {
// The time a command is asked to take by its arguments (0 for the others and for bad arguments,
// which the simulator answers at once).
std::chrono::milliseconds RequestedDuration(const std::string &command)
{
    std::istringstream in(command);
    std::string word;
    double first = 0, second = 0;
    in >> word;
    const bool hasFirst = static_cast<bool>(in >> first);
    const bool hasSecond = hasFirst && static_cast<bool>(in >> second);
    // "run 7000 20000" gives 1000 * 7000 / 20000 = 350 ms and "run 3000" gives 3000 ms. "run 3000
    // 0" matches no branch and stays at 0.
    double ms = 0;
    if (word == "run" && hasSecond && second > 0)
        ms = 1000.0 * first / second;
    else if (word == "run" && hasFirst && !hasSecond)
        ms = first; // the default rate is 1000 sets a second
    else if (word == "wait" && hasFirst)
        ms = first;
    else if (word == "waitclients")
        ms = hasSecond ? second : 10000;
    // The clamp comes before the cast because a double too large for long long has no defined
    // conversion.
    return std::chrono::milliseconds(static_cast<long long>(std::clamp(ms, 0.0, 1e12)));
}
} // namespace

bool TSimulatorProcess::Run(const std::string &command)
{
    // Remembered before the write, so the "ok" of an earlier command with the same word isn't
    // taken for this one. An error line ends the wait as well, and the last check turns it into
    // false.
    const std::size_t from = Lines.size();
    FProcess.write((command + "\n").c_str());
    const std::string word = command.substr(0, command.find(' '));
    const auto bound = testwait::HangBound() + RequestedDuration(command);
    return PumpUntil([&] { return Has("ok " + word, from) || Has("error:", from); }, bound) && !Has("error:", from);
}

bool TSimulatorProcess::WaitFor(const std::string &prefix, std::size_t from)
{
    return PumpUntil([&] { return Has(prefix, from); });
}

bool TSimulatorProcess::Has(const std::string &prefix, std::size_t from) const
{
    for (std::size_t i = from; i < Lines.size(); ++i)
        if (Lines[i].rfind(prefix, 0) == 0)
            return true;
    return false;
}

void TSimulatorProcess::Kill()
{
    FProcess.kill();
    FProcess.waitForFinished(testwait::HangBoundMs());
}
