// trview: shows one transient diagram container on a transient data file.
//
//   trview FILE.tra [--set N] [--type 0|1|2] [--client] [--range OFFSET LENGTH] [--fixed MV]
//                   [--follow] [--dialog goto|settings] [--quit-after MS] [--size WxH]
//
// --client opens the client view (a spectrum of the marked region); --follow re-reads the file
// header twice a second, so that sets an acquisition appends become reachable; --dialog opens
// one of the dialogs after start (for screenshots); --quit-after ends the program.
#include "app/window/helpwindow.h"
#include "imgexport/fmbmpclp.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const char Usage[] =
    "Usage: trview FILE.tra [--set N] [--type 0|1|2] [--client] [--range OFFSET LENGTH]\n"
    "                       [--fixed MV] [--follow] [--dialog goto|settings] [--quit-after MS]\n"
    "                       [--size WxH]\n";

// Accepts a whole decimal number and nothing after it: for "12x" strtol stops at the x, so *end is
// not zero, and for "" it leaves end at text. value is written on success alone, so a refused
// argument leaves the default in place. The lower limit is -2147483647, one above the smallest
// 32-bit integer.
bool ToInt(const char *text, int &value)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < -2147483647L || v > 2147483647L)
        return false;
    value = int(v);
    return true;
}
} // namespace

// Exit codes: 0 after the help text, 2 for wrong arguments, 1 when the container holds no file
// after loading, otherwise the result of the event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("trview");
    std::string file;
    int set = 1, type = 0, quitAfter = -1, width = 1000, height = 620;
    // Negative start values mean "not given". The tests further down (offset >= 0, length > 0,
    // fixed > 0, quitAfter >= 0) rely on them to leave the diagram's own settings alone.
    int offset = -1, length = -1;
    double fixed = -1;
    bool client = false, follow = false;
    std::string dialog;
    const QStringList args = QApplication::arguments();
    // The first argument without a leading dash is the file. A second one, an empty one or an
    // unknown option clears ok and ends in the usage text.
    for (int i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        // Steps i onto the option's value, so the loop's own ++i then goes on to the next option.
        // With no argument left, i stays and the result is false.
        auto next = [&](int &value) {
            return i + 1 < args.size() && ToInt(args[++i].toStdString().c_str(), value);
        };
        bool ok = true;
        if (a == "--set")
            ok = next(set);
        else if (a == "--type")
            ok = next(type) && type >= 0 && type <= 2;
        else if (a == "--client")
            client = true;
        else if (a == "--follow")
            follow = true;
        else if (a == "--range")
            ok = next(offset) && next(length);
        else if (a == "--fixed")
            ok = i + 1 < args.size() && (fixed = args[++i].toDouble(&ok), ok);
        else if (a == "--quit-after")
            ok = next(quitAfter);
        else if (a == "--dialog")
            ok = i + 1 < args.size() && ((dialog = args[++i].toStdString()) == "goto" || dialog == "settings");
        else if (a == "--size")
            ok = i + 1 < args.size() && std::sscanf(args[++i].toStdString().c_str(), "%dx%d", &width, &height) == 2;
        else if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && file.empty())
            file = a;
        else
            ok = false;
        if (!ok) {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }

    // Declared before the window and so destroyed after it, since both handlers below hold it by
    // reference.
    THelpWindow help;
    SetHelpHandler([&help](const QString &topic) { help.ShowTopic(topic); });
    // "as Bitmap to Clipboard/File..." opens the export dialog, as in the program.
    InstallBitmapExport([&help](const QString &topic) { help.ShowTopic(topic); });

    QWidget window;
    window.setWindowTitle(QString::fromStdString("trview - " + file));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *container = new TTRDiagramContainer(&window);
    layout->addWidget(container);
    container->SetClientMenu(true);
    container->LoadFile(file);
    TTRDiagram &diagram = *container->TRDiagram();
    // The presence of a file object decides whether loading worked; the set, range and scale below
    // are applied to it after this test.
    if (!diagram.TRFile) {
        std::fprintf(stderr, "%s is not a readable transient data file.\n", file.c_str());
        return 1;
    }
    diagram.SelectSet(set);
    // The narrowing is harmless because parsing has limited type to 0 to 2; an unchecked 300 would
    // turn into 44.
    container->SetContainerDisplayType(uint8_t(type));
    if (offset >= 0 && length > 0)
        diagram.SetRange(offset, length);
    if (fixed > 0) {
        container->ToggleAutoScale();
        diagram.FixedScale = float(fixed);
    }
    window.resize(width, height);
    window.show();
    container->SetActive(true);
    if (client)
        container->CreateClient();
    container->SetChangedNotify();

    // Declared after the window, so it is gone before the container and diagram its callback uses.
    QTimer followTimer;
    if (follow) {
        QObject::connect(&followTimer, &QTimer::timeout, [container, &diagram] {
            // The count is taken before the header is read again, so the panels are updated when
            // it has changed and not on each tick.
            const int32_t before = diagram.SetCount();
            diagram.RefreshFileHeader();
            if (diagram.SetCount() != before)
                container->UpdatePanels();
        });
        followTimer.start(500);
    }
    // The delayed call runs from the event loop, after the window is up. The container is the
    // context object, so the call is dropped if it is destroyed first.
    if (dialog == "goto")
        QTimer::singleShot(300, container, [container] { container->GoToSetCommand(); });
    else if (dialog == "settings")
        QTimer::singleShot(300, container, [container] { container->SettingsCommand(); });
    // This timer also fires while a modal dialog runs its own event loop, and exit() ends that
    // loop too, so a run with --dialog can finish unattended.
    if (quitAfter >= 0)
        QTimer::singleShot(quitAfter, &app, [] { QApplication::exit(0); });
    return app.exec();
}
