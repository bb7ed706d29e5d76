/*
 * Fills a platform folder request from the component's properties, passes the dialog's placement
 * and selection callbacks to the events and then the Do* hooks, and stores the chosen folder in
 * Path only when one is returned.
 */
#include "TMyBrowseForFolder.h"

#include "platform/qt/Dialogs.h"

#include <filesystem>

bool TMyBrowseForFolder::Execute()
{
    sd::platform::FolderRequest request;
    request.title = Title;
    request.startFolder = Path;
    request.newFolderButton = NewDialogStyle;
    request.editBox = EditBox;
    request.onTop = OnTop;
    request.placed = [this](int& left, int& top, int width, int height) {
        if (OnSetPosition)
            OnSetPosition(this, left, top, width, height);
        DoSetPosition(left, top, width, height);
    };
    request.selectionChanged = [this](const std::string& path) {
        std::error_code ec;
        bool enableOk = std::filesystem::is_directory(path, ec);
        if (OnSelChanged)
            OnSelChanged(this, path, enableOk);
        DoSelChanged(path, enableOk);
        // Whatever the event and the hook leave in enableOk decides whether the dialog allows
        // confirming; a failed check, as for a missing path, starts it as false.
        return enableOk;
    };
    const auto chosen = sd::platform::Get<sd::platform::Dialogs>().BrowseForFolder(request);
    if (!chosen)
        return false;
    Path = *chosen;
    return true;
}

void TMyBrowseForFolder::SetStatusText(const std::string&)
{
}

void TMyBrowseForFolder::DoSelChanged(const std::string&, bool&)
{
}

void TMyBrowseForFolder::DoSetPosition(int&, int&, int, int)
{
}
