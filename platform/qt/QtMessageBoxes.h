#pragma once
// Message boxes shown with QMessageBox; programs install this at start-up
// with InstallQtMessageBoxes().

#include "platform/core/Services.h"

namespace sd::platform {

class QtMessageBoxes final : public MessageBoxes {
public:
    MsgResult Show(const MessageRequest& request) override;
};

// Makes QtMessageBoxes the process default. Call after QApplication exists.
void InstallQtMessageBoxes();

} // namespace sd::platform
