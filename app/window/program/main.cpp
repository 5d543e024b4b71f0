// kelpfeat: the GUI program. Clears the temporary files an earlier session left, names the
// application, and runs the main window until it closes.
#include <QApplication>

#include "app/kelpfeatjob.h"
#include "app/window/mainformklp.h"
#include "app/window/helpwindow.h"
#include "app/window/startup.h"
#include "imgexport/fmbmpclp.h"

#include <memory>

int main(int argc, char **argv)
{
    RemoveTemporaryFiles(TemporaryFolder());

    QApplication application(argc, argv);
    // The application name, not the display name: Qt would append a display name to every
    // window caption.
    QApplication::setApplicationName(KelpfeatApplicationTitle);
    QApplication::setOrganizationName("Orvane");
    QApplication::setApplicationVersion(QString::fromStdString(BuildReleaseText()));

    // Every diagram container's "as Bitmap to Clipboard/File..." opens the export dialog, whose
    // help goes to the program's help window.
    std::unique_ptr<THelpWindow> exportHelp;
    InstallBitmapExport([&exportHelp](const QString &Topic) {
        if (!exportHelp)
            exportHelp = std::make_unique<THelpWindow>();
        exportHelp->ShowTopic(Topic);
    });

    TMainFormKLP window;
    window.show();
    return application.exec();
}
