// File dropper on real widgets: synthetic drops of file URLs over a
// temporary folder tree.
#include "common/qt/TFileDropper.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using sd::test::TempDir;

namespace {

// Builds a file URL from a filesystem path. The dropper reports only names given this way; the
// remote URLs used in the tests are built directly with QUrl instead.
QUrl FileUrl(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// The mime data lives on the heap and the caller keeps the unique_ptr for the whole drag, because
// both synthetic events hold only a raw pointer to it.
std::unique_ptr<QMimeData> Files(const std::vector<QUrl>& urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return mime;
}

// Outcome of one synthetic drag. The action stays IgnoreAction unless the drop handler sets one.
struct DragResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags the data onto the widget and drops it, as the desktop would.
DragResult DragAndDrop(QWidget* target, const QMimeData* mime,
    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    // Enter and drop use the same point, so the target sees a drag that ends where it entered.
    const QPoint at(5, 5);
    DragResult result;
    QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the drop even when the enter was refused, so a test can check acceptance
    // at each stage separately.
    QApplication::sendEvent(target, &enter);
    result.enterAccepted = enter.isAccepted();
    QDropEvent drop(QPointF(at), actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    result.dropAccepted = drop.isAccepted();
    // This is read after the handler ran, so it shows the action the handler chose, such as
    // CopyAction in the index test.
    result.action = drop.dropAction();
    return result;
}

// A dropped folder tree:
//   single.jpg
//   A/a1.jpg A/a2.txt A/.dot.jpg A/.config/c.jpg
//   A/B/b1.jpg A/B/b2.JPG
//   A/C/c1.jpg A/C/D/d1.jpg
class DropperTest : public ::testing::Test {
protected:
    // SetUp writes the tree described above; A/.config/c.jpg also creates the folder A/.config.
    // The memo is sized and shown, then becomes the drop site. OnDrop checks that the sender is
    // the dropper itself and records one "index:relative" string and one total per report.
    void SetUp() override
    {
        // The hidden entries and the upper-case b2.JPG are there so the option tables can show how
        // dot names and mask case are treated. Each file's content is irrelevant.
        for (const char* f : { "single.jpg", "A/a1.jpg", "A/a2.txt", "A/.dot.jpg",
                 "A/.config/c.jpg", "A/B/b1.jpg", "A/B/b2.JPG", "A/C/c1.jpg", "A/C/D/d1.jpg" })
            dir.Write(f, "x");
        memo.resize(300, 200);
        memo.show();
        dropper.SetDropSite(&memo);
        dropper.OnDrop = [this](QObject* sender, const std::string& name) {
            EXPECT_EQ(sender, &dropper);
            // MultiDropIndex is the position of the dropped name a report comes from. Files found
            // inside dropped folder A therefore share index 0 with it.
            reported.push_back(std::to_string(dropper.MultiDropIndex()) + ":" + Relative(name));
            totals.push_back(dropper.MultiDropTotal());
        };
    }

    std::string Relative(const std::string& path) const
    {
        // The rfind at position 0 is a prefix test. "<root>/A/B/b1.jpg" becomes "A/B/b1.jpg",
        // while a path outside the root is returned unchanged.
        const std::string root = dir.path() + "/";
        return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
    }

    // Turns tree-relative names into file URLs in the given order and drops them on the memo's
    // viewport, which is the widget that receives a QPlainTextEdit's drag events.
    DragResult Drop(const std::vector<std::string>& relative)
    {
        std::vector<QUrl> urls;
        for (const auto& r : relative)
            urls.push_back(FileUrl(dir / r));
        const auto mime = Files(urls);
        return DragAndDrop(memo.viewport(), mime.get());
    }

    TempDir dir;
    QPlainTextEdit memo;
    TFileDropper dropper;
    // reported and totals grow together, one entry per OnDrop call, so they stay index-aligned.
    std::vector<std::string> reported; // "index:relative path"
    std::vector<int32_t> totals;
};

// One row of dropper options with the reports expected when A and single.jpg are dropped together,
// written in the fixture's "index:relative" form.
struct OptionCase {
    const char* label;
    bool allowDir, onlyDirs, onlyLeafs, recurseAll, recurseOne;
    const char* mask;
    std::vector<std::string> expected; // for the drop of A, then single.jpg
};

// gtest prints the parameter through this function, so a failing row shows its label instead of
// raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.label;
}

class DropperOptions : public DropperTest, public ::testing::WithParamInterface<OptionCase> { };

TEST_P(DropperOptions, DropOfFolderAndFile)
{
    const OptionCase& c = GetParam();
    dropper.AllowDir = c.allowDir;
    dropper.OnlyDirs = c.onlyDirs;
    dropper.OnlyLeafs = c.onlyLeafs;
    dropper.RecurseAllSubFolders = c.recurseAll;
    dropper.RecurseOneSubFolder = c.recurseOne;
    dropper.FileMaskText = c.mask;

    // Across the table, single.jpg keeps index 1 whenever anything passes. A one-level walk with
    // OnlyLeafs yields nothing from A. AllowDir false refuses folders, and OnlyDirs without
    // AllowDir refuses even the file.
    Drop({ "A", "single.jpg" });

    EXPECT_EQ(reported, c.expected);
    // Every report carries a total of 2, the number of dropped names, even when A expands to
    // several files. The loop checks nothing when no report was made.
    for (int32_t total : totals)
        EXPECT_EQ(total, 2);
    // The URLs must not also be handled by the memo's own text drop.
    EXPECT_TRUE(memo.toPlainText().isEmpty()) << "the memo must not take the file drop as text";
}

// allowDir, onlyDirs, onlyLeafs, recurseAll, recurseOne, mask
INSTANTIATE_TEST_SUITE_P(Table, DropperOptions,
    ::testing::Values(OptionCase { "BuilderLeafFiles", true, false, true, true, true, "",
                          { "0:A/B/b1.jpg", "0:A/B/b2.JPG", "0:A/C/D/d1.jpg", "1:single.jpg" } },
        OptionCase { "DisplayFoldersAsGiven", true, true, false, false, false, "",
            { "0:A", "1:single.jpg" } },
        OptionCase { "LeafFoldersOnly", true, true, true, true, false, "",
            { "0:A/B", "0:A/C/D", "1:single.jpg" } },
        OptionCase { "AllFoldersDepthFirst", true, true, false, true, false, "",
            { "0:A", "0:A/B", "0:A/C", "0:A/C/D", "1:single.jpg" } },
        OptionCase { "OneLevelOfFiles", true, false, false, false, true, "",
            { "0:A/a1.jpg", "0:A/a2.txt", "1:single.jpg" } },
        OptionCase { "AllFilesDepthFirst", true, false, false, true, false, "",
            { "0:A/a1.jpg", "0:A/a2.txt", "0:A/B/b1.jpg", "0:A/B/b2.JPG", "0:A/C/c1.jpg",
                "0:A/C/D/d1.jpg", "1:single.jpg" } },
        OptionCase { "MaskIgnoresCase", true, false, false, true, false, "*.JPG",
            { "0:A/a1.jpg", "0:A/B/b1.jpg", "0:A/B/b2.JPG", "0:A/C/c1.jpg", "0:A/C/D/d1.jpg",
                "1:single.jpg" } },
        OptionCase { "OneLevelNotALeaf", true, false, true, false, true, "", { "1:single.jpg" } },
        OptionCase { "FolderWithoutRecursion", true, false, false, false, false, "",
            { "0:A", "1:single.jpg" } },
        OptionCase { "FoldersRefused", false, false, false, true, true, "", { "1:single.jpg" } },
        OptionCase { "OnlyDirsNeedsAllowDir", false, true, false, false, false, "", {} }),
    [](const auto& info) { return std::string(info.param.label); });

// Three directory links are added. back loops to A from inside it, twin reaches B a second time,
// and out leads to a folder outside the tree. The expected list holds each real file once, plus
// Outside's file under the link path A/out.
TEST_F(DropperTest, SymbolicLinksAreFollowedButNeverIntoAFolderAlreadyEntered)
{
    namespace fs = std::filesystem;
    dir.Write("Outside/o.jpg", "x");
    fs::create_directory_symlink(dir / "A", dir / "A/C/D/back"); // a loop
    fs::create_directory_symlink(dir / "A/B", dir / "A/C/twin"); // B a second time
    fs::create_directory_symlink(dir / "Outside", dir / "A/out"); // somewhere new
    dropper.RecurseAllSubFolders = true;

    Drop({ "A" });

    EXPECT_EQ(reported,
        (std::vector<std::string> { "0:A/a1.jpg", "0:A/a2.txt", "0:A/B/b1.jpg", "0:A/B/b2.JPG",
            "0:A/C/c1.jpg", "0:A/C/D/d1.jpg", "0:A/out/o.jpg" }));
}

// "A/Alias" sorts before the real "A/C" it leads to: C keeps its own path.
TEST_F(DropperTest, ALinkThatSortsFirstDoesNotTakeTheRealFoldersPlace)
{
    // The mask "*.jpg" leaves out a2.txt but keeps b2.JPG. c1.jpg and d1.jpg are expected under
    // A/C, not under the Alias link that reaches the same folder first.
    std::filesystem::create_directory_symlink(dir / "A/C", dir / "A/Alias");
    dropper.RecurseAllSubFolders = true;
    dropper.FileMaskText = "*.jpg";

    Drop({ "A" });

    EXPECT_EQ(reported,
        (std::vector<std::string> { "0:A/a1.jpg", "0:A/B/b1.jpg", "0:A/B/b2.JPG", "0:A/C/c1.jpg",
            "0:A/C/D/d1.jpg" }));
}

TEST_F(DropperTest, NameThatCannotBeReadCountsAsFolder)
{
    // With the fixture's default options, a name that does not exist is reported as given. Once
    // AllowDir is false it is refused like a folder.
    Drop({ "missing.jpg" });
    EXPECT_EQ(reported, (std::vector<std::string> { "0:missing.jpg" }));

    reported.clear();
    dropper.AllowDir = false;
    Drop({ "missing.jpg" });
    EXPECT_TRUE(reported.empty());
}

TEST_F(DropperTest, EachDroppedNameHasItsIndexAndRemoteUrlsAreLeftOut)
{
    // Four URLs are dropped with a remote one second. The indices 0, 1, 2 and the total 3 show
    // that only local names are counted. A/B is reported as a folder because the defaults do not
    // recurse.
    const auto mime
        = Files({ FileUrl(dir / "single.jpg"), QUrl(QStringLiteral("https://example.org/x.jpg")),
            FileUrl(dir / "A/a1.jpg"), FileUrl(dir / "A/B") });
    const DragResult r = DragAndDrop(memo.viewport(), mime.get());

    EXPECT_TRUE(r.enterAccepted);
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_EQ(r.action, Qt::CopyAction);
    EXPECT_EQ(reported, (std::vector<std::string> { "0:single.jpg", "1:A/a1.jpg", "2:A/B" }));
    EXPECT_EQ(totals, (std::vector<int32_t> { 3, 3, 3 }));
}

// OnDropDone records how many names had been reported when each drop ended.
TEST_F(DropperTest, TheEndOfEachDropIsReportedOnceAfterItsNames)
{
    dropper.RecurseAllSubFolders = true;
    std::vector<size_t> doneAfter; // names reported when each drop ended
    dropper.OnDropDone = [&](QObject* sender) {
        EXPECT_EQ(sender, &dropper);
        doneAfter.push_back(reported.size());
    };
    // A expands to its six visible files, plus single.jpg, making 7.
    Drop({ "A", "single.jpg" });
    EXPECT_EQ(doneAfter, (std::vector<size_t> { 7 }));
    dropper.AllowDir = false;
    // With folders refused, this drop adds no names, yet OnDropDone still runs once, so 7 is
    // recorded again.
    Drop({ "A" }); // nothing reported, the end still is
    EXPECT_EQ(doneAfter, (std::vector<size_t> { 7, 7 }));
}

TEST_F(DropperTest, DragsWithoutLocalFilesGoToTheControl)
{
    // A plain-text drag carries no local files, so the memo's default handling inserts the text.
    QMimeData text;
    text.setText(QStringLiteral("dropped words"));
    const DragResult r = DragAndDrop(memo.viewport(), &text);
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("dropped words"));

    // A drag holding only a remote URL produces no report.
    const auto remote = Files({ QUrl(QStringLiteral("http://example.org/a.jpg")) });
    DragAndDrop(memo.viewport(), remote.get());
    EXPECT_TRUE(reported.empty());
}

TEST_F(DropperTest, MoveOnlyDragIsRefused)
{
    const auto mime = Files({ FileUrl(dir / "single.jpg") });
    // A source that offers only MoveAction is refused at both enter and drop, and neither the
    // dropper nor the memo takes it.
    const DragResult r = DragAndDrop(memo.viewport(), mime.get(), Qt::MoveAction);
    EXPECT_FALSE(r.enterAccepted);
    EXPECT_FALSE(r.dropAccepted);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(memo.toPlainText().isEmpty());
}

TEST(DropperSite, UnhookRestoresTheControl)
{
    TempDir dir;
    dir.Write("f.png", "x");
    // The grid's viewport starts without drop acceptance; SetDropSite turns it on. This dropper's
    // handler keeps full paths, so the expected name is the absolute path.
    QTableWidget grid(2, 2);
    grid.show();
    ASSERT_FALSE(grid.viewport()->acceptDrops());
    std::vector<std::string> reported;
    const auto mime = Files({ FileUrl(dir / "f.png") });

    auto dropper = std::make_unique<TFileDropper>();
    dropper->OnDrop = [&](QObject*, const std::string& name) { reported.push_back(name); };
    dropper->SetDropSite(&grid);
    EXPECT_TRUE(grid.viewport()->acceptDrops());
    EXPECT_TRUE(DragAndDrop(grid.viewport(), mime.get()).dropAccepted);
    EXPECT_EQ(reported, (std::vector<std::string> { dir / "f.png" }));

    // Another site takes over; the grid is as before.
    QPlainTextEdit memo;
    // Moving the site to the memo restores both the grid and its viewport to refusing drops, and a
    // further drop on the grid adds nothing.
    dropper->SetDropSite(&memo);
    EXPECT_FALSE(grid.viewport()->acceptDrops());
    EXPECT_FALSE(grid.acceptDrops());
    DragAndDrop(grid.viewport(), mime.get());
    EXPECT_EQ(reported.size(), 1u);

    dropper->SetDropSite(&grid);
    // Destroying the dropper while the grid is its site also restores the grid.
    dropper.reset();
    EXPECT_FALSE(grid.viewport()->acceptDrops());
    DragAndDrop(grid.viewport(), mime.get());
    EXPECT_EQ(reported.size(), 1u);
}

TEST(DropperSite, SiteDestroyedFirst)
{
    // The site is destroyed inside the inner scope while the dropper lives on. DropSite then
    // returns nullptr instead of the old widget.
    TFileDropper dropper;
    {
        QPlainTextEdit memo;
        dropper.SetDropSite(&memo);
    }
    EXPECT_EQ(dropper.DropSite(), nullptr);
}

} // namespace
