#pragma once
// The main form as the command line and the second-start commands see it:
// forwards each operation to the form's members. The command line is parsed
// into the form's CommandLine state in place. Refreshes of books and images,
// from the second-start commands and the folder watch, only mark the
// sources (ISourceRefreshes): the next scene applies them. ChooseMessage
// is the quick away dialog's (its modal result and combo box text). The
// form owns one. GUI thread only.

#include "display/core/CommandLineModes.h"
#include "display/core/ImageScripts.h"
#include "display/core/SecondStartCommands.h"

#include <QStringList>

class ISourceRefreshes;
class TMainForm;
namespace sd::platform {
class DirectoryWatcher;
}

// The single-instance name: one running copy per user and program file name.
std::string DisplayInstanceName();
// XSCREENSAVER_WINDOW: the window the screensaver daemon made for this copy
// ("" when unset).
std::string SaverWindowVariable();

class MainFormCommands : public ICommandLineHost, public ISecondStartHost {
public:
    // scripted: the sources' ScriptedImageLists, which each scene empties.
    MainFormCommands(TMainForm& form, ISourceRefreshes& sources,
        std::vector<KoConfigEntryManager*>& scripted);

    // TMainForm::ParseCommandLine: one pass over form.Arguments.
    bool ParseCommandLine(bool firstPass);
    // TMainForm::OneInstanceInstanceStarted.
    void InstanceStarted(const QStringList& arguments);
    // End of TMainForm::StartUp: runs the commands that arrived during it.
    void StartUpFinished() { secondStart_.StartUpFinished(); }

    // TMainForm::SetupDirectoryWatch: the watch (OxygenDirectorySpy, made
    // here on first use) over the default and book image folders, enabled
    // by CheckboxWatchDirectoriesForChanges; changes mark the sources'
    // QuotesDirty or ImagesDirty.
    void SetupDirectoryWatch();
    sd::platform::DirectoryWatcher* Watcher() const { return watcher_; }

    // RunImageScriptsOnce and the rest: trusted folders are the media folder
    // and the default image list's folders.
    ImageScripts& Scripts();

    // ICommandLineHost
    void StartParentWatch() override;
    void EmbedWindowInParent(std::uintptr_t parent) override;
    void RequestRelayout() override;
    void RequestExit() override;
    std::uintptr_t RootWindow() override;
    void StartUpdateCheck(const std::string& option) override;
    int ChooseMessage(std::string& text) override;

    // ISecondStartHost
    void ReloadBooks() override;
    void RefreshImages() override;
    std::string& AwayMessage() override;
    void SetAwayOverride(bool on) override;
    void AdvanceNow() override;
    void RunWhenIdle(std::function<void()> action) override;

private:
    TMainForm& form_;
    ISourceRefreshes& sources_;
    SecondStartCommands secondStart_ { *this };
    sd::platform::DirectoryWatcher* watcher_ = nullptr;
    ImageScripts scripts_;
};
