// Folder picker: the component against a scripted dialog service, and the
// production dialog answered by a timer (never left waiting).
#include "common/qt/TMyBrowseForFolder.h"
#include "platform/qt/Dialogs.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using sd::platform::Dialogs;
using sd::platform::FolderRequest;
using sd::platform::ScopedOverride;
using sd::test::TempDir;

// Plays a user: places the dialog, walks through the selections, then
// confirms the last one allowed, or cancels.
class ScriptedDialogs : public Dialogs {
public:
    // These are the script inputs: the geometry passed to the placement hook, the selections to
    // walk through in order, and whether to cancel at the end.
    int left = 100, top = 80, width = 400, height = 300;
    std::vector<std::string> selections;
    bool cancel = false;

    // These record what the picker asked, for the tests to inspect.
    FolderRequest request; // the last request
    int placedLeft = 0, placedTop = 0;
    std::vector<bool> allowed; // the answer for each selection

    // Records the request, then passes placedLeft and placedTop by reference to the placement
    // hook, so a handler's changes land in them. Each selection is offered to selectionChanged and
    // counts as allowed when there is no hook. The last allowed selection is returned unless
    // cancel is set. With answers true, false, true over folder, file and missing, missing is
    // chosen.
    std::optional<std::string> BrowseForFolder(const FolderRequest& r) override
    {
        request = r;
        placedLeft = left;
        placedTop = top;
        if (r.placed)
            r.placed(placedLeft, placedTop, width, height);
        std::optional<std::string> chosen;
        for (const auto& s : selections) {
            allowed.push_back(!r.selectionChanged || r.selectionChanged(s));
            if (allowed.back())
                chosen = s;
        }
        if (cancel)
            return std::nullopt;
        return chosen;
    }
};

// dialogs is declared before the override that refers to it, so it is built first and outlives it.
// The picker's requests reach the scripted dialogs while the override exists.
class PickerTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedDialogs dialogs;
    ScopedOverride<Dialogs> dialogsOverride { dialogs };
    TMyBrowseForFolder picker;
};

TEST_F(PickerTest, ChosenFolderBecomesPath)
{
    // NewDialogStyle appears in the request as newFolderButton, and Path becomes startFolder.
    // After confirming, Folder() returns the same value as Path.
    picker.Title = "Browse for Book/Quote Folder..";
    picker.Path = dir.path();
    picker.NewDialogStyle = true;
    picker.OnTop = true;
    dialogs.selections = { dir.MakeDir("Books") };

    EXPECT_TRUE(picker.Execute());
    EXPECT_EQ(picker.Path, dir / "Books");
    EXPECT_EQ(picker.Folder(), picker.Path);
    EXPECT_EQ(dialogs.request.title, "Browse for Book/Quote Folder..");
    EXPECT_EQ(dialogs.request.startFolder, dir.path());
    EXPECT_TRUE(dialogs.request.newFolderButton);
    EXPECT_FALSE(dialogs.request.editBox);
    EXPECT_TRUE(dialogs.request.onTop);
}

TEST_F(PickerTest, CancelKeepsPath)
{
    picker.Path = dir.path();
    dialogs.selections = { dir.MakeDir("Other") };
    // Cancelling returns nothing even though a selection was allowed, and Path keeps its old
    // value.
    dialogs.cancel = true;
    EXPECT_FALSE(picker.Execute());
    EXPECT_EQ(picker.Path, dir.path());
}

// Records the virtual hooks, which run after the events.
class RecordingPicker : public TMyBrowseForFolder {
public:
    // Each virtual hook call is recorded in order, with its arguments as the hook received them.
    std::vector<std::string> calls;

protected:
    // enableOk is read after OnSelChanged ran, so a handler's change to it shows here.
    void DoSelChanged(const std::string& path, bool& enableOk) override
    {
        calls.push_back("DoSelChanged " + path + (enableOk ? " ok" : " no"));
    }
    void DoSetPosition(int& left, int& top, int, int) override
    {
        calls.push_back("DoSetPosition " + std::to_string(left) + "," + std::to_string(top));
    }
};

TEST_F(PickerTest, OnlyExistingFoldersCanBeConfirmedUnlessTheHandlerSaysSo)
{
    // By default, only the existing folder is enabled; the file and the missing path come in as
    // "no". The handler turns missing to true, and the hook sees "ok", so the dialog is answered
    // with the final flag. DoSetPosition comes first with the scripted 100,80, since no handler
    // moved it. Path ends as missing, the last allowed selection.
    const std::string folder = dir.MakeDir("Pictures");
    const std::string file = dir.Write("note.txt", "x");
    const std::string missing = dir / "gone";
    RecordingPicker p;
    std::vector<std::string> events;
    p.OnSelChanged = [&](QObject* sender, const std::string& path, bool& enableOk) {
        EXPECT_EQ(sender, &p);
        events.push_back(path + (enableOk ? " ok" : " no"));
        if (path == missing)
            enableOk = true; // e.g. a folder the program will create
    };
    dialogs.selections = { folder, file, missing };

    EXPECT_TRUE(p.Execute());
    EXPECT_EQ(events, (std::vector<std::string> { folder + " ok", file + " no", missing + " no" }));
    EXPECT_EQ(dialogs.allowed, (std::vector<bool> { true, false, true }));
    EXPECT_EQ(p.calls,
        (std::vector<std::string> { "DoSetPosition 100,80", "DoSelChanged " + folder + " ok",
            "DoSelChanged " + file + " no", "DoSelChanged " + missing + " ok" }));
    EXPECT_EQ(p.Path, missing);
}

TEST_F(PickerTest, PositionHandlerMovesTheDialog)
{
    // The handler replaces left and shifts top, so top becomes 80 + 5 = 85. Width and height come
    // from the scripted 400x300.
    picker.OnSetPosition = [&](QObject* sender, int& left, int& top, int width, int height) {
        EXPECT_EQ(sender, &picker);
        EXPECT_EQ(width, 400);
        EXPECT_EQ(height, 300);
        left = 10;
        top += 5;
    };
    picker.Execute();
    EXPECT_EQ(dialogs.placedLeft, 10);
    EXPECT_EQ(dialogs.placedTop, 85);
}

// ---- the production dialog ----------------------------------------------

// Runs `answer` on the folder dialog once it is up; a watchdog closes any
// dialog still open after a minute so that the test cannot hang (a slow
// machine may take seconds to show and answer it).
void WhenDialogShows(std::function<void(QFileDialog*)> answer)
{
    // The production dialog runs its own event loop, so these timers fire while it is open. The
    // poll checks every 10 ms for a modal QFileDialog, then stops and deletes itself before
    // answering, so the answer runs once.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start();
    // This single-shot timer is never cancelled. It acts only if some modal widget is up when it
    // fires.
    QTimer::singleShot(60000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
}

TEST(QtFolderDialog, AnswersTheRequest)
{
    TempDir dir;
    const std::string sub = dir.MakeDir("Sub");
    // Only onTop is set among the flags. The checks below expect ReadOnly and a hidden file name
    // edit, because neither new folders nor an edit box were requested.
    FolderRequest r;
    r.title = "Pick one";
    r.startFolder = dir.path();
    r.onTop = true;
    std::vector<std::string> asked;
    r.selectionChanged = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    r.placed = [](int& left, int& top, int, int) {
        left = 33;
        top = 44;
    };
    bool checked = false;
    WhenDialogShows([&](QFileDialog* d) {
        checked = true;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Pick one"));
        EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(dir.path()));
        EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(d->testOption(QFileDialog::ReadOnly)) << "no new folders without asking";
        // The placement hook's 33,44 must become the dialog's position.
        EXPECT_EQ(d->pos(), QPoint(33, 44));
        const auto* pathLine = d->findChild<QWidget*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(pathLine, nullptr);
        EXPECT_TRUE(pathLine->isHidden()) << "no edit box unless asked";
        d->selectFile(QString::fromStdString(sub));
        static_cast<QDialog*>(d)->accept(); // as the Choose button does
    });

    const auto chosen = sd::platform::Get<Dialogs>().BrowseForFolder(r);
    EXPECT_TRUE(checked);
    EXPECT_EQ(chosen, sub);
    // The selection hook was called for Sub before the dialog closed.
    EXPECT_EQ(asked.back(), sub);
}

TEST(QtFolderDialog, RefusedSelectionIsNotConfirmedAndCancelGivesNothing)
{
    TempDir dir;
    FolderRequest r;
    r.startFolder = dir.MakeDir("Locked");
    // Every selection is refused, so accepting does not close the dialog and it is still visible
    // right after. reject then closes it, and the result is nullopt.
    r.selectionChanged = [](const std::string&) { return false; };
    bool stillOpen = false;
    WhenDialogShows([&](QFileDialog* d) {
        static_cast<QDialog*>(d)->accept(); // as the Choose button does
        stillOpen = d->isVisible();
        d->reject();
    });
    EXPECT_EQ(sd::platform::Get<Dialogs>().BrowseForFolder(r), std::nullopt);
    EXPECT_TRUE(stillOpen);
}

} // namespace
