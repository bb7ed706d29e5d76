// The quote book page of the options dialog over a temporary book folder:
// the checked list and the disabled names through the settings file, the
// book info, export, opening files and web links, browse and rescan.
#include "display/core/SceneOptionDefaults.h"
#include "display/core/SceneSources.h"
#include "display/qt/DisplayDialogs.h"
#include "display/qt/DisplaySettings.h"
#include "display/qt/OptionsFormUnit.h"
#include "platform/core/QtText.h"
#include "platform/qt/BoundedText.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Shell.h"
#include "quotes/core/KoBookManager.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <deque>

using sd::platform::ScopedOverride;
using sd::test::FakeMachine;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// Stands in for the platform shell: StartProgram launches nothing and reports -1, and OpenDocument
// only records the path and reports success, so tests see what would have been opened.
class RecordingShell : public sd::platform::Shell {
public:
    std::vector<std::string> opened;
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string& path, sd::platform::OpenFailed) override
    {
        opened.push_back(path);
        return true;
    }
};

class ScriptedFiles : public DisplayDialogs {
public:
    // Answers are used front first; once the queue is empty each further request gets nullopt, as
    // a cancelled dialog would give.
    std::deque<std::optional<std::string>> answers;
    std::vector<FileDialogRequest> asked;
    std::optional<std::string> AskFile(QWidget*, const FileDialogRequest& request) override
    {
        asked.push_back(request);
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The font dialog is always cancelled here.
    std::optional<FontChoice> AskFont(QWidget*, const FontChoice&) override { return {}; }
};

class ScriptedFolders : public sd::platform::Dialogs {
public:
    // The same answer goes to every request; nullopt acts as a cancelled picker.
    std::optional<std::string> answer;
    std::vector<sd::platform::FolderRequest> asked;
    std::optional<std::string> BrowseForFolder(const sd::platform::FolderRequest& request) override
    {
        asked.push_back(request);
        return answer;
    }
};

// QavMedia/Books with three books: two titled "Alpha" by their headers
// (one of them below a subfolder) and one without a header.
struct BookPage {
    // Members are built in declaration order: the folder exists before books is made inside it,
    // the three overrides are in place before form is built, and options exists before sources,
    // whose lambda reads options on each call.
    TempDir dir;
    FakeMachine machine;
    RecordingShell shell;
    ScriptedFiles files;
    ScriptedFolders folders;
    ScopedOverride<sd::platform::Shell> shellOverride { shell };
    ScopedOverride<DisplayDialogs> filesOverride { files };
    ScopedOverride<sd::platform::Dialogs> foldersOverride { folders };
    std::string books = dir.MakeDir("QavMedia/Books");
    MapDisplayOptions options;
    SceneSources sources { [this]() -> const IDisplayOptions& { return options; } };
    // A reference into sources, so it shows the result of each rescan without being fetched again.
    const KoBookManager& collection = sources.Books();
    TOptionsForm form;

    BookPage()
    {
        // After the marker the header fields are the title, the meta text, a label and the web
        // link, as the info and web-link tests read them; the "\\n" in q2 is an escape inside one
        // single-line entry.
        dir.Write("QavMedia/Books/alpha.txt",
            "QmQuoteFile|Alpha|Alpha meta|Alpha site|https://example.org/alpha\n"
            "q1\nq2 \\n line two\nq3\n");
        dir.Write("QavMedia/Books/beta.txt", "b1\nb2\nb3\nb4\nb5\n");
        // Same title as alpha.txt but a different file one folder down, with only a title and meta
        // text.
        dir.Write("QavMedia/Books/Sub/gamma.txt", "QmQuoteFile|Alpha|Other alpha\ng1\n");
        // Books are looked up under QavMedia, so the edit text "Books" set next resolves to the
        // books folder; the rescan then fills the list.
        sources.SetFolders(dir / "QavMedia", "", "");
        form.Books = &sources;
        Edit()->setText(QStringLiteral("Books"));
        form.RescanBookDirectoryItemClick();
    }
    QListWidget* List() { return form.ControlAs<QListWidget>("CheckListBoxBooks"); }
    QLineEdit* Edit() { return form.ControlAs<QLineEdit>("EditBookDir"); }
    QPlainTextEdit* Disabled() { return form.ControlAs<QPlainTextEdit>("MemoDisabledBooks"); }
    std::string Info()
    {
        return sd::FromQ(form.ControlAs<QPlainTextEdit>("RichEditBookInfo")->toPlainText());
    }
    QAction* Action(const char* name) { return form.findChild<QAction*>(QString::fromUtf8(name)); }

    std::vector<std::pair<std::string, bool>> Items()
    {
        std::vector<std::pair<std::string, bool>> items;
        for (int i = 0; i < List()->count(); ++i)
            items.emplace_back(
                sd::FromQ(List()->item(i)->text()), List()->item(i)->checkState() == Qt::Checked);
        return items;
    }
    // Maps a file path below the books folder to its collection index, or -1; list rows are
    // addressed with the same index because the list is filled in collection order.
    int Row(const char* path) const
    {
        for (int i = 0; i < collection.Count(); ++i)
            if (collection.Entry(i)->GetPath() == books + "/" + path)
                return i;
        return -1;
    }
    // Changing the current row fires the list's selection change, which refreshes the info box.
    void Select(const char* path) { List()->setCurrentRow(Row(path)); }
    void SetChecked(const char* path, bool checked)
    {
        // A check change in the list rebuilds the disabled-names memo and hands those names to the
        // collection.
        List()->item(Row(path))->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
};

using Items = std::vector<std::pair<std::string, bool>>;

TEST(OptionsFormBooks, ListShowsTheBooksInCollectionOrder)
{
    BookPage p;
    ASSERT_EQ(p.collection.Count(), 3);
    Items expected;
    for (int i = 0; i < p.collection.Count(); ++i)
        expected.emplace_back(TOptionsForm::BookDisplayName(*p.collection.Entry(i)), true);
    EXPECT_EQ(p.Items(), expected);
    EXPECT_EQ(TOptionsForm::BookDisplayName(*p.collection.Entry(p.Row("beta.txt"))), "beta.txt");
    EXPECT_EQ(TOptionsForm::BookDisplayName(*p.collection.Entry(p.Row("Sub/gamma.txt"))), "Alpha");
    EXPECT_TRUE(p.Disabled()->toPlainText().isEmpty());
}

// Unchecking and checking again rebuilds the disabled names from the list;
// they go through the settings file into the next run's collection.
TEST(OptionsFormBooks, EnableAndDisableRoundTripThroughTheSettingsFile)
{
    // The settings file lives in its own folder outside the block, so it outlasts the first page
    // and its book folder.
    const TempDir settingsDir;
    const std::string file = settingsDir / "Sundrift.ini";
    {
        BookPage p;
        // The rescan in the constructor leaves no reload pending; the first check change below
        // sets it.
        ASSERT_FALSE(p.collection.reloadNeeded);
        p.SetChecked("beta.txt", false);
        p.SetChecked("alpha.txt", false);
        // In list order.
        ASSERT_LT(p.Row("alpha.txt"), p.Row("beta.txt"));
        // Unchecking alpha.txt stores its display name, "Alpha", not its file name.
        EXPECT_EQ(p.Disabled()->toPlainText(), QStringLiteral("Alpha\nbeta.txt"));
        EXPECT_EQ(p.collection.disabledBooks, (std::vector<std::string> { "Alpha", "beta.txt" }));
        p.SetChecked("alpha.txt", true);
        EXPECT_EQ(p.Disabled()->toPlainText(), QStringLiteral("beta.txt"));
        EXPECT_EQ(p.collection.disabledBooks, std::vector<std::string> { "beta.txt" });
        EXPECT_TRUE(p.collection.reloadNeeded);

        // The saver holds MemoDisabledBooks.Lines, so the memo text is what goes into the file.
        DisplaySettings settings;
        settings.SetOptionsSaver(&p.form.rsPropSaver);
        settings.SetIniFileLocation(file);
        ASSERT_TRUE(settings.SaveSettings(false, false));
    }
    BookPage next;
    DisplaySettings settings;
    settings.SetOptionsSaver(&next.form.rsPropSaver);
    settings.SetIniFileLocation(file);
    settings.LoadSettings(false, false, false);
    // As at start-up: the names go to the collection, then the rescan.
    next.form.ApplyDisabledBooks();
    next.form.RescanBookDirectoryItemClick();
    EXPECT_EQ(next.collection.disabledBooks, std::vector<std::string> { "beta.txt" });
    for (int i = 0; i < next.collection.Count(); ++i) {
        const bool beta = i == next.Row("beta.txt");
        EXPECT_EQ(next.collection.Entry(i)->book.enabled, !beta) << i;
        EXPECT_EQ(next.List()->item(i)->checkState() == Qt::Checked, !beta) << i;
    }
}

TEST(OptionsFormBooks, OneUncheckedNameDisablesEveryBookOfThatName)
{
    BookPage p;
    // Disabled names match by display name, so this one unchecked row also disables gamma, which
    // has the same title.
    p.SetChecked("alpha.txt", false);
    EXPECT_EQ(p.Disabled()->toPlainText(), QStringLiteral("Alpha"));
    // The names reach the books only at this reload; before it every entry keeps its enabled flag.
    p.sources.ReloadBooksIfNeeded();
    EXPECT_FALSE(p.collection.Entry(p.Row("alpha.txt"))->book.enabled);
    EXPECT_FALSE(p.collection.Entry(p.Row("Sub/gamma.txt"))->book.enabled);
    EXPECT_TRUE(p.collection.Entry(p.Row("beta.txt"))->book.enabled);
    // The next fill shows both unchecked.
    p.form.FillBooksList();
    EXPECT_EQ(p.List()->item(p.Row("Sub/gamma.txt"))->checkState(), Qt::Unchecked);
}

TEST(OptionsFormBooks, MemoLinesGoToTheCollectionAsTheyStand)
{
    BookPage p;
    // A line with a leading space, an empty line and a plain one.
    p.Disabled()->setPlainText(QStringLiteral(" beta.txt\n\nbeta.txt"));
    p.form.ApplyDisabledBooks();
    // Lines pass without trimming, skipping or removing repeats; below, an empty memo gives no
    // names at all rather than one empty name.
    EXPECT_EQ(
        p.collection.disabledBooks, (std::vector<std::string> { " beta.txt", "", "beta.txt" }));
    p.Disabled()->clear();
    p.form.ApplyDisabledBooks();
    EXPECT_TRUE(p.collection.disabledBooks.empty());
}

TEST(OptionsFormBooks, InfoOfTheSelectedBook)
{
    BookPage p;
    // With no current row the click handler clears the info box.
    p.form.CheckListBoxBooksClick();
    EXPECT_EQ(p.Info(), "") << "no selection: the info is cleared";

    p.Select("alpha.txt"); // selection change shows the info
    // The info reads: display name, entry count and "cached" for a book in memory, then the link
    // line, then the meta text.
    EXPECT_EQ(p.Info(), "Alpha (3 entries) - cached\nhttps://example.org/alpha\nAlpha meta");

    // A disabled book never read holds only a header peek's count: the
    // true count is shown.
    p.SetChecked("beta.txt", false);
    p.sources.ReloadBooksIfNeeded();
    ASSERT_FALSE(p.collection.Entry(p.Row("beta.txt"))->book.loaded);
    p.Select("beta.txt");
    // The count of five comes from reading the file; the link line is empty and a fixed text
    // stands in for the missing meta.
    EXPECT_EQ(p.Info(), "beta.txt (5 entries) - on disk\n\nNo meta info found in this quote file.");

    p.List()->clearSelection();
    EXPECT_EQ(p.Info(), "");
    p.Select("Sub/gamma.txt");
    // The info box is cleared while another page shows; returning to the books page shows the
    // selected book's info again, so the page switch refills it.
    p.form.OptionTreePageControl->setCurrentWidget(
        p.form.findChild<QWidget*>(QStringLiteral("TabSheetGeneral")));
    p.form.ControlAs<QPlainTextEdit>("RichEditBookInfo")->clear();
    p.form.OptionTreePageControl->setCurrentWidget(
        p.form.findChild<QWidget*>(QStringLiteral("TabSheetBooks")));
    // gamma has one entry and no link, hence the empty second line.
    EXPECT_EQ(p.Info(), "Alpha (1 entries) - cached\n\nOther alpha") << "shown with the page";
}

TEST(OptionsFormBooks, AHeaderLineOfAMegabyteShowsWholeInBoundedLines)
{
    BookPage p;
    std::string meta;
    // Appends "m0", "m1", ... until the text reaches a million characters.
    for (int i = 0; meta.size() < 1000000; ++i)
        meta += "m" + std::to_string(i);
    p.dir.Write("QavMedia/Books/huge.txt", "QmQuoteFile|Huge|" + meta + "|site|https://h/\nq1\n");
    p.form.RescanBookDirectoryItemClick();
    p.Select("huge.txt");
    auto* info = p.form.ControlAs<QPlainTextEdit>("RichEditBookInfo");
    // QTextBlock::length counts the block's own terminator, hence the -1 below; more than 200
    // blocks shows the long line was split.
    EXPECT_GT(info->document()->blockCount(), 200);
    for (QTextBlock b = info->document()->begin(); b.isValid(); b = b.next())
        ASSERT_LE(b.length() - 1, sd::platform::kBoundedLineChars);
    std::string shown = p.Info();
    std::erase(shown, '\n');
    // With the line breaks removed the text equals name, count, link and the whole meta, so the
    // split dropped nothing.
    EXPECT_EQ(shown, "Huge (1 entries) - cachedhttps://h/" + meta);
}

// A book not in memory is counted from its file once, not at every
// selection; a rescan reads it anew.
TEST(OptionsFormBooks, BookOnDiskIsCountedOnce)
{
    BookPage p;
    p.SetChecked("beta.txt", false);
    p.sources.ReloadBooksIfNeeded();
    p.Select("beta.txt");
    EXPECT_EQ(p.Info(), "beta.txt (5 entries) - on disk\n\nNo meta info found in this quote file.");

    // Seven entries are now on disk, but the cached count of five stays until a rescan.
    p.dir.Write("QavMedia/Books/beta.txt", "b1\nb2\nb3\nb4\nb5\nb6\nb7\n");
    p.Select("alpha.txt");
    p.Select("beta.txt");
    EXPECT_EQ(p.Info(), "beta.txt (5 entries) - on disk\n\nNo meta info found in this quote file.")
        << "not counted again";

    p.form.RescanBookDirectoryItemClick();
    p.Select("beta.txt");
    EXPECT_EQ(p.Info(), "beta.txt (7 entries) - on disk\n\nNo meta info found in this quote file.");
}

TEST(OptionsFormBooks, ExportWritesBothLayoutsByteForByte)
{
    BookPage p;
    // A queue for three dialogs; the first trigger below has no selection and asks nothing, so the
    // first answer goes to the next trigger.
    p.files.answers = { p.dir / "multi.txt", p.dir / "single.txt", std::nullopt };
    p.Action("MenuItemExportMultilinePercents")->trigger();
    EXPECT_TRUE(p.files.asked.empty()) << "no book selected: nothing asked";

    p.Select("alpha.txt");
    p.Action("MenuItemExportMultilinePercents")->trigger();
    p.Action("MenuItemExportSingleLines")->trigger();
    p.Action("MenuItemExportSingleLines")->trigger(); // cancelled
    // The multiline layout ends each entry with a line holding "%" and turns the "\\n" escape into
    // a real line break; both layouts end lines with CRLF.
    EXPECT_EQ(ReadAll(p.dir / "multi.txt"), "q1\r\n%\r\nq2 \r\n line two\r\n%\r\nq3\r\n%\r\n");
    // The single-line layout keeps the escape as written.
    EXPECT_EQ(ReadAll(p.dir / "single.txt"), "q1\r\nq2 \\n line two\r\nq3\r\n");

    // Three requests: the cancelled third one asked but wrote nothing.
    ASSERT_EQ(p.files.asked.size(), 3u);
    const FileDialogRequest& request = p.files.asked[0];
    EXPECT_TRUE(request.save);
    // The suggested name is "exported_" plus the book's file name, while the title uses its
    // display name.
    EXPECT_EQ(request.fileName, "exported_alpha.txt");
    EXPECT_EQ(request.title, "Export Alpha as..");
    EXPECT_EQ(request.filter, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    EXPECT_EQ(request.defaultExt, ".txt");
}

TEST(OptionsFormBooks, WebLinksOpenOnlyForHttpAndHttps)
{
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        { "https://example.org/books?id=1", true },
        { "http://example.org", true },
        { "HTTPS://Example.org/", true },
        { "", false },
        { "/usr/bin/xterm", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "mailto:someone@example.org", false },
        { "ftp://example.org/file", false },
        { "https://", false },
        { "http:/usr/bin/xterm", false },
        { "sundrift.desktop", false },
    };
    BookPage p;
    p.Select("alpha.txt");
    BookStore* book = p.form.SelectedBook();
    ASSERT_NE(book, nullptr);
    for (const Case& c : cases) {
        p.shell.opened.clear();
        // Re-parsing the header changes the link of the selected book in place, so every case runs
        // against the same book.
        book->ParseHeaderLine(std::string("QmQuoteFile|Alpha|meta|label|") + c.link);
        // The link field is stored exactly as given, so a case that is not opened is refused by
        // the action, not at parsing.
        ASSERT_EQ(book->GetUrl(), c.link);
        p.Action("VisitWebpageforBookItem")->trigger();
        EXPECT_EQ(p.shell.opened,
            c.opened ? std::vector<std::string> { c.link } : std::vector<std::string> {})
            << c.link;
    }
}

TEST(OptionsFormBooks, EditOpensTheBookFile)
{
    BookPage p;
    p.Action("EditThisBookItem")->trigger();
    // Without a selection nothing is opened.
    EXPECT_TRUE(p.shell.opened.empty());
    p.Select("Sub/gamma.txt");
    p.Action("EditThisBookItem")->trigger();
    EXPECT_EQ(p.shell.opened, std::vector<std::string> { p.books + "/Sub/gamma.txt" });
}

TEST(OptionsFormBooks, EditedFolderTakesEffectOnlyAtTheRescan)
{
    BookPage p;
    const std::string before = p.collection.GetFolders();
    p.dir.Write("Other/one.txt", "1\n");
    // An absolute path is taken here, where the fixture's relative "Books" resolved under
    // QavMedia.
    p.Edit()->setText(sd::ToQ(p.dir / "Other"));
    // Editing the text alone changes neither the collection's folders nor the list.
    EXPECT_EQ(p.collection.GetFolders(), before);
    EXPECT_EQ(p.List()->count(), 3);
    p.Action("RescanBookDirectoryItem")->trigger();
    EXPECT_EQ(p.Items(), (Items { { "one.txt", true } }));
}

TEST(OptionsFormBooks, BrowseStartsAtTheBookFolderAndRescansTheChosenOne)
{
    BookPage p;
    p.folders.answer = std::nullopt;
    p.form.ButtonBrowseBookDirClick();
    ASSERT_EQ(p.folders.asked.size(), 1u);
    EXPECT_EQ(p.folders.asked[0].title, "Browse for Book/Quote Folder..");
    // The picker starts at the resolved books folder, not at the raw edit text "Books".
    EXPECT_EQ(p.folders.asked[0].startFolder, p.books);
    EXPECT_EQ(p.Edit()->text(), QStringLiteral("Books")) << "cancelled: unchanged";
    EXPECT_EQ(p.List()->count(), 3);

    p.dir.Write("Picked/two.txt", "1\n2\n");
    p.folders.answer = p.dir / "Picked";
    p.form.ButtonBrowseBookDirClick();
    // The chosen folder goes into the edit and is rescanned at once.
    EXPECT_EQ(p.Edit()->text(), sd::ToQ(p.dir / "Picked"));
    EXPECT_EQ(p.Items(), (Items { { "two.txt", true } }));
}

TEST(OptionsFormBooks, PopupMenuItemsInOrder)
{
    BookPage p;
    std::vector<std::string> items;
    // Separators show as "-", a submenu as its text plus ":" followed by its items indented, and
    // every other item as objectName=text.
    for (QAction* action : p.form.PopupMenuBooks->actions()) {
        if (action->isSeparator())
            items.push_back("-");
        else if (QMenu* sub = action->menu()) {
            items.push_back(sd::FromQ(action->text()) + ":");
            for (QAction* inner : sub->actions())
                items.push_back(
                    "  " + sd::FromQ(inner->objectName()) + "=" + sd::FromQ(inner->text()));
        } else
            items.push_back(sd::FromQ(action->objectName()) + "=" + sd::FromQ(action->text()));
    }
    EXPECT_EQ(items,
        (std::vector<std::string> { "EditThisBookItem=&Edit This Book",
            "VisitWebpageforBookItem=Visit Webpage for Book", "-", "E&xport this Book:",
            "  MenuItemExportMultilinePercents=&Multiline entries separated by % (Fortune)",
            "  MenuItemExportSingleLines=&Single line entires with embedded \\n", "-",
            "RescanBookDirectoryItem=&Rescan Book Directory" }));
}

TEST(OptionsFormBooks, AboutPageShowsTheCreditsFromTheStart)
{
    FakeMachine machine;
    TOptionsForm form;
    std::string text = "credits:\r\nline";
    // Two hundred more lines after "credits:" and "line".
    for (int i = 0; i < 200; ++i)
        text += "\r\nmore";
    form.SetExtraAboutInfo(text);
    auto* memo = form.ControlAs<QPlainTextEdit>("MemoExtraAboutInfo");
    // CRLF becomes plain line breaks in the memo.
    EXPECT_TRUE(memo->toPlainText().startsWith(QStringLiteral("credits:\nline\nmore\n")));
    // 202 blocks: "credits:", "line" and 200 times "more".
    EXPECT_EQ(memo->blockCount(), 202);
    // The cursor at position 0 keeps the view at the start of the text.
    EXPECT_EQ(memo->textCursor().position(), 0);
    form.SetExtraAboutInfo("");
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

} // namespace
