/*
 * Drives the builder's main form through project files and the image grid on a fake machine,
 * checking message boxes, the operations log, status text, recent files and files on disk after
 * each step. A fixture builds a form over a temporary program and data folder and replaces its
 * file dialog with a hook. The hook records every request and answers from dialogAnswer, so
 * leaving that empty plays a cancelled dialog. Each test clears or counts machine.messages itself,
 * and queues answers in machine.messages.answers before calling anything that asks a question.
 */
#include "builder/qt/MainFormUnit.h"

#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/TMRUFiles.h"
#include "platform/core/QtText.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/FileSizeLimit.h"
#include "tests/support/lib/TempDir.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

using sd::platform::MsgResult;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// gtest builds a new fixture for each test, so the temp folder, fake machine and form carry
// nothing from one test to the next.
class ProjectFilesTest : public testing::Test {
protected:
    ProjectFilesTest()
    {
        // Backup names embed this clock's time stamp, so the expected .bak names below can be
        // spelled out exactly.
        machine.clock.now = 1359900309; // 2013-02-03 14:05:09
        // Points the form's data folder into the temp dir, where the log, backups and project
        // templates checked below are kept.
        dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
        form = std::make_unique<TMainForm>(dir / "prog/");
        // The options form is attached before StartUp runs and is later read by ApplyOptions.
        form->SetOptionsForm(new TOptionsForm(form.get(), form.get()));
        form->StartUp();
        // The lambda reads dialogAnswer when the dialog is requested, not when it is hooked, so
        // tests can change the answer between calls.
        form->FileDialogHook = [this](const ProjectFileDialogRequest& request) {
            dialogs.push_back(request);
            return dialogAnswer;
        };
        // Drops messages raised during startup so each test counts only its own.
        machine.messages.shown.clear();
    }

    // Values chosen to catch lossy storage: a version with a trailing zero, markup in a label, a
    // blank line in credits and two quote lines. The images are 1000 and 2000 bytes, which the
    // size label checks rely on.
    void FillProject()
    {
        form->acEdit_SS_NameCompany->setText(QStringLiteral("Quarry & Co"));
        form->acEdit_SS_NameShort->setText(QStringLiteral("Cafe"));
        form->acEdit_SS_Version->setText(QStringLiteral("1.10"));
        form->acEdit_SS_LongLabel->setText(QStringLiteral("<b>Sea</b>"));
        form->AdvMemoCredits->setPlainText(QStringLiteral("Made by us\n\nThanks"));
        form->AdvMemoInput->setPlainText(QStringLiteral("First quote\nSecond quote"));
        form->AddImageFile(img1);
        form->AddImageFile(img2);
    }

    // Files and folders dropped on the image grid as a file manager does.
    void Drop(const std::vector<std::string>& paths)
    {
        // Local file URLs as a file manager puts them on the clipboard.
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(sd::ToQ(path)));
        QMimeData mime;
        mime.setUrls(urls);
        QWidget* viewport = form->NextGridImages->viewport();
        const QPoint at(5, 5);
        const Qt::DropActions actions = Qt::CopyAction;
        // The enter event goes first, as in a real drag, before the drop is delivered to the
        // grid's viewport.
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
    }

    // The log accumulates over a test, so callers search it rather than compare it whole.
    std::string Log() const { return ReadAll(dir / "data/OperationsLog.txt"); }
    // Ends in a slash so backup file names can be appended directly.
    std::string Backups() const { return dir / "data/Backups/"; }

    // Members are initialised in declaration order, so dir exists before img1 and img2 are written
    // into it, and all are ready when the constructor body builds the form.
    sd::test::FakeMachine machine;
    TempDir dir;
    std::string img1 = dir.Write("pics/one.jpg", std::string(1000, '1'));
    std::string img2 = dir.Write("pics/two.png", std::string(2000, '2'));
    std::unique_ptr<TMainForm> form;
    std::vector<ProjectFileDialogRequest> dialogs;
    // Empty by default, which the hook returns as a cancelled dialog.
    std::optional<std::string> dialogAnswer;
};

} // namespace

TEST_F(ProjectFilesTest, SaveAndReloadRoundTripByteForByte)
{
    FillProject();
    const std::string file = dir / "proj/Trip.sdrproject";
    dir.MakeDir("proj");
    dialogAnswer = dir / "proj/Trip"; // the extension is added
    // The project has no file yet, so this save has to ask for a name through the dialog.
    ASSERT_TRUE(form->SaveProject(form->CurrentProjectFile(), false));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save ScreenSaver Project Data File");
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(form->CurrentProjectFile(), file);
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(sd::FromQ(form->windowTitle()), "Sdr Builder - Trip");
    EXPECT_EQ(form->StatusText(), "Saved " + file);
    EXPECT_NE(Log().find("Saved " + file + "\r\n"), std::string::npos);
    EXPECT_EQ(form->MRUFiles->files, QStringList { sd::ToQ(file) });
    // Side files sit beside the project under its full name plus a suffix, one entry per line,
    // with CRLF after each line including the last.
    EXPECT_EQ(ReadAll(file + "_quotes.txt"), "First quote\r\nSecond quote\r\n");
    EXPECT_EQ(ReadAll(file + "_imagefiles.txt"), img1 + "\r\n" + img2 + "\r\n");
    // Kept to compare against the second save and its backup.
    const std::string project = ReadAll(file);

    // A new project clears images and quotes only.
    form->NewProject();
    EXPECT_EQ(form->NextGridImages->rowCount(), 0);
    EXPECT_TRUE(form->QuotesText().empty());
    // The version field survives NewProject, as the comment above says only images and quotes are
    // cleared.
    EXPECT_EQ(form->acEdit_SS_Version->text(), QStringLiteral("1.10"));
    EXPECT_EQ(form->StatusText(), "New ScreenSaver Project file.");
    EXPECT_TRUE(form->CurrentProjectFile().empty());

    // Changed so that the load is seen to put back the saved value.
    form->acEdit_SS_Version->setText(QStringLiteral("9"));
    ASSERT_TRUE(form->LoadProject(file));
    EXPECT_EQ(form->acEdit_SS_Version->text(), QStringLiteral("1.10"));
    EXPECT_EQ(form->acEdit_SS_NameShort->text(), QStringLiteral("Cafe"));
    EXPECT_EQ(form->AdvMemoCredits->toPlainText(), QStringLiteral("Made by us\n\nThanks"));
    EXPECT_EQ(form->QuotesText(), "First quote\nSecond quote");
    EXPECT_EQ(form->ImagePaths(), (std::vector<std::string> { img1, img2 }));
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(form->StatusText(), "Loaded " + file);
    EXPECT_EQ(form->MainPageControl->currentWidget(), form->TabSheetInfo);

    // Saving what was loaded writes the same bytes, and backs up the old file.
    ASSERT_TRUE(form->SaveProject(form->CurrentProjectFile(), false));
    EXPECT_EQ(dialogs.size(), 1u); // no dialog for a titled project
    EXPECT_EQ(ReadAll(file), project);
    // The backup is named after the project file plus the clock's time stamp, and holds the bytes
    // the file had before this save.
    EXPECT_EQ(ReadAll(Backups() + "Trip.sdrproject.20130203140509.bak"), project);

    // Save As opens in the file's folder with its name.
    dialogAnswer = std::nullopt;
    // With an empty answer the Save As dialog counts as cancelled, so the save reports false; the
    // dialog is still seeded with the current folder and file name.
    EXPECT_FALSE(form->SaveProject(form->CurrentProjectFile(), true));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Save ScreenSaver Project Data File As..");
    EXPECT_EQ(dialogs[1].folder, dir / "proj/");
    EXPECT_EQ(dialogs[1].fileName, "Trip.sdrproject");
}

TEST_F(ProjectFilesTest, FailedSaveKeepsTheOldProjectAndReportsIt)
{
    FillProject();
    const std::string file = dir / "p.sdrproject";
    ASSERT_TRUE(form->WriteProjectFile(file));
    const std::string project = ReadAll(file);
    // Makes the new project about 5000 bytes larger than the old one, so it overflows the size
    // limit below while a backup copy of the old file still fits.
    form->acEdit_SS_LongLabel->setText(QString(5000, QLatin1Char('x')));
    form->AdvMemoInput->setPlainText(QStringLiteral("new quotes"));
    ASSERT_TRUE(form->Modified());
    const std::string backup = Backups() + "p.sdrproject.20130203140509.bak";

    // Each failure says which file and why: a full disk, a missing folder,
    // a folder in the way and a backup that cannot be written want
    // different fixes.
    const struct {
        const char* name;
        std::string target;
        std::function<void()> breakIt;
        std::string reason;
    } cases[] = {
        { "disk full", file, [] {}, "Cannot write file \"" + file + "\". " + std::strerror(EFBIG) },
        { "folder gone", dir / "nowhere/p.sdrproject", [] {},
            "Cannot create file \"" + dir / "nowhere/p.sdrproject" + "\". "
                + std::strerror(ENOENT) },
        { "a folder in the way", dir / "folder.sdrproject",
            [this] { dir.MakeDir("folder.sdrproject"); },
            "Cannot write file \"" + dir / "folder.sdrproject" + "\". " + std::strerror(EISDIR) },
        { "no backups folder", file,
            [this] {
                std::filesystem::remove_all(Backups());
                dir.Write("data/Backups", "a file where the folder should be");
            },
            "Cannot create file \"" + backup + "\". " + std::strerror(ENOTDIR) },
    };
    for (const auto& c : cases) {
        machine.messages.shown.clear();
        c.breakIt();
        bool saved = true;
        {
            // Scoped to the block so the limit is lifted before the checks read files back.
            std::optional<sd::test::FileSizeLimit> full;
            if (std::string(c.name) == "disk full")
                full.emplace(static_cast<rlim_t>(project.size() + 10));
            saved = form->SaveProject(c.target, false);
        }
        EXPECT_FALSE(saved) << c.name;
        // The box separates this line from the reason with a blank line, the log with one space.
        const std::string message
            = "ERROR: ScreenSaver Project File (" + c.target + ") could not be saved.";
        ASSERT_EQ(machine.messages.shown.size(), 1u) << c.name;
        EXPECT_EQ(machine.messages.shown[0].text, message + "\r\n\r\n" + c.reason) << c.name;
        EXPECT_NE(Log().find(message + " " + c.reason + "\r\n"), std::string::npos) << c.name;
        // A failed save leaves the form modified, keeps its current file and leaves both the
        // project and its quotes side file as they were, even though the quotes were edited.
        EXPECT_TRUE(form->Modified()) << c.name;
        EXPECT_EQ(form->CurrentProjectFile(), file) << c.name;
        EXPECT_EQ(ReadAll(file), project) << c.name;
        EXPECT_EQ(ReadAll(file + "_quotes.txt"), "First quote\r\nSecond quote\r\n") << c.name;
    }
    // Failing to create a file in a missing folder does not create that folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST_F(ProjectFilesTest, DamagedOrMissingFilesChangeNothing)
{
    FillProject();
    // Taking sizeof minus one keeps every byte of the array except its terminator, which building
    // from the pointer alone would not promise.
    static const char kDamaged[] = "<DOCUMENT><ClientData>\x00\xff<";
    const std::string damaged
        = dir.Write("bad.sdrproject", std::string(kDamaged, sizeof kDamaged - 1));
    EXPECT_FALSE(form->LoadProject(damaged));
    EXPECT_FALSE(form->LoadProject(dir / "none.sdrproject"));
    // A folder path is also refused; only the first two messages' texts are checked, but all three
    // must appear.
    EXPECT_FALSE(form->LoadProject(dir.path()));
    ASSERT_EQ(machine.messages.shown.size(), 3u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "ERROR: ScreenSaver Project File (" + damaged + ") could not be loaded.");
    EXPECT_EQ(machine.messages.shown[1].text,
        "ERROR: ScreenSaver Project File (" + dir / "none.sdrproject" + ") could not be found.");
    // None of the failed loads touched the images or quotes filled in above.
    EXPECT_EQ(form->ImagePaths().size(), 2u);
    EXPECT_EQ(form->QuotesText(), "First quote\nSecond quote");

    // A project without side files: empty list and quotes.
    ASSERT_TRUE(form->WriteProjectFile(dir / "p.sdrproject"));
    // With both side files removed, loading gives an empty image list and empty quotes rather than
    // an error.
    std::filesystem::remove(dir / "p.sdrproject_quotes.txt");
    std::filesystem::remove(dir / "p.sdrproject_imagefiles.txt");
    ASSERT_TRUE(form->LoadProject(dir / "p.sdrproject"));
    EXPECT_TRUE(form->ImagePaths().empty());
    EXPECT_TRUE(form->QuotesText().empty());
}

TEST_F(ProjectFilesTest, TemplatesAndImposedSettings)
{
    FillProject();
    dir.MakeDir("t");
    // The NewProjectTemplate_ prefix makes this file load as a template.
    ASSERT_TRUE(form->WriteProjectFile(dir / "t/NewProjectTemplate_Big.sdrproject"));
    // A Settings_ file holding only one field imposes that field and leaves the others as they
    // are.
    dir.Write("t/Settings_Company.sdrproject",
        "<DOCUMENT><ClientData><acEdit_SS_NameCompany.Text>Imposed</acEdit_SS_NameCompany.Text>"
        "</ClientData></DOCUMENT>");
    dir.Write("t/Settings_Company.sdrproject_imagefiles.txt", img2 + "\r\n" + img2 + "\r\n");
    // Written last so it is the current project when the settings are imposed.
    ASSERT_TRUE(form->WriteProjectFile(dir / "t/plain.sdrproject"));
    // Cleared so that only the recent-file entries added by the loads below are counted.
    form->MRUFiles->files.clear();

    form->AdvMemoInput->setPlainText(QStringLiteral("kept quotes"));
    // Imposing keeps the quotes and the current file, replaces the image list and marks the
    // project modified, since the result differs from what is on disk.
    ASSERT_TRUE(form->LoadProject(dir / "t/Settings_Company.sdrproject"));
    EXPECT_EQ(form->acEdit_SS_NameCompany->text(), QStringLiteral("Imposed"));
    EXPECT_EQ(form->acEdit_SS_Version->text(), QStringLiteral("1.10"));
    EXPECT_EQ(form->QuotesText(), "kept quotes");
    EXPECT_EQ(form->ImagePaths(), std::vector<std::string> { img2 });
    EXPECT_EQ(form->CurrentProjectFile(), dir / "t/plain.sdrproject");
    EXPECT_TRUE(form->Modified());
    EXPECT_EQ(form->StatusText(), "Imposed settings file " + dir / "t/Settings_Company.sdrproject");
    EXPECT_EQ(form->MRUFiles->files.size(), 1);

    // A template starts an untitled, unmodified project and adds nothing to the recent files.
    ASSERT_TRUE(form->LoadProject(dir / "t/NewProjectTemplate_Big.sdrproject"));
    EXPECT_TRUE(form->CurrentProjectFile().empty());
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(form->StatusText(),
        "New ScreenSaver Project file from template NewProjectTemplate_Big.sdrproject");
    EXPECT_EQ(form->ImagePaths().size(), 2u);
    EXPECT_EQ(form->MRUFiles->files.size(), 1); // templates are not recent files

    // The data folder's own template makes new projects.
    std::filesystem::copy_file(dir / "t/NewProjectTemplate_Big.sdrproject",
        dir / "data/ProjectData/NewProjectTemplate.sdrproject");
    // Images are cleared first so the zero count below shows the template brought none.
    form->ClearImages();
    form->NewProject();
    EXPECT_EQ(form->ImagePaths().size(), 0u); // no side files beside it
    EXPECT_EQ(form->StatusText(),
        "New ScreenSaver Project file from template NewProjectTemplate.sdrproject");
}

TEST_F(ProjectFilesTest, AskSaveChanges)
{
    // Columns: whether the project is modified and has a file name, the answer given, the expected
    // result and whether the refusal is logged.
    struct Case {
        bool modified;
        bool titled;
        MsgResult answer;
        bool result;
        bool warned;
    } cases[] = {
        { false, true, MsgResult::Cancel, true, false },
        { true, true, MsgResult::Yes, true, false }, { true, true, MsgResult::No, true, true },
        { true, false, MsgResult::No, true, false },
        { true, true, MsgResult::Cancel, false, false },
        { true, false, MsgResult::Yes, false, false }, // the save dialog is cancelled
    };
    const std::string file = dir / "ask.sdrproject";
    for (const Case& c : cases) {
        form->SetCurrentProjectFile(c.titled ? file : "");
        form->SetModified(c.modified);
        machine.messages.shown.clear();
        machine.messages.answers = { c.answer };
        // The search starts past this offset, so warnings from earlier cases are ignored.
        const size_t logBefore = Log().size();
        EXPECT_EQ(form->AskSaveChanges(true), c.result);
        // An unmodified project is not asked about at all.
        EXPECT_EQ(machine.messages.shown.size(), c.modified ? 1u : 0u);
        if (c.modified) {
            EXPECT_EQ(machine.messages.shown[0].caption, "ATTENTION: Unsaved Changes");
            // Cancel is the default so that pressing Enter loses nothing.
            EXPECT_EQ(machine.messages.shown[0].defaultButton, MsgResult::Cancel);
        }
        const bool warned = Log().find("WARNING: User chose not to save changes to ScreenSaver "
                                       "Project file ("
                                    + file + ").",
                                logBefore)
            != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
}

TEST_F(ProjectFilesTest, RecentFilesMenu)
{
    FillProject();
    // Writing a, b and then a again puts a first and lists it once.
    for (const char* name : { "a", "b", "a" })
        ASSERT_TRUE(form->WriteProjectFile(dir / (std::string(name) + ".sdrproject")));
    EXPECT_EQ(form->MRUFiles->files,
        (QStringList { sd::ToQ(dir / "a.sdrproject"), sd::ToQ(dir / "b.sdrproject") }));
    // Menu actions are named MRUFilesItem1, MRUFilesItem2 and so on; their text shows an
    // accelerator number and only the file name.
    auto* first = form->findChild<QAction*>(QStringLiteral("MRUFilesItem1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), QStringLiteral("&1 a.sdrproject"));
    EXPECT_EQ(first->statusTip(), QStringLiteral("Open ") + sd::ToQ(dir / "a.sdrproject"));
    // Triggering the second entry loads b.sdrproject.
    form->findChild<QAction*>(QStringLiteral("MRUFilesItem2"))->trigger();
    EXPECT_EQ(form->CurrentProjectFile(), dir / "b.sdrproject");
}

TEST_F(ProjectFilesTest, ADroppedFolderAddsItsPicturesInOneGo)
{
    form->AddImageFile(img1);
    const std::string b = dir.Write("S/b.jpg", "b");
    dir.Write("S/notes.txt", "n");
    // The upper-case extension is still accepted as a picture.
    const std::string c = dir.Write("S/c.PNG", "c");
    // The folder is expanded into its files before img1 is handled, so skipping img1 comes last.
    Drop({ dir / "S", img1 });

    EXPECT_EQ(form->ImagePaths(), (std::vector<std::string> { img1, b, c }));
    EXPECT_EQ(form->NextGridImages->rowCount(), 3);
    // Column 2 holds the full path.
    EXPECT_EQ(form->NextGridImages->item(2, 2)->text(), sd::ToQ(c));
    // notes.txt is not a picture, so it is skipped with one beep.
    EXPECT_EQ(form->BeepCount(), 1); // notes.txt
    // The one already listed is the last word.
    EXPECT_EQ(form->StatusText(),
        "Skipping addition of " + img1 + " because the file is already in the list.");
    EXPECT_TRUE(form->Modified());
    EXPECT_NE(sd::FromQ(form->LabelFileStatus->text()).find("Contents: 3 image file(s)"),
        std::string::npos);
}

// Pictures the screensaver cannot read are listed all the same, and the
// author hears of them once per drop, by name.
TEST_F(ProjectFilesTest, ADropWithPicturesTheScreensaverCannotShowWarnsOnce)
{
    std::vector<std::string> shown;
    for (const char* name : { "S/a.jp2", "S/b.tga", "S/c.ppm", "S/d.PGM", "S/e.pbm" })
        shown.push_back(dir.Write(name, "x"));
    // The f.PCX and g.dcx files are the two the warning should name; the other five must stay out
    // of it.
    const std::string pcx = dir.Write("S/f.PCX", "x");
    const std::string dcx = dir.Write("S/g.dcx", "x");
    Drop({ dir / "S" });
    // All seven are added, including those the screensaver cannot show.
    EXPECT_EQ(form->NextGridImages->rowCount(), 7);
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    const sd::platform::MessageRequest& told = machine.messages.shown[0];
    EXPECT_EQ(told.icon, sd::platform::MsgIcon::Warning);
    // The text is built from the whole image list, and only the unshowable names end up in it.
    EXPECT_EQ(told.text, UnshownImagesText(form->ImagePaths()));
    EXPECT_NE(told.text.find(pcx), std::string::npos);
    EXPECT_NE(told.text.find(dcx), std::string::npos);
    for (const std::string& path : shown)
        EXPECT_EQ(told.text.find(path), std::string::npos) << path;
    EXPECT_EQ(form->StatusText(), "The screensaver cannot show some of the added pictures.");

    // Only pictures it shows: nothing to say.
    Drop({ dir.Write("T/h.pxm", "x"), dir.Write("T/i.j2k", "x") });
    // Both are added without any new message.
    EXPECT_EQ(form->NextGridImages->rowCount(), 9);
    EXPECT_EQ(machine.messages.shown.size(), 1u);
}

// A name the project cannot keep (a line break in it) is refused when it is
// added, with a warning naming it; every other name comes back from a save
// and a load exactly, and the loaded project is not modified.
TEST_F(ProjectFilesTest, NamesWithALineBreakAreRefusedAndTheRestSurviveASave)
{
    const std::vector<std::string> kept = { dir.Write("pics/tab\there.jpg", "x"),
        dir.Write("pics/  spaced  .jpg", "x"), dir.Write("pics/# hash.jpg", "x"),
        dir.Write("pics/; semi.jpg", "x"), dir.Write("pics/\xE5\x86\x99\xE7\x9C\x9F.jpg", "x"),
        dir.Write("pics/\xF0\x9F\x8C\x85.png", "x"), dir.Write("pics/latin\xE9.jpg", "x"),
        dir.Write("pics/$(x) `y` it's.jpg", "x"), dir.Write("pics/esc\x1b.jpg", "x") };
    const std::string cr = dir.Write("pics/cr\rname.jpg", "x");
    const std::string crlf = dir.Write("pics/crlf\r\nname.jpg", "x");
    std::vector<std::string> added = kept;
    // The refused name is placed inside the list, and the rest must still be kept in their
    // original order.
    added.insert(added.begin() + 1, cr);
    added.push_back(crlf);
    form->AddImageFiles(added);
    EXPECT_EQ(form->ImagePaths(), kept);
    EXPECT_EQ(form->NextGridImages->rowCount(), static_cast<int>(kept.size()));
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].icon, sd::platform::MsgIcon::Warning);
    EXPECT_EQ(machine.messages.shown[0].text, UnholdableImagesText({ cr, crlf }));
    // The line break is written as backslash r in the message, so the name can be read on one
    // line.
    EXPECT_NE(machine.messages.shown[0].text.find(dir / "pics/cr\\rname.jpg"), std::string::npos);
    EXPECT_EQ(form->StatusText(), "Skipping pictures whose names hold a line break.");

    // Refused alone: nothing is added, the warning still comes.
    form->AddImageFile(cr);
    EXPECT_EQ(form->ImagePaths(), kept);
    ASSERT_EQ(machine.messages.shown.size(), 2u);
    EXPECT_EQ(machine.messages.shown[1].text, UnholdableImagesText({ cr }));

    const std::string file = dir / "proj/Odd.sdrproject";
    dir.MakeDir("proj");
    // Given with its extension this time; the list has no file, so the save still goes through the
    // dialog.
    dialogAnswer = file;
    ASSERT_TRUE(form->SaveProject(form->CurrentProjectFile(), false));
    form->NewProject();
    ASSERT_TRUE(form->LoadProject(file));
    EXPECT_EQ(form->ImagePaths(), kept);
    EXPECT_FALSE(form->Modified());
    // Loading the saved names raises no new warning.
    EXPECT_EQ(machine.messages.shown.size(), 2u);
}

TEST_F(ProjectFilesTest, ImageGridOperations)
{
    form->AddImageFile(img1);
    form->AddImageFile(img1);
    EXPECT_EQ(form->StatusText(),
        "Skipping addition of " + img1 + " because the file is already in the list.");
    // A dropped file that is not a picture is skipped with a beep, not added.
    form->FileDropperDrop(dir / "notes.txt");
    EXPECT_EQ(form->BeepCount(), 1);
    EXPECT_EQ(form->StatusText(),
        "Skipping " + dir / "notes.txt" + " because it is not a supported image file.");
    form->AddImageFile(img2);
    // A missing file is still listed; its name is kept verbatim, markup included.
    form->AddImageFile(dir / "<b>gone</b>.jpg");
    EXPECT_EQ(form->NextGridImages->rowCount(), 3);
    // Column 0 marks the row as missing through its UserRole data.
    EXPECT_EQ(form->NextGridImages->item(2, 0)->data(Qt::UserRole).toInt(), kImageMissing);
    EXPECT_EQ(form->NextGridImages->item(2, 2)->text(), sd::ToQ(dir / "<b>gone</b>.jpg"));
    // 1000 + 2000 bytes is 3000, and 3000 / 1024 is about 2.93; the missing file counts nothing.
    EXPECT_EQ(sd::FromQ(form->LabelFileStatus->text()),
        "Contents: 3 image file(s) totalling approximately 2.93kb.");
    // Plain text, so markup in file names is never rendered in the label.
    EXPECT_EQ(form->LabelFileStatus->textFormat(), Qt::PlainText);

    // Labels follow the display option once applied.
    form->OptionsForm()->ComboBox_FilenameDisplayMode->setCurrentIndex(1);
    form->ApplyOptions();
    EXPECT_EQ(form->NextGridImages->item(0, 1)->text(), QStringLiteral("one.jpg"));

    // Nothing selected: a beep only. One row: no question. Two: asked first.
    form->NextGridImages->clearSelection();
    form->RemoveSelectedImages();
    EXPECT_EQ(form->BeepCount(), 2);
    // Rows 0 and 1 are selected, i.e. img1 and img2.
    form->NextGridImages->selectRow(0);
    form->NextGridImages->selectionModel()->select(form->NextGridImages->model()->index(1, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    machine.messages.answers = { MsgResult::No };
    // Answering No leaves all three rows.
    form->RemoveSelectedImages();
    EXPECT_EQ(form->NextGridImages->rowCount(), 3);
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "You have selected 2 files to remove from the screensaver.  Continue?");
    machine.messages.answers = { MsgResult::Yes };
    form->RemoveSelectedImages();
    // Only the missing file is left, so the total size is 0b.
    EXPECT_EQ(form->ImagePaths(), std::vector<std::string> { dir / "<b>gone</b>.jpg" });
    EXPECT_EQ(sd::FromQ(form->LabelFileStatus->text()),
        "Contents: 1 image file(s) totalling approximately 0b.");

    // Selecting a missing file marks it and says so; a file that is no
    // picture clears the preview, a large picture is shown shrunk to fit.
    form->PreviewImageFile(img1, -1);
    // img1 holds no picture data, so the status shows the path and the preview is cleared.
    EXPECT_EQ(form->StatusText(), img1);
    EXPECT_TRUE(form->ImageEnPreview->pixmap().isNull());
    const std::string photo = dir / "pics/photo.png";
    // 2000 by 1000 fitted into 200 by 150 scales by the smaller ratio, 200 / 2000 = 0.1, giving
    // 200 by 100.
    QImage large(2000, 1000, QImage::Format_RGB32);
    large.fill(Qt::darkCyan);
    ASSERT_TRUE(large.save(QString::fromStdString(photo)));
    form->ImageEnPreview->resize(200, 150);
    form->PreviewImageFile(photo, -1);
    // The preview fills in later, so the test polls until it does.
    EXPECT_TRUE(sd::test::WaitFor([&] { return !form->ImageEnPreview->pixmap().isNull(); }));
    EXPECT_EQ(form->ImageEnPreview->pixmap().size(), QSize(200, 100));
    // A picture that does not load clears it.
    const std::string broken = dir.Write("pics/broken.png", "\x89PNG\r\n\x1a\n but not a picture");
    form->PreviewImageFile(broken, -1);
    EXPECT_TRUE(sd::test::WaitFor([&] { return form->ImageEnPreview->pixmap().isNull(); }));
    // Deleting img2 before adding it again lists it as missing; previewing row 1 then reports
    // that.
    std::filesystem::remove(img2);
    form->AddImageFile(img2);
    form->PreviewImageFile(img2, 1);
    EXPECT_EQ(form->StatusText(), "MISSING FILE: " + img2);
    // Both entries left, the missing name and img2, count as missing.
    EXPECT_EQ(form->RecheckImageFiles(), 2);

    machine.messages.answers = { MsgResult::Yes };
    // The clear asks first; the queued Yes lets it empty the grid.
    form->ClearListItemClick();
    EXPECT_EQ(form->NextGridImages->rowCount(), 0);
}

TEST_F(ProjectFilesTest, ValidateForBuild)
{
    form->acEdit_SS_NameCompany->clear();
    form->acEdit_SS_Version->clear();
    // A label of one blank passes a blank-field test but is refused as only blanks; the short name
    // is valid.
    form->acEdit_SS_LongLabel->setText(QStringLiteral(" "));
    form->acEdit_SS_NameShort->setText(QStringLiteral("id"));
    EXPECT_FALSE(form->ValidateForBuild());
    // A label of blanks is no blank field, yet the installer needs a name.
    EXPECT_EQ(form->HTMLStaticText_ScreensaverStatus->text(),
        QStringLiteral("Company name cannot be blank.<br/>\nVersion string cannot be blank.<br/>\n"
                       "Label (shown in Start Menu) cannot be only blanks.<br/>\n"));
    // Field errors send the user to the info tab and join their messages with a line-break tag and
    // a newline.
    EXPECT_EQ(form->MainPageControl->currentWidget(), form->TabSheetInfo);
    EXPECT_EQ(
        machine.messages.shown.back().text, "You must correct errors before building ScreenSaver.");

    // A company of blanks passes: the installer needs none.
    form->acEdit_SS_NameCompany->setText(QStringLiteral(" "));
    form->acEdit_SS_Version->setText(QStringLiteral("1"));
    form->acEdit_SS_LongLabel->setText(QStringLiteral("L"));
    // The fields now pass but there are no images, so validation fails there and switches to the
    // images tab.
    EXPECT_FALSE(form->ValidateForBuild());
    EXPECT_TRUE(form->HTMLStaticText_ScreensaverStatus->text().isEmpty());
    EXPECT_EQ(form->MainPageControl->currentWidget(), form->TabSheet_Images);
    EXPECT_EQ(machine.messages.shown.back().text, "You need to add image files first.");

    form->AddImageFile(img1);
    const size_t shown = machine.messages.shown.size();
    // A valid project with an image passes without showing any message.
    EXPECT_TRUE(form->ValidateForBuild());
    EXPECT_EQ(machine.messages.shown.size(), shown);
}
