#pragma once
// One QApplication for a GUI test program (the offscreen platform is set by the test runner).
#include <QApplication>

inline QApplication &GuiApp()
{
    static int argc = 1;
    static char name[] = "diagram_gui_test";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}
