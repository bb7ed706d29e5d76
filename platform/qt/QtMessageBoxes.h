#pragma once
// Message boxes shown with QMessageBox; programs install this at start-up
// with InstallQtMessageBoxes().

#include "platform/core/Services.h"

#include <functional>

class QWidget;

namespace sd::platform {

// What a program does around every box it shows.
struct MessageBoxScope {
    // The window that owns the box (null: the request's own rule). A box
    // owned by a stay-on-top window stays on top as well.
    std::function<QWidget*()> owner;
    // Before the box shows and after it closes (a full-screen window gives
    // back the mouse and shows the cursor, and takes them again).
    std::function<void()> opening;
    std::function<void()> closed;
    // True: the box is not shown; its text goes to standard error and the
    // default button is the answer (nobody may be there to answer it).
    std::function<bool()> quiet;
};

class QtMessageBoxes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override;

    void SetScope(MessageBoxScope scope) { scope_ = std::move(scope); }

private:
    MessageBoxScope scope_;
};

// The window a box for the request gets as its parent: for
// MsgParent::FocusWindow the top window of the focus widget, else the
// active window; null for MsgParent::None or when no window has the focus.
QWidget* MessageBoxParent(const MessageRequest& request);

// Makes QtMessageBoxes the process default, with the program's scope for
// every box. Call after QApplication exists; again to change the scope.
void InstallQtMessageBoxes(MessageBoxScope scope = {});

} // namespace sd::platform
