#pragma once
// How non-visual code (the opener, the extraction run) shows a message box. The window
// implements it with a modal box with one OK button, the command-line tool with standard error.
// Core code holds a pointer and never includes a widget header.
#include <string>

class TNotifier {
public:
    virtual ~TNotifier() = default;
    virtual void ShowMessage(const std::string &text) = 0;
};
