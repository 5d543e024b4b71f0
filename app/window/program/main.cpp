// kelpfeat: the GUI program. Clears the temporary files an earlier session left, names the
// application, and runs the main window until it closes; a transient data file named on the
// command line is chosen once the window shows. Without a display it says so in one line and
// points to kelpfeat-cli, instead of letting Qt abort.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/kelpfeatjob.h"
#include "app/window/featureplotwindow.h"
#include "app/window/locationwindow.h"
#include "app/window/mainformklp.h"
#include "app/window/helpwindow.h"
#include "app/window/startup.h"
#include "imgexport/fmbmpclp.h"
#include "kelpfeat_version.h"

namespace {
std::vector<std::string> ArgumentsAfterProgram(const QStringList &arguments)
{
    std::vector<std::string> result;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        result.push_back(arguments[i].toStdString());
    return result;
}

// Our icon from the share folder beside the program, so that an unpacked tree shows it too; the
// icon theme's copy when there is none (an installation elsewhere on the system).
QIcon ProgramIcon()
{
    QIcon icon;
    const QDir share(QCoreApplication::applicationDirPath() + "/../share/icons/hicolor");
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = share.filePath(QStringLiteral("%1x%1/apps/kelpfeat.png").arg(size));
        if (QFileInfo(file).isFile())
            icon.addFile(file, QSize(size, size));
    }
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("kelpfeat")) : icon;
}

// Qt reports a platform plugin that cannot start (a display that does not answer, a missing
// plugin) as a fatal error and aborts. While the application is being constructed its messages
// are held back: a fatal one becomes our one line and status 1, the others are passed on once
// the construction has succeeded.
struct THeldMessage {
    QtMsgType Type;
    const char *Category; // Qt's categories are static texts
    QString Text;
};
std::vector<THeldMessage> HeldMessages;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        const char *display = std::getenv("DISPLAY");
        std::fputs(DisplayFailedMessage(display != nullptr ? display : "").c_str(), stderr);
        std::fflush(stdout);
        std::_Exit(1);
    }
    HeldMessages.push_back({type, context.category, text});
}

void PassOnHeldMessages()
{
    for (const THeldMessage &message : HeldMessages)
        qt_message_output(message.Type, QMessageLogContext(nullptr, 0, nullptr, message.Category), message.Text);
    HeldMessages.clear();
}
} // namespace

int main(int argc, char **argv)
{
    // --help and --version answer without a display, so they are looked for before Qt needs one.
    // Qt's options are still in argv here; errors are only reported after Qt has taken them.
    const TProgramArguments early = ParseProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (early.Help) {
        std::fputs(ProgramUsage().c_str(), stdout);
        return 0;
    }
    if (early.Version) {
        std::printf("kelpfeat %s\n", KELPFEAT_VERSION);
        return 0;
    }

    if (!DisplayAvailable(std::vector<std::string>(argv + 1, argv + argc), ProcessDisplayEnvironment())) {
        std::fputs(NoDisplayMessage().c_str(), stderr);
        return 1;
    }

    RemoveTemporaryFiles(TemporaryFolder());

    const QtMessageHandler previousHandler = qInstallMessageHandler(HoldStartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    PassOnHeldMessages();
    // The application name, not the display name: Qt would append a display name to every
    // window caption.
    QApplication::setApplicationName(KelpfeatApplicationTitle);
    QApplication::setOrganizationName("Orvane");
    QApplication::setApplicationVersion(QString::fromStdString(BuildReleaseText()));
    // Ties the windows to the desktop entry (and its icon) on desktops that match them up.
    QApplication::setDesktopFileName(QStringLiteral("kelpfeat"));
    QApplication::setWindowIcon(ProgramIcon());

    const TProgramArguments arguments = ParseProgramArguments(ArgumentsAfterProgram(QApplication::arguments()));
    if (!arguments.Error.empty()) {
        std::fprintf(stderr, "kelpfeat: %s\nTry 'kelpfeat --help'.\n", arguments.Error.c_str());
        return 2;
    }

    // Every diagram container's "as Bitmap to Clipboard/File..." opens the export dialog, whose
    // help goes to the program's help window.
    std::unique_ptr<THelpWindow> exportHelp;
    InstallBitmapExport([&exportHelp](const QString &Topic) {
        if (!exportHelp)
            exportHelp = std::make_unique<THelpWindow>();
        exportHelp->ShowTopic(Topic);
    });

    // kelpfeat --features FILE.trf: the "Features" window of that file on its own.
    if (arguments.Features)
        return RunFeaturePlotProgram(QString::fromStdString(arguments.FeatureFile));

    // kelpfeat --location FILE.tra [--layout LAYOUT.json]: the "Location" window on its own.
    if (arguments.Location)
        return RunLocationProgram(QString::fromStdString(arguments.TRAFile), QString::fromStdString(arguments.LayoutFile));

    TMainFormKLP window;
    window.show();
    if (!arguments.TRAFile.empty()) {
        // After the window has shown and loaded the saved settings, so the named file wins over
        // the last one; its messages then appear over a visible window.
        const QString file = QFileInfo(QString::fromStdString(arguments.TRAFile)).absoluteFilePath();
        QTimer::singleShot(0, &window, [&window, file] { window.ChooseStartFile(file); });
    }
    return application.exec();
}
