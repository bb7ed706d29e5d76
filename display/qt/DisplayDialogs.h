#pragma once
// The file and font dialogs of the display program's options dialog behind a
// small interface, so tests answer them without a modal window. Reach it
// with sd::platform::Get<DisplayDialogs>() and replace it in tests with
// sd::platform::ScopedOverride<DisplayDialogs>. GUI thread only.

#include "platform/core/Services.h"

#include <QColor>
#include <QFont>

#include <optional>
#include <string>

class QWidget;

struct FileDialogRequest {
    bool save = false; // a save dialog (asks before overwriting) or an open dialog
    std::string title;
    std::string fileName; // the proposed file, a full path
    // Class library filter text: "Ini Settings Files (*.ini)|*.ini|All Files (*.*)|*.*".
    std::string filter;
    std::string defaultExt; // ".ini": added to a chosen name without a suffix
};

struct FontChoice {
    QFont font;
    QColor color;
};

class DisplayDialogs {
public:
    virtual ~DisplayDialogs() = default;
    // The chosen file, or nullopt when cancelled.
    virtual std::optional<std::string> AskFile(QWidget* parent, const FileDialogRequest& request)
        = 0;
    // A font with its colour (effects shown, scalable fonts only); nullopt when cancelled.
    virtual std::optional<FontChoice> AskFont(QWidget* parent, const FontChoice& start) = 0;
};

// Qt's file dialog with the filter converted to Qt's form, and Qt's font
// dialog followed by its colour dialog.
namespace sd::platform {
template <> DisplayDialogs& DefaultService<DisplayDialogs>();
} // namespace sd::platform

// "Ini Settings Files (*.ini)|*.ini|All Files (*.*)|*.*" becomes
// "Ini Settings Files (*.ini);;All Files (*)".
std::string QtNameFilters(const std::string& filter);
