#pragma once
// Standard file dialogs behind a small interface, so that tests answer them
// without a modal window. Reach it with sd::platform::Get<Dialogs>() and
// replace it in tests with ScopedOverride<Dialogs>. GUI thread only.

#include "platform/core/Services.h"

#include <functional>
#include <optional>
#include <string>

namespace sd::platform {

// What a folder picker asks of the dialog.
struct FolderRequest {
    std::string title; // window title; "" for the dialog's own
    std::string
        startFolder; // folder shown and selected when the dialog opens; "" for the current one
    bool newFolderButton = false; // the user may create folders in the dialog
    bool editBox = false; // a line where the user may type the path
    bool onTop = false; // the dialog stays above other windows

    // Called once when the dialog is placed, with its outer rectangle; the
    // dialog moves when left or top come back changed.
    std::function<void(int& left, int& top, int width, int height)> placed;
    // Called for each folder the user selects; the answer tells whether that
    // folder may be confirmed.
    std::function<bool(const std::string& path)> selectionChanged;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Runs a modal folder picker. The chosen folder, or nullopt when cancelled.
    virtual std::optional<std::string> BrowseForFolder(const FolderRequest& request) = 0;
};

// The production dialogs: Qt's own (non-native) QFileDialog.
template <> Dialogs& DefaultService<Dialogs>();

} // namespace sd::platform
