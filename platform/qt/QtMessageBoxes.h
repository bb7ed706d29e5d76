#pragma once
// Message boxes shown with QMessageBox; programs install this at start-up
// with InstallQtMessageBoxes().

#include "platform/core/Services.h"

class QWidget;

namespace sd::platform {

class QtMessageBoxes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override;
};

// The window a box for the request gets as its parent: for
// MsgParent::FocusWindow the top window of the focus widget, else the
// active window; null for MsgParent::None or when no window has the focus.
QWidget* MessageBoxParent(const MessageRequest& request);

// Makes QtMessageBoxes the process default. Call after QApplication exists.
void InstallQtMessageBoxes();

} // namespace sd::platform
