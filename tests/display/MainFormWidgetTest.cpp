// The display program's main form: start-up order, settings file, the
// options round trip and the end without media.
#include "display/qt/MainFormUnit.h"
#include "DisplayProgram.h"
#include "display/qt/OptionsFormUnit.h"
#include "platform/core/QtText.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/IniText.h"
#include "tests/support/lib/TempDir.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <unistd.h>

using namespace sd::test;

namespace {

using sd::test::SectionKeys;

// Returns the working directory, or an empty string when getcwd fails (for example, a path longer
// than PATH_MAX); the fixture keeps it so the destructor can return there after a test.
std::string CurrentDir()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A program "ssFoo.scr" with its media and a documents folder.
class MainFormTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeMachine machine;
    std::string savedCwd = CurrentDir();
    // The settings file the tests read back; "ssFoo.scr" gives the base name "Foo" (checked
    // below), so it is docs/Quarrymint/Sundrift/Foo.ini. It works only because dir is declared
    // above it: members are built in declaration order.
    std::string ini = dir / "docs/Quarrymint/Sundrift/Foo.ini";

    // Points the fake machine's program path and its documents and program-files folders into the
    // temporary tree; no QavMedia folder is made here, so every test but the missing-media one
    // calls MakeMedia first.
    MainFormTest()
    {
        machine.program.path = dir.Write("prog/ssFoo.scr", "program");
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = dir.MakeDir("opt");
    }
    ~MainFormTest() override
    {
        // A failed chdir is ignored; the empty branch only takes the return value.
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
    // An empty DefaultImages folder and one book with two quote lines, which is why the start-up
    // tests expect one book and totalQuotes of 2.
    void MakeMedia()
    {
        dir.MakeDir("prog/QavMedia/DefaultImages");
        dir.Write("prog/QavMedia/Books/Sayings.txt",
            "QmQuoteFile|Sayings|Old sayings\r\nFirst saying.\r\nSecond saying.\r\n");
    }
};

// The main form with its options dialog, as the entry builds them.
using Program = DisplayProgram;

} // namespace

// No MakeMedia here: building the form alone already sets Exiting and DontSave and shows one
// message naming both places searched, the program's folder and opt/Foo/.
TEST_F(MainFormTest, MissingMediaShowsWhyAndEndsWithoutSaving)
{
    TMainForm form;
    EXPECT_TRUE(form.Exiting);
    EXPECT_TRUE(form.DontSave);
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    EXPECT_EQ(machine.messages.shown[0].text,
        "Error: Could not find the QavMedia subdirectory required by the Program (looked in "
            + dir / "prog/" + ";" + dir / "opt/Foo/" + ").");
    EXPECT_FALSE(form.isVisible());
    form.StartUp();
    EXPECT_FALSE(form.Started) << "start-up does nothing once exiting";
    EXPECT_EQ(ReadAll(ini), "");
}

TEST_F(MainFormTest, FirstStartWritesTheSettingsFileWithFirstUseUnchecked)
{
    MakeMedia();
    Program program({ QStringLiteral("/window") });
    TMainForm& form = program.main;
    EXPECT_EQ(form.AppBaseName, "Foo");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Foo powered by quarrymint.com"));
    form.StartUp();

    EXPECT_TRUE(form.Started);
    EXPECT_TRUE(form.Running);
    EXPECT_TRUE(form.WindowMode);
    // StartUp leaves the first layout pending rather than building a scene before returning.
    EXPECT_TRUE(form.RelayoutPending);
    EXPECT_TRUE(form.TimerStuff->isActive());
    EXPECT_EQ(form.TimerStuff->interval(), 10);
    const auto options = SectionKeys(ReadAll(ini), "Options.rsPropSaver");
    // The first start writes the file at once, with the first-use box stored as the quoted text
    // "False" and the spin box at its default of 30.
    EXPECT_EQ(options.at("CheckBoxFirstUse.Checked"), "\"False\"");
    EXPECT_EQ(options.at("acNumberEditAutoAdvanceSeconds.Value"), "30");
    EXPECT_EQ(form.LastLoadOutcome, SettingsLoadOutcome::Loaded);
    EXPECT_FALSE(form.SettingsDirty);

    // The books of the media folder are found and loaded.
    ASSERT_EQ(form.Sources().Books().Count(), 1);
    EXPECT_EQ(form.Sources().Books().totalQuotes, 2);
    EXPECT_NE(program.options.Books, nullptr);
    EXPECT_EQ(program.options.Books->Count(), 1);
    EXPECT_TRUE(program.options.BooksListed);
    EXPECT_EQ(form.DefaultImagesDir, dir / "prog/QavMedia/DefaultImages");

    // Start-up runs once.
    form.StartUp();
    EXPECT_TRUE(machine.messages.shown.empty());
}

TEST_F(MainFormTest, SavedSettingsComeBackAtTheNextStart)
{
    MakeMedia();
    {
        Program first({ QStringLiteral("/window") });
        first.main.StartUp();
        first.options.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(8);
        EXPECT_TRUE(first.main.SaveSettings());
    }
    const std::string saved = ReadAll(ini);
    Program second({ QStringLiteral("/window") });
    second.main.StartUp();
    EXPECT_EQ(second.options.Int("acNumberEditAutoAdvanceSeconds"), 8);
    // Comparing the whole file shows that the second start writes nothing.
    EXPECT_EQ(ReadAll(ini), saved) << "no first-use save the second time";
}

TEST_F(MainFormTest, ApplyTwiceThenCancelRestoresTheFile)
{
    MakeMedia();
    Program program({ QStringLiteral("/window") });
    program.main.StartUp();
    auto* seconds = program.options.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds");
    program.main.ShowOptions(false);
    seconds->setValue(5);
    program.options.ButtonApplyClick();
    seconds->setValue(6);
    program.options.ButtonApplyClick();
    // Cancel goes back to the value from before the dialog opened, 30, not to the last applied
    // value, 6.
    program.options.ButtonCancelClick();
    EXPECT_EQ(seconds->value(), 30);
    EXPECT_FALSE(program.main.OptionsShowing);
    EXPECT_FALSE(program.main.Exiting);

    program.main.ShowOptions(false);
    seconds->setValue(7);
    program.options.ButtonAcceptClick();
    EXPECT_EQ(
        SectionKeys(ReadAll(ini), "Options.rsPropSaver").at("acNumberEditAutoAdvanceSeconds.Value"),
        "7");
}

TEST_F(MainFormTest, WindowPlacementIsStoredOnlyInWindowMode)
{
    MakeMedia();
    {
        Program program({ QStringLiteral("/window") });
        program.main.StartUp();
        program.main.show();
        ASSERT_TRUE(program.main.SaveSettings());
        EXPECT_EQ(SectionKeys(ReadAll(ini), "MainForm.rsPropSaver").count("FormPlacement"), 1u);
        program.main.hide();
    }
    ::unlink(ini.c_str());
    {
        Program program({ QStringLiteral("/c") });
        program.main.StartUp();
        EXPECT_TRUE(program.main.ConfigMode);
        ASSERT_TRUE(program.main.SaveSettings());
        EXPECT_EQ(SectionKeys(ReadAll(ini), "MainForm.rsPropSaver").count("FormPlacement"), 0u);
    }
}

// Configuration mode: the first start's settings file keeps no placement of
// a dialog that never showed, so the first start and the next show the
// dialog centred on the screen; a place the user gave it comes back.
TEST_F(MainFormTest, ConfigurationDialogIsCentredUntilItHasAPlace)
{
    MakeMedia();
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // Allows up to 4 pixels in total between the two points, for frame rounding.
    const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 4; };
    // The first pass writes the settings file and the second reads it back, so both the first
    // start and a later start with that file are checked for the centred dialog.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Program program({ QStringLiteral("/c") });
        program.main.StartUp();
        EXPECT_EQ(SectionKeys(ReadAll(ini), "Options.rsPropSaver").count("FormPlacement"), 0u);
        program.main.ShowOptions(false);
        EXPECT_TRUE(program.options.isVisible());
        EXPECT_FALSE(program.main.isVisible());
        EXPECT_TRUE(near(program.options.frameGeometry().center(), centre))
            << program.options.frameGeometry().center().x() << ","
            << program.options.frameGeometry().center().y();
        program.options.ButtonCancelClick();
        // In configuration mode, cancelling the dialog ends the program.
        EXPECT_TRUE(program.main.Exiting);
    }
    {
        Program program({ QStringLiteral("/c") });
        program.main.StartUp();
        program.main.ShowOptions(false);
        program.options.move(40, 30);
        // Accepting after the move is what stores a placement; the next start must restore it as
        // (40, 30).
        program.options.ButtonAcceptClick();
        EXPECT_EQ(SectionKeys(ReadAll(ini), "Options.rsPropSaver").count("FormPlacement"), 1u);
    }
    Program program({ QStringLiteral("/c") });
    program.main.StartUp();
    program.main.ShowOptions(false);
    EXPECT_EQ(program.options.pos(), QPoint(40, 30));
    program.options.hide();
}

TEST_F(MainFormTest, CloseSavesChangedSettingsUnlessTold)
{
    MakeMedia();
    Program program({ QStringLiteral("/window") });
    program.main.StartUp();
    program.options.ControlAs<QSpinBox>("acNumberEditAutoAdvanceSeconds")->setValue(11);
    // With both set, close must leave the file at the 30 written at first start; the same form is
    // then closed again with DontSave cleared, and this time 11 is written.
    program.main.DontSave = true;
    program.main.SettingsDirty = true;
    program.main.close();
    EXPECT_EQ(
        SectionKeys(ReadAll(ini), "Options.rsPropSaver").at("acNumberEditAutoAdvanceSeconds.Value"),
        "30");
    program.main.DontSave = false;
    program.main.close();
    EXPECT_EQ(
        SectionKeys(ReadAll(ini), "Options.rsPropSaver").at("acNumberEditAutoAdvanceSeconds.Value"),
        "11");
}

TEST_F(MainFormTest, SampleBookShowsTheDateAndItsFileName)
{
    dir.MakeDir("prog/QavMedia/DefaultImages");
    // Copies the shipped sample book from the source tree, found relative to the test data folder,
    // into the program's media.
    const std::string book = dir.Write("prog/QavMedia/Books/Sundrift.txt",
        ReadAll(std::string(SD_TEST_DATA_DIR) + "/../../media/QavMedia/Books/Sundrift.txt"));
    Program program({ QStringLiteral("/window") });
    program.main.StartUp();
    ASSERT_EQ(program.main.Sources().Books().Count(), 1);
    // The same book read again here: quote draws change the collection.
    KoBookManager books;
    books.SetFolders(dir / "prog/QavMedia/Books");
    books.RescanBooks();
    ASSERT_EQ(books.Count(), 1);
    EXPECT_EQ(books.Entry(0)->book.GetTitle(), "Sundrift Sampler");
    ASSERT_GT(books.totalQuotes, 1);

    // The last quote is the dynamic one.
    BookStore* store = nullptr;
    ConfigEntryBook* entry = nullptr;
    std::string quote = books.GetQuoteByIndex(books.totalQuotes - 1, store, entry);
    // rfind at position 0 only tests whether the quote starts with "$$$".
    ASSERT_EQ(quote.rfind("$$$", 0), 0u) << quote;
    program.main.DynamicQuotes.ProcessDynamicQuote(quote, store, entry, nullptr);
    // In the pattern, \\\\n matches a backslash followed by n in the text, not a line break; the
    // group must be the book's full path.
    const QRegularExpression shown(
        QStringLiteral("^Today is \\d{4}-\\d{2}-\\d{2}\\.\\\\nThis quote was read from (.*)\\.$"));
    const QRegularExpressionMatch match = shown.match(sd::ToQ(quote));
    ASSERT_TRUE(match.hasMatch()) << quote;
    EXPECT_EQ(sd::FromQ(match.captured(1)), book);
}
