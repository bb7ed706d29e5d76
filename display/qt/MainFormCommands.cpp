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
#include <QTimer>

std::string SaverWindowVariable()
{
    return sd::platform::Get<sd::platform::Environment>().Get("XSCREENSAVER_WINDOW").value_or("");
}

std::string DisplayInstanceName()
{
    const std::string path = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    const size_t slash = path.find_last_of('/');
    return "Sundrift-" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

MainFormCommands::MainFormCommands(
    TMainForm& form, ISourceRefreshes& sources, std::vector<KoConfigEntryManager*>& scripted)
    : form_(form)
    , sources_(sources)
    , scripts_(scripted, [&form](std::string& text, BookStore*& book, ConfigEntryBook*& entry) {
              form.DynamicQuotes.ProcessDynamicQuote(text, book, entry, nullptr);
          })
{
}

ImageScripts& MainFormCommands::Scripts()
{
    scripts_.SetTrustedFolders({ form_.ProgramDir + std::string(sd::display::kMediaFolderName),
        form_.Sources().DefaultImageList().GetFolders() });
    return scripts_;
}

void MainFormCommands::SetupDirectoryWatch()
{
    if (!watcher_) {
        watcher_ = new sd::platform::DirectoryWatcher(&form_);
        watcher_->setObjectName(QStringLiteral("OxygenDirectorySpy"));
        form_.OxygenDirectorySpy = watcher_;
        watcher_->OnChangeDirectory
            = [this](sd::platform::DirectoryWatcher::Change kind, const std::string& path) {
                  using Change = sd::platform::DirectoryWatcher::Change;
                  const SourceChange change = kind == Change::File ? SourceChange::File
                      : kind == Change::Attributes                 ? SourceChange::Attributes
                                                                   : SourceChange::Overflow;
                  MarkChangedSource(change, path, sources_);
              };
    }
    // Folders set only when they changed, and no disable in between: the
    // watch is not walked again needlessly.
    const std::string text = ComposeWatchText(form_.Sources().DefaultImageList().GetFolders(),
        form_.Sources().Books().GetBookImageFolders());
    if (WatchTextChanged(text, watcher_->Directories(), form_.WatchedFolderList)) {
        watcher_->SetDirectories(text);
        form_.WatchedFolderList = text;
    }
    const bool on = form_.OptionsForm
        && form_.OptionsForm->Bool("CheckboxWatchDirectoriesForChanges");
    watcher_->SetEnabled(on);
}

bool MainFormCommands::ParseCommandLine(bool firstPass)
{
    std::vector<std::string> arguments;
    for (const QString& a : form_.Arguments)
        arguments.push_back(sd::FromQ(a));
    return ::ParseCommandLine(firstPass, arguments,
        sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath(), form_.CommandLine, *this,
        SaverWindowVariable());
}

void MainFormCommands::InstanceStarted(const QStringList& arguments)
{
    std::vector<std::string> list;
    for (const QString& a : arguments)
        list.push_back(sd::FromQ(a));
    secondStart_.Received(std::move(list));
}

void MainFormCommands::StartParentWatch()
{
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

std::uintptr_t MainFormCommands::RootWindow()
{
    return sd::RootWindow();
}

void MainFormCommands::StartUpdateCheck(const std::string& option)
{
    form_.StartUpdateCheck(option);
}

int MainFormCommands::ChooseMessage(std::string& text)
{
    text.clear();
    return ::ChooseAwayMessage(form_.QuickAwayForm.data(), text);
}

void MainFormCommands::ReloadBooks()
{
    sources_.MarkQuotesDirty();
}

void MainFormCommands::RefreshImages()
{
    sources_.MarkImagesDirty();
}

std::string& MainFormCommands::AwayMessage()
{
    return form_.AwayMessage;
}

void MainFormCommands::SetAwayOverride(bool on)
{
    if (!form_.OptionsForm)
        return;
    const QString name = QStringLiteral("acCheckGroupBoxCustomOveride");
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
    form_.RunWhenIdle(std::move(action));
}
