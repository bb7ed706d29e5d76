/*
 * Shows each MessageRequest as a modal QMessageBox, mapping the request's icon, buttons and
 * default button to Qt's. The scope's opening and closed steps run around every box shown, and
 * when its quiet step says so, the text is printed instead and the default button is the answer.
 * InstallQtMessageBoxes keeps one function-local instance and makes it the process default.
 */
#include "QtMessageBoxes.h"

#include "platform/core/QtText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace sd::platform {
namespace {

QMessageBox::StandardButton ToQt(MsgResult r)
{
    switch (r) {
    case MsgResult::Ok: return QMessageBox::Ok;
    case MsgResult::Cancel: return QMessageBox::Cancel;
    case MsgResult::Yes: return QMessageBox::Yes;
    case MsgResult::No: return QMessageBox::No;
    }
    // Reached only for a value outside the listed cases.
    return QMessageBox::Ok;
}

} // namespace

QWidget* MessageBoxParent(const MessageRequest& request)
{
    if (request.ownerWindow)
        return static_cast<QWidget*>(request.ownerWindow)->window();
    if (request.parent != MsgParent::FocusWindow)
        return nullptr;
    if (QWidget* focus = QApplication::focusWidget())
        return focus->window();
    return QApplication::activeWindow();
}

MsgResult QtMessageBoxes::Show(const MessageRequest& r)
{
    // A caption of "Save" gives "Save: text"; an empty caption prints the text alone.
    if (scope_.quiet && scope_.quiet()) {
        std::fprintf(stderr, "%s%s%s\n", r.caption.c_str(), r.caption.empty() ? "" : ": ",
            r.text.c_str());
        return r.defaultButton;
    }
    QString text = ToQ(r.text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // An owner the request names wins over the program's usual owner.
    QWidget* owner = r.ownerWindow ? nullptr : (scope_.owner ? scope_.owner() : nullptr);
    // On the heap: the window it belongs to may go while it is open, and
    // takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(owner ? owner : MessageBoxParent(r));
    // Without the hint a stay-on-top owner would cover its own box.
    if (owner && owner->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setWindowTitle(ToQ(r.caption));
    box->setText(text);
    switch (r.icon) {
    case MsgIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box->setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box->setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box->setIcon(QMessageBox::Question); break;
    }
    switch (r.buttons) {
    case MsgButtons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    box->setDefaultButton(ToQt(r.defaultButton));
    if (scope_.opening)
        scope_.opening();
    // exec() runs a nested event loop in which the owner window, and the box with it, may be
    // deleted; the QPointer is then null and the delete below does nothing.
    const int pressed = box->exec();
    delete box.data();
    // Runs even when the box was deleted during exec(), so opening and closed always come in
    // pairs.
    if (scope_.closed)
        scope_.closed();
    switch (pressed) {
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    // Any other result, such as a box closed with Escape or ended with a rejected code, counts as
    // No for a Yes/No box, which offers no Cancel, and as Ok otherwise.
    default: return r.buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    }
}

void InstallQtMessageBoxes(MessageBoxScope scope)
{
    // One instance for the whole process; a later call only replaces its scope.
    static QtMessageBoxes boxes;
    boxes.SetScope(std::move(scope));
    SetProcessDefault<MessageBoxes>(&boxes);
}

} // namespace sd::platform
