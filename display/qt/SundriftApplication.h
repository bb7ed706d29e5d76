#pragma once
// The display program's application object. No exception crosses Qt's event
// loop: notify() catches what an event handler throws and shows it, as the
// program entry does for exceptions of the start-up.

#include <QApplication>

#include <exception>
#include <string>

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
