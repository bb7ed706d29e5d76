/*
 * Adapts the main form to the command-line parser and to second-start commands, forwarding most
 * calls to TMainForm members. Command-line parsing copies the form's mode and split fields into a
 * CommandLineState, lets the shared parser change it with this object as host, and writes the
 * result back. Arguments from a later started copy go to the SecondStartCommands member. Book and
 * image refreshes only set the form's QuotesDirty or ImagesDirty flags. The directory watcher is
 * created on the first SetupDirectoryWatch call, parented to the form, and reconfigured on later
 * calls.
 */
#include "display/qt/MainFormCommands.h"

#include "display/qt/QuickAwayFormUnit.h"

#include "common/qt/WindowFunctions.h"
#include "display/qt/MainFormUnit.h"
#include "display/core/DisplayPaths.h"
#include "display/core/SourceWatch.h"
#include "platform/core/QtText.h"
#include "platform/qt/DirectoryWatcher.h"
#include "platform/core/Services.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>

// Builds the single-instance key from a fixed prefix and the program file's base name: a path
// ending in "/bin/app" gives the prefix plus "app", and a path with no slash is used whole.
std::string DisplayInstanceName()
{
    const std::string path = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    const size_t slash = path.find_last_of('/');
    return "Sundrift-" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// The script runner expands dynamic quotes through the form's DynamicQuotes with a null last
// argument; the lambda keeps a reference to the form, which must outlive this object.
MainFormCommands::MainFormCommands(TMainForm& form)
    : form_(form)
    , scripts_(form.ScriptedImageLists,
          [&form](std::string& text, BookStore*& book, ConfigEntryBook*& entry) {
              form.DynamicQuotes.ProcessDynamicQuote(text, book, entry, nullptr);
          })
{
}

ImageScripts& MainFormCommands::Scripts()
{
    // The trusted folders are set again on every call, so the scripts returned always see the
    // default image list's current folders.
    scripts_.SetTrustedFolders({ form_.ProgramDir + std::string(sd::display::kMediaFolderName),
        form_.DefaultImageList.GetFolders() });
    return scripts_;
}

void MainFormCommands::SetupDirectoryWatch()
{
    // Created once and parented to the form, so Qt deletes it with the form; it is also published
    // as the form's OxygenDirectorySpy.
    if (!watcher_) {
        watcher_ = new sd::platform::DirectoryWatcher(&form_);
        watcher_->setObjectName(QStringLiteral("OxygenDirectorySpy"));
        form_.OxygenDirectorySpy = watcher_;
        watcher_->OnChangeDirectory
            = [this](sd::platform::DirectoryWatcher::Change kind, const std::string& path) {
                  using Change = sd::platform::DirectoryWatcher::Change;
                  // File changes and attribute changes keep their kind; any other watcher kind is
                  // treated as an overflow.
                  const SourceChange change = kind == Change::File ? SourceChange::File
                      : kind == Change::Attributes                 ? SourceChange::Attributes
                                                                   : SourceChange::Overflow;
                  MarkChangedSource(change, path, form_.QuotesDirty, form_.ImagesDirty);
              };
    }
    // Folders set only when they changed, and no disable in between: the
    // watch is not walked again needlessly.
    const std::string text = ComposeWatchText(
        form_.DefaultImageList.GetFolders(), form_.BookCollection.GetBookImageFolders());
    // The composed folder text is compared with both the watcher's current directories and the
    // form's last recorded list; only a change pushes the new list and records it.
    if (WatchTextChanged(text, watcher_->Directories(), form_.WatchedFolderList)) {
        watcher_->SetDirectories(text);
        form_.WatchedFolderList = text;
    }
    // Without an options dialog the watch is switched off; otherwise the dialog's checkbox
    // decides, on every call.
    const bool on = form_.OptionsForm
        && form_.OptionsForm->Bool("CheckboxWatchDirectoriesForChanges");
    watcher_->SetEnabled(on);
}

bool MainFormCommands::ParseCommandLine(bool firstPass)
{
    std::vector<std::string> arguments;
    for (const QString& a : form_.Arguments)
        arguments.push_back(sd::FromQ(a));
    // The form's fields are the input of each pass, so the second pass starts from what the first
    // one wrote back.
    CommandLineState state;
    state.modes = { form_.WindowMode, form_.PreviewMode, form_.ScreensaverMode, form_.ConfigMode,
        form_.WakeOnInput };
    state.EmbedParent = form_.EmbedParent;
    state.WatchedParent = form_.WatchedParent;
    state.SplitMonitors = form_.SplitMonitors;
    state.SplitColumns = form_.SplitColumns;
    state.SplitRows = form_.SplitRows;
    state.AwayMessage = form_.AwayMessage;
    state.DontSave = form_.DontSave;
    ::ParseCommandLine(firstPass, arguments,
        sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath(), state, *this);
    form_.WindowMode = state.modes.WindowMode;
    form_.PreviewMode = state.modes.PreviewMode;
    form_.ScreensaverMode = state.modes.ScreensaverMode;
    form_.ConfigMode = state.modes.ConfigMode;
    form_.WakeOnInput = state.modes.WakeOnInput;
    form_.EmbedParent = state.EmbedParent;
    form_.WatchedParent = state.WatchedParent;
    form_.SplitMonitors = state.SplitMonitors;
    form_.SplitColumns = state.SplitColumns;
    form_.SplitRows = state.SplitRows;
    form_.AwayMessage = state.AwayMessage;
    // DontSave is only ever added: a form already set not to save stays so, whatever the parse
    // says.
    form_.DontSave = form_.DontSave || state.DontSave;
    // Always reports success; the parse reaches the caller only through the fields written back
    // above.
    return true;
}

void MainFormCommands::InstanceStarted(const QStringList& arguments)
{
    std::vector<std::string> list;
    for (const QString& a : arguments)
        list.push_back(sd::FromQ(a));
    // SecondStartCommands decides when these run; StartUpFinished releases those that arrived
    // during start-up.
    secondStart_.Received(std::move(list));
}

void MainFormCommands::StartParentWatch()
{
    // Nothing happens when the form has no close-watch timer.
    if (form_.TimerWatchSSClose)
        form_.TimerWatchSSClose->start();
}

void MainFormCommands::EmbedWindowInParent(std::uintptr_t parent)
{
    ::EmbedWindowInParent(&form_, static_cast<WId>(parent));
}

void MainFormCommands::RequestRelayout()
{
    form_.RequestRelayout();
}

void MainFormCommands::RequestExit()
{
    form_.RequestExit();
}

void MainFormCommands::StartUpdateCheck(const std::string& option)
{
    form_.StartUpdateCheck(option);
}

int MainFormCommands::ChooseMessage(std::string& text)
{
    text.clear();
    // The text is emptied first, so a dialog that sets nothing leaves it empty; QuickAwayForm is a
    // guarded pointer and may pass null.
    return ::ChooseAwayMessage(form_.QuickAwayForm.data(), text);
}

// Rescans wait for the next scene, which applies them where nothing of the
// old lists is still in use.
void MainFormCommands::ReloadBooks()
{
    form_.QuotesDirty = true;
}

void MainFormCommands::RefreshImages()
{
    // Like ReloadBooks, this only marks the image lists; the rescan comes later.
    form_.ImagesDirty = true;
}

std::string& MainFormCommands::AwayMessage()
{
    // Returns the form's own string, so edits by the caller change the away message in place.
    return form_.AwayMessage;
}

void MainFormCommands::SetAwayOverride(bool on)
{
    if (!form_.OptionsForm)
        return;
    const QString name = QStringLiteral("acCheckGroupBoxCustomOveride");
    // The control is looked up by object name, first as a checkable group box, then as any button;
    // if neither exists the call does nothing.
    if (auto* group = form_.OptionsForm->findChild<QGroupBox*>(name))
        group->setChecked(on);
    else if (auto* box = form_.OptionsForm->findChild<QAbstractButton*>(name))
        box->setChecked(on);
}

void MainFormCommands::AdvanceNow()
{
    form_.AdvanceNow();
}

void MainFormCommands::RunWhenIdle(std::function<void()> action)
{
    // Without a scene the form runs the action at once.
    form_.RunWhenIdle(std::move(action));
}
