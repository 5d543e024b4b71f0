#pragma once
// One QApplication for a GUI test program (the offscreen platform is set by the test runner). It
// is never destroyed: tearing it down among the exit handlers would run after Qt's own globals.
#include <QApplication>

inline QApplication &GuiApp()
{
    static int argc = 1;
    static char name[] = "trdisplay_gui_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}
