// TMainForm: the project files: new, load, save, the save question and the
// recent-projects list (ProjectFile.h does the reading and writing).

#include "builder/core/ProjectFile.h"
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/TMRUFiles.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Goes into every dialog title, question and error text in this file.
constexpr const char* kProjectWord = "ScreenSaver Project";
// AddRecentFile drops the oldest entries beyond this count.
constexpr int kMaxRecentFiles = 10;

// For example, ("a.sdrproject", "could not be found.") gives "ERROR: ScreenSaver Project File
// (a.sdrproject) could not be found."
std::string ProjectError(const std::string& file, const char* what)
{
    return std::string("ERROR: ") + kProjectWord + " File (" + file + ") " + what;
}

} // namespace

// A set FileDialogHook answers in place of the dialog. std::nullopt means cancelled, both from the
// hook and from the dialog.
std::optional<std::string> TMainForm::AskProjectFile(const ProjectFileDialogRequest& request)
{
    if (FileDialogHook)
        return FileDialogHook(request);
    QFileDialog dialog(this, sd::ToQ(request.title), sd::ToQ(request.folder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({ QStringLiteral("ScreenSaver Project Files (*.sdrproject)"),
        QStringLiteral("All Files (*)") });
    // The dialog adds the suffix to a typed name without one. SaveProject also adds the extension
    // to names that come from the hook.
    dialog.setDefaultSuffix(QStringLiteral("sdrproject"));
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.fileName.empty())
            dialog.selectFile(sd::ToQ(request.fileName));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return sd::FromQ(dialog.selectedFiles().front());
}

// Returns true when nothing is unsaved, after a successful save, or when the user answers No.
// Returns false on Cancel or a failed save. With prompt false, any changes are saved without
// asking.
bool TMainForm::AskSaveChanges(bool prompt)
{
    if (!modified_)
        return true;
    if (!prompt)
        return SaveProject(currentProjectFile_, false);
    sd::platform::MessageRequest request;
    request.caption = "ATTENTION: Unsaved Changes";
    request.text = std::string("You have made unsaved changes to the current ") + kProjectWord
        + " file.\r\n\r\nSave the current " + kProjectWord + " file first?";
    request.buttons = sd::platform::MsgButtons::YesNoCancel;
    request.icon = sd::platform::MsgIcon::Question;
    // Cancel is the default, and every result other than Yes or No falls to the default case,
    // which returns false.
    request.defaultButton = sd::platform::MsgResult::Cancel;
    switch (sd::platform::Get<sd::platform::MessageBoxes>().Show(request)) {
    case sd::platform::MsgResult::Yes:
        return SaveProject(currentProjectFile_, false);
    case sd::platform::MsgResult::No:
        if (!currentProjectFile_.empty())
            LogLine(std::string("WARNING: User chose not to save changes to ") + kProjectWord
                + " file (" + currentProjectFile_ + ").");
        return true;
    default:
        return false;
    }
}

// Asks for a target when there is no file yet or for Save As. The dialog starts in the project
// data folder, or next to the current file with its name filled in.
bool TMainForm::SaveProject(const std::string& file, bool saveAs)
{
    std::string target = file;
    if (file.empty() || saveAs) {
        ProjectFileDialogRequest request;
        request.save = true;
        if (file.empty()) {
            request.folder = folders_.projectDataFolder;
            request.title = std::string("Save ") + kProjectWord + " Data File";
        } else {
            // Keeps everything up to the last '/', so "/a/b/p.sdrproject" gives "/a/b/". A name
            // with no '/' gives an empty folder.
            request.folder = file.substr(0, file.find_last_of('/') + 1);
            request.fileName = ProjectFileName(file);
            request.title = std::string("Save ") + kProjectWord + " Data File As..";
        }
        const std::optional<std::string> chosen = AskProjectFile(request);
        if (!chosen || chosen->empty())
            return false;
        target = *chosen;
        // The extension the filter names, when the name has none.
        if (ProjectFileName(target).find('.') == std::string::npos)
            target += kProjectExtension;
    }
    // The side files are written by WriteProjectFile, and only with a
    // project file that was written.
    return WriteProjectFile(target);
}

// After a failed save, the current file, the modified flag and the recent list stay as they were.
// Success makes the file current and unmodified and puts it at the top of the recent list.
bool TMainForm::WriteProjectFile(const std::string& file)
{
    // Backup, then the project file and its side files as one crash-safe
    // batch: none is replaced unless all three were written.
    std::string reason;
    // Anything but ProjectSaveStage::Done counts as a failure. The reason is both shown and
    // logged.
    if (SaveProjectFiles(file, folders_.backupsFolder, ProjectFieldValues(), QuotesText(),
            imageList_.Paths(), &reason)
        != ProjectSaveStage::Done) {
        const std::string message = ProjectError(file, "could not be saved.");
        ShowErrorMessage(message + "\r\n\r\n" + reason);
        LogLine(message + " " + reason);
        return false;
    }
    SetCurrentProjectFile(file);
    AddRecentFile(file);
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    ShowStatus("Saved " + file);
    LogLine("Saved " + file);
    return true;
}

// The build status is cleared even if the dialog is cancelled.
bool TMainForm::LoadProjectDialog()
{
    ClearBuildStatus();
    ProjectFileDialogRequest request;
    request.title = std::string("Load ") + kProjectWord + " File";
    request.folder = folders_.projectDataFolder;
    const std::optional<std::string> chosen = AskProjectFile(request);
    if (!chosen || chosen->empty())
        return false;
    return LoadProject(*chosen);
}

// A load that fails shows an error and leaves the form untouched. Only a successful load reaches
// ShowLoadedProject.
bool TMainForm::LoadProject(const std::string& file)
{
    const ProjectLoad load = LoadProjectFiles(file);
    switch (load.failure) {
    case ProjectLoadFailure::None:
        break;
    case ProjectLoadFailure::NotFound:
        ShowErrorMessage(ProjectError(file, "could not be found."));
        return false;
    case ProjectLoadFailure::Unreadable:
        ShowErrorMessage(ProjectError(file, "could not be loaded."));
        return false;
    }
    ShowLoadedProject(file, load);
    return true;
}

void TMainForm::ShowLoadedProject(const std::string& file, const ProjectLoad& load)
{
    if (load.imageListUnreadable)
        LogLine("WARNING: the image list of " + file + " could not be read.");
    // An imposed settings file keeps the quotes; anything else brings its
    // own (none without a quotes file).
    if (load.kind != ProjectFileKind::Imposed) {
        const QString quotes = sd::ToQ(load.quotes.value_or(std::string()));
        // The text is set only when it differs, because setPlainText clears the editor's undo
        // history.
        if (AdvMemoInput->toPlainText() != quotes)
            AdvMemoInput->setPlainText(quotes);
    }
    SetProjectFieldValues(load.values);
    // This marks the project modified. The Plain case below resets the flag afterwards.
    ReplaceImages(load.imagePaths);

    // Imposed keeps the current file name but marks the project modified. Template becomes a new
    // unsaved project with no file and no recent entry. Plain becomes the current, unmodified
    // file.
    switch (load.kind) {
    case ProjectFileKind::Imposed:
        UpdateCaption();
        ShowStatus("Imposed settings file " + file);
        SetModified(true);
        UpdateStatusBar();
        AddRecentFile(file);
        break;
    case ProjectFileKind::Template:
        // With clear false, the content just loaded is kept.
        NewProjectState(false, ProjectFileName(file));
        break;
    case ProjectFileKind::Plain:
        SetCurrentProjectFile(file);
        AddRecentFile(file);
        UpdateCaption();
        ShowStatus("Loaded " + file);
        SetModified(false);
        UpdateStatusBar();
        break;
    }
    GotoPage(TabSheetInfo, false);
}

// Clears first, then tries "<data folder>/" + kTemplatePrefix + kProjectExtension. A slash is
// added only when the folder is non-empty and lacks one.
void TMainForm::NewProject()
{
    ClearProjectContent();
    std::string folder = folders_.projectDataFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string templateFile
        = folder + std::string(kTemplatePrefix) + std::string(kProjectExtension);
    // A template that exists but fails to load shows its error, then falls through to an empty
    // project.
    if (FileExists(templateFile) && LoadProject(templateFile))
        return;
    NewProjectState(true, "");
}

void TMainForm::NewProjectState(bool clear, const std::string& templateName)
{
    if (clear)
        ClearProjectContent();
    SetCurrentProjectFile("");
    SetModified(false);
    UpdateCaption();
    UpdateStatusBar();
    if (templateName.empty())
        ShowStatus(std::string("New ") + kProjectWord + " file" + ".");
    else
        ShowStatus(std::string("New ") + kProjectWord + " file" + " from template " + templateName);
}

void TMainForm::ClearProjectContent()
{
    ClearImages();
    AdvMemoInput->clear();
}

// Keys are the widgets' names plus ".Text", plus kCreditsKey for the credits.
// SetProjectFieldValues reads the same keys back.
ProjectValues TMainForm::ProjectFieldValues() const
{
    ProjectValues values;
    values["acEdit_SS_NameCompany.Text"] = sd::FromQ(acEdit_SS_NameCompany->text());
    values["acEdit_SS_NameShort.Text"] = sd::FromQ(acEdit_SS_NameShort->text());
    values["acEdit_SS_Version.Text"] = sd::FromQ(acEdit_SS_Version->text());
    values["acEdit_SS_LongLabel.Text"] = sd::FromQ(acEdit_SS_LongLabel->text());
    values["acEdit_SS_Url.Text"] = sd::FromQ(acEdit_SS_Url->text());
    values["acEdit_SS_InstallMessage.Text"] = sd::FromQ(acEdit_SS_InstallMessage->text());
    values[std::string(kCreditsKey)] = sd::FromQ(AdvMemoCredits->toPlainText());
    values["acEdit_SS_FinishMessage.Text"] = sd::FromQ(acEdit_SS_FinishMessage->text());
    return values;
}

void TMainForm::SetProjectFieldValues(const ProjectValues& values)
{
    const std::pair<const char*, QLineEdit*> edits[] = {
        { "acEdit_SS_NameCompany.Text", acEdit_SS_NameCompany },
        { "acEdit_SS_NameShort.Text", acEdit_SS_NameShort },
        { "acEdit_SS_Version.Text", acEdit_SS_Version },
        { "acEdit_SS_LongLabel.Text", acEdit_SS_LongLabel },
        { "acEdit_SS_Url.Text", acEdit_SS_Url },
        { "acEdit_SS_InstallMessage.Text", acEdit_SS_InstallMessage },
        { "acEdit_SS_FinishMessage.Text", acEdit_SS_FinishMessage },
    };
    // A key missing from the values leaves its edit unchanged.
    for (const auto& [key, edit] : edits)
        if (const auto it = values.find(std::string_view(key)); it != values.end())
            edit->setText(sd::ToQ(it->second));
    // Compared first for the same reason as the quotes: setPlainText clears the undo history.
    if (const auto it = values.find(kCreditsKey); it != values.end()) {
        const QString text = sd::ToQ(it->second);
        if (AdvMemoCredits->toPlainText() != text)
            AdvMemoCredits->setPlainText(text);
    }
}

std::string TMainForm::QuotesText() const
{
    return sd::FromQ(AdvMemoInput->toPlainText());
}

// Moves the file to the front, removing any older copy, then trims the list to 10. For example,
// re-adding the third entry makes it first and keeps the count.
void TMainForm::AddRecentFile(const std::string& file)
{
    const QString path = sd::ToQ(file);
    MRUFiles->files.removeAll(path);
    MRUFiles->files.prepend(path);
    while (MRUFiles->files.size() > kMaxRecentFiles)
        MRUFiles->files.removeLast();
    RebuildRecentMenu();
}

void TMainForm::RecentFileClick(const std::string& file)
{
    // Loads only when the unsaved-changes question lets it go ahead.
    if (AskSaveChanges(true))
        LoadProject(file);
}
