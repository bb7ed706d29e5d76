/*
 * Keeps exceptions from leaving Qt's event loop: notify wraps every event delivery, and any throw
 * becomes an error message box shown through the platform's message service.
 */
#include "display/qt/SundriftApplication.h"

#include "platform/core/Services.h"

TSundriftApplication::TSundriftApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TSundriftApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
    }
    // Reached only after a throw; false reports the event as not handled.
    return false;
}

std::string TSundriftApplication::ExceptionMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Empty for a null pointer and for exceptions not derived from std::exception.
    return {};
}

void TSundriftApplication::ShowException(std::exception_ptr error)
{
    sd::platform::MessageRequest request;
    request.text = ExceptionMessage(error);
    request.caption = "Sundrift";
    request.icon = sd::platform::MsgIcon::Error;
    try {
        sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
    } catch (...) {
        // Nothing is left to show it with.
    }
}
