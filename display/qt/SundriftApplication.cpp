#include "display/qt/SundriftApplication.h"

#include "display/core/DpiFont.h"
#include "platform/core/Services.h"

#include <QScreen>
#include <QWidget>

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

int GetScreenDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchX()) : -1;
}

void ApplyDpiFont(QWidget* form, int dpi)
{
    if (!form)
        return;
    QFont font = form->font();
    font.setFamily(QString::fromUtf8(kDpiFontName));
    if (font.pointSize() > 0)
        font.setPointSize(DpiAdjustedFontSize(font.pointSize(), dpi));
    form->setFont(font);
}

void ApplyDpiFontToForms(std::initializer_list<QWidget*> forms)
{
    const int dpi = GetScreenDpi();
    for (QWidget* form : forms)
        ApplyDpiFont(form, dpi);
}
