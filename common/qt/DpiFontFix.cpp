/*
 * Gives each form the shared DPI font family and rescales its point size for the primary screen's
 * logical DPI, which is read once per batch of forms.
 */
#include "common/qt/DpiFontFix.h"

#include "common/core/DpiFont.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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
    // A font sized in pixels reports a point size of -1, so only its family changes.
    if (font.pointSize() > 0)
        font.setPointSize(DpiAdjustedFontSize(font.pointSize(), dpi));
    form->setFont(font);
}

void ApplyDpiFontToForms(std::initializer_list<QWidget*> forms)
{
    // One reading keeps every form in the batch on the same resolution.
    const int dpi = GetScreenDpi();
    for (QWidget* form : forms)
        ApplyDpiFont(form, dpi);
}
