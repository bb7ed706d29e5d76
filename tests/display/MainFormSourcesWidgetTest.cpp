// The picture and book sources while a scene is being built: every action
// that rescans or reloads them (the options dialog's book rescan, book-folder
// browse and settings restore, a second-start command, a folder-watch
// change) is fired at each event pump of a real build. Nothing the build
// holds is freed under it (the sanitizer build reports any use after free),
// and the action takes effect once the build is over.
#include "display/core/SceneBuilder.h"
#include "display/qt/DisplayDialogs.h"
#include "display/qt/MainFormCommands.h"
#include "display/qt/MainFormUnit.h"
#include "DisplayProgram.h"
#include "display/qt/OptionsFormUnit.h"
#include "platform/core/QtText.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/DirectoryWatcher.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <unistd.h>

using namespace sd::test;
using sd::platform::ScopedOverride;

namespace {

std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void WritePicture(const std::string& path, const QColor& colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// Runs `action` in the n-th event pump from now. Each step posts the next;
// a pump runs only the events posted before it began, so step k runs in
// pump k.
void AtPump(QObject* context, int n, std::function<void()> action)
{
    QMetaObject::invokeMethod(
        context,
        [context, n, action] {
            if (n <= 1)
                action();
            else
                AtPump(context, n - 1, action);
        },
        Qt::QueuedConnection);
}

class ScriptedFolderPicker : public sd::platform::Dialogs {
public:
    std::optional<std::string> answer;
    std::optional<std::string> BrowseForFolder(const sd::platform::FolderRequest&) override
    {
        return answer;
    }
};

class ScriptedFiles : public DisplayDialogs {
public:
    std::optional<std::string> answer;
    std::optional<std::string> AskFile(QWidget*, const FileDialogRequest&) override
    {
        return answer;
    }
    std::optional<FontChoice> AskFont(QWidget*, const FontChoice&) override { return {}; }
};

enum class Action { RescanItem, BrowseBookFolder, RestoreSettings, SecondStart, FolderWatch };

struct ActionCase {
    const char* name;
    Action action;
};
// By name: gtest would print the struct's padding bytes.
void PrintTo(const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

// A program whose book lives in a subfolder with pictures of its own (so a
// build holds the book entry and its image list between pumps), and a second
// book folder that the options dialog's actions switch to. One per run.
struct ProgramTree {
    TempDir dir;
    std::string media;
    std::string otherBooks;

    explicit ProgramTree(FakeMachine& machine)
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
        media = dir.MakeDir("prog/QavMedia");
        dir.MakeDir("prog/QavMedia/DefaultImages");
        dir.MakeDir("prog/QavMedia/Books/Sayings");
        WritePicture(media + "/DefaultImages/d0.png", Qt::red);
        WritePicture(media + "/DefaultImages/d1.png", Qt::green);
        WritePicture(media + "/Books/Sayings/b0.png", Qt::blue);
        WritePicture(media + "/Books/Sayings/b1.png", Qt::yellow);
        dir.Write("prog/QavMedia/Books/Sayings/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\nSecond saying.\r\n");
        otherBooks = dir.MakeDir("prog/QavMedia/Other");
        dir.Write("prog/QavMedia/Other/Fresh.txt", "QmQuoteFile|Fresh|New\r\nOnly one.\r\n");
    }
};

class MainFormSourcesTest : public ::testing::Test {
protected:
    FakeMachine machine;
    ScriptedFolderPicker picker;
    ScriptedFiles files;
    ScopedOverride<sd::platform::Dialogs> pickerOverride { picker };
    ScopedOverride<DisplayDialogs> filesOverride { files };
    std::string savedCwd = CurrentDir();

    ~MainFormSourcesTest() override
    {
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
};

std::vector<std::string> ListedBooks(TOptionsForm& options)
{
    std::vector<std::string> names;
    auto* list = options.ControlAs<QListWidget>("CheckListBoxBooks");
    for (int i = 0; list && i < list->count(); ++i)
        names.push_back(sd::FromQ(list->item(i)->text()));
    return names;
}

const KoBookManager& Books(const TMainForm& form)
{
    return form.Sources().Books();
}

int DefaultImages(const TMainForm& form)
{
    return form.Sources().DefaultImageList().Count();
}

class MainFormSourcesAtEveryPump : public MainFormSourcesTest,
                                   public ::testing::WithParamInterface<ActionCase> {
};

TEST_P(MainFormSourcesAtEveryPump, TheActionWaitsForTheBuildAndThenTakesEffect)
{
    const ActionCase& c = GetParam();
    int pointsInBuild = 0;
    for (int point = 1;; ++point) {
        SCOPED_TRACE(testing::Message() << c.name << " at pump " << point);
        const ProgramTree tree(machine);
        const TempDir& dir = tree.dir;
        const std::string& media = tree.media;
        const std::string& otherBooks = tree.otherBooks;
        DisplayProgram program({ QStringLiteral("/window") });
        TMainForm& form = program.main;
        TOptionsForm& options = program.options;
        auto* edit = options.ControlAs<QLineEdit>("EditBookDir");
        ASSERT_NE(edit, nullptr);
        // The folder-watch change is the one this test reports, at its pump.
        program.Check("CheckboxWatchDirectoriesForChanges", false);
        form.StartUp();
        form.resize(640, 400);
        form.show();
        ASSERT_TRUE(WaitFor([&] {
            return !form.RelayoutPending && !form.Busy() && !form.Builder()->SceneFrames().empty();
        }));
        ASSERT_EQ(ListedBooks(options), std::vector<std::string> { "Sayings" });
        ASSERT_EQ(Books(form).totalQuotes, 2);
        ASSERT_EQ(DefaultImages(form), 2);

        // What the action will find.
        switch (c.action) {
        case Action::RescanItem:
            edit->setText(sd::ToQ(otherBooks));
            break;
        case Action::BrowseBookFolder:
            picker.answer = otherBooks;
            break;
        case Action::RestoreSettings: {
            const QString before = edit->text();
            edit->setText(sd::ToQ(otherBooks));
            files.answer = dir / "backup.ini";
            ASSERT_TRUE(form.BackupSettingsTo(*files.answer));
            edit->setText(before);
            break;
        }
        case Action::SecondStart:
            dir.Write("prog/QavMedia/Books/Sayings/Sayings.txt",
                "QmQuoteFile|Sayings|Old sayings\r\nFirst.\r\nSecond.\r\nThird.\r\n");
            break;
        case Action::FolderWatch:
            WritePicture(media + "/DefaultImages/d2.png", Qt::white);
            break;
        }

        bool fired = false;
        bool firedInBuild = false;
        AtPump(&form, point, [&] {
            fired = true;
            firedInBuild = form.Busy();
            switch (c.action) {
            case Action::RescanItem:
                options.findChild<QAction*>(QStringLiteral("RescanBookDirectoryItem"))->trigger();
                break;
            case Action::BrowseBookFolder:
                options.ButtonBrowseBookDirClick();
                break;
            case Action::RestoreSettings:
                options.MenuItem_RestoreSettingsClick();
                break;
            case Action::SecondStart:
                form.OneInstanceInstanceStarted(nullptr, { QStringLiteral("/refreshquotes") });
                break;
            case Action::FolderWatch:
                form.Commands->Watcher()->OnChangeDirectory(
                    sd::platform::DirectoryWatcher::Change::File, media + "/DefaultImages/d2.png");
                break;
            }
            if (firedInBuild) {
                // Nothing of what the build holds has changed yet.
                EXPECT_EQ(Books(form).Count(), 1);
                EXPECT_EQ(Books(form).totalQuotes, 2);
                EXPECT_EQ(DefaultImages(form), 2);
            }
        });
        form.ShowNewScene();
        EXPECT_FALSE(form.Busy());
        ASSERT_TRUE(WaitFor([&] { return fired; }));
        if (!firedInBuild)
            break; // past the last pump of the build
        ++pointsInBuild;
        EXPECT_FALSE(form.Builder()->SceneFrames().empty());

        // After the build: the rescan has happened, or the refresh applies
        // with the next scene.
        switch (c.action) {
        case Action::RescanItem:
        case Action::BrowseBookFolder:
        case Action::RestoreSettings:
            EXPECT_TRUE(WaitFor([&] {
                return ListedBooks(options) == std::vector<std::string> { "Fresh" };
            }));
            EXPECT_EQ(Books(form).totalQuotes, 1);
            break;
        case Action::SecondStart:
            // The command asks for the next scene itself.
            EXPECT_TRUE(WaitFor([&] { return Books(form).totalQuotes == 3; }));
            break;
        case Action::FolderWatch:
            form.ShowNewScene();
            EXPECT_EQ(DefaultImages(form), 3);
            break;
        }
        EXPECT_TRUE(WaitFor([&] { return !form.Busy() && !form.RelayoutPending; }));
    }
    EXPECT_GE(pointsInBuild, 3) << "a build pumps at least once per attempt, pass and frame";
}

INSTANTIATE_TEST_SUITE_P(Actions, MainFormSourcesAtEveryPump,
    ::testing::Values(ActionCase { "RescanBookDirectory", Action::RescanItem },
        ActionCase { "BrowseBookFolder", Action::BrowseBookFolder },
        ActionCase { "RestoreSettings", Action::RestoreSettings },
        ActionCase { "SecondStartRefreshQuotes", Action::SecondStart },
        ActionCase { "FolderWatchChange", Action::FolderWatch }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
