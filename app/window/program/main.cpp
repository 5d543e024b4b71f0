// kelpfeat: the GUI program. Clears the temporary files an earlier session left, names the
// application, and runs the main window until it closes.
#include <QApplication>

#include "app/kelpfeatjob.h"
#include "app/window/featureplotwindow.h"
#include "app/window/mainformklp.h"
#include "app/window/startup.h"

int main(int argc, char **argv)
{
    RemoveTemporaryFiles(TemporaryFolder());

    QApplication application(argc, argv);
    // The application name, not the display name: Qt would append a display name to every
    // window caption.
    QApplication::setApplicationName(KelpfeatApplicationTitle);
    QApplication::setOrganizationName("Orvane");
    QApplication::setApplicationVersion(QString::fromStdString(BuildReleaseText()));

    // kelpfeat --features FILE.trf: the "Features" window of that file on its own.
    if (const qsizetype at = QApplication::arguments().indexOf("--features"); at >= 0)
        return RunFeaturePlotProgram(QApplication::arguments().value(at + 1));

    TMainFormKLP window;
    window.show();
    return application.exec();
}
