#pragma once
// The display program's application object. No exception crosses Qt's event
// loop: notify() catches what an event handler throws and shows it, as the
// program entry does for exceptions of the start-up.

#include <QApplication>

#include <exception>
#include <initializer_list>
#include <string>

class QWidget;

class TSundriftApplication : public QApplication {
public:
    TSundriftApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the exception in a message box: its message for the library's
    // and the standard exceptions, an empty message for anything else.
    static void ShowException(std::exception_ptr error);
    // The message ShowException shows.
    static std::string ExceptionMessage(std::exception_ptr error);
};

// The horizontal logical pixels per inch of the primary screen; -1 without one.
int GetScreenDpi();
// The DPI font fix on one form (see DpiFont.h).
void ApplyDpiFont(QWidget* form, int dpi);
// The fix on each form with one screen resolution; null forms are skipped.
void ApplyDpiFontToForms(std::initializer_list<QWidget*> forms);
