/*
 * Tests of KoBookManager and ConfigEntryBook, run on book trees written to temporary folders. Most
 * tests set a base folder and a folder list, rescan, and then check labels, quote counts, disabled
 * books, quotes drawn by index or at random, the image lists of books in subfolders, entry
 * creation, and escape expansion. Disabled names only take effect after ReloadBooks or
 * ApplyDisabledBooks. The helpers build quote text and collect labels or entries in Entries()
 * order.
 */
#include "quotes/core/KoBookManager.h"
#include "platform/core/Random.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <set>

using sd::test::TempDir;

namespace {

// Builds n newline-ended lines, for example Lines("a", 3) gives "a0\na1\na2\n", so a book written
// with it holds n quotes and quote i reads prefix plus i.
std::string Lines(const std::string& prefix, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// QavMedia/Books with books, files that are no books, and images.
struct BookTree {
    // dir is declared before media because members are built in declaration order, and media is
    // made inside dir.
    TempDir dir;
    std::string media = dir.MakeDir("QavMedia");
    BookTree()
    {
        // Kept books are a (10 quotes), mycredits (5), Nature/sea (30) and Nature/sky (1). Readme
        // and Credits files in any letter case are dropped, and the images sit in Nature,
        // Nature/deep and Nature/Old.
        dir.Write("QavMedia/Books/a.txt", Lines("a", 10));
        dir.Write("QavMedia/Books/mycredits.txt", Lines("m", 5));
        dir.Write("QavMedia/Books/Credits.txt", "c\n");
        dir.Write("QavMedia/Books/readme.txt", "r\n");
        dir.Write("QavMedia/Books/top.jpg", "");
        dir.Write("QavMedia/Books/Nature/README.TXT", "r\n");
        // The QmQuoteFile header line is no quote: sea counts 30, and its meta info reads "sea
        // meta".
        dir.Write("QavMedia/Books/Nature/sea.txt", "QmQuoteFile||sea meta\n" + Lines("s", 30));
        dir.Write("QavMedia/Books/Nature/sky.srt", "1\n00:00:01,000 --> 00:00:02,000\nBlue sky\n");
        dir.Write("QavMedia/Books/Nature/x.jpg", "");
        dir.Write("QavMedia/Books/Nature/deep/y.PNG", "");
        // The image test expects only deep/y and x for Nature, so this image under Old is not
        // listed.
        dir.Write("QavMedia/Books/Nature/Old/hidden.jpg", "");
    }
    // The display's set-up: base folder plus the relative list "Books".
    void Setup(KoBookManager& books) const
    {
        // The base folder is set before the relative list, so "Books" resolves against it.
        books.SetBaseFolder(media);
        books.SetFolders("Books");
        books.RescanBooks();
    }
    std::string Books() const { return media + "/Books"; }
};

std::vector<std::string> Labels(const KoBookManager& books)
{
    std::vector<std::string> labels;
    for (const auto& e : books.Entries())
        labels.push_back(e->GetLabel());
    return labels;
}

std::vector<std::string> ImageLabels(const ConfigEntryBook& entry)
{
    std::vector<std::string> labels;
    for (const auto& e : entry.imageList->Entries())
        labels.push_back(e->GetLabel());
    return labels;
}

// Returns the first entry with the label, or nullptr. The pointer belongs to the manager's entry.
ConfigEntryBook* ByLabel(KoBookManager& books, const std::string& label)
{
    for (const auto& e : books.Entries())
        if (e->GetLabel() == label)
            return e.get();
    return nullptr;
}

} // namespace

TEST(KoBookManager, RescanFindsBooksAndDropsReadmeAndCredits)
{
    BookTree tree;
    KoBookManager books;
    // A fresh manager needs a reload until a rescan has loaded the books.
    EXPECT_TRUE(books.reloadNeeded);
    tree.Setup(books);
    EXPECT_EQ(books.GetFolders(), tree.Books()); // resolved against the base folder
    // Labels drop the extension and keep the subfolder path.
    EXPECT_EQ(
        Labels(books), (std::vector<std::string> { "a", "mycredits", "Nature/sea", "Nature/sky" }));
    EXPECT_FALSE(books.reloadNeeded);
    EXPECT_EQ(books.totalQuotes, 10 + 5 + 30 + 1);
    for (const auto& e : books.Entries())
        EXPECT_TRUE(e->book.loaded);
}

TEST(KoBookManager, ResolveBookFolder)
{
    TempDir dir;
    dir.MakeDir("Prog/QavMedia/Books");
    dir.MakeDir("Prog/QavMediaBooks");
    KoBookManager books;
    books.SetBaseFolder(dir / "Prog/QavMedia");
    books.SetFolders("Books");
    // Base ".../Prog/QavMedia" plus "Books" first gives ".../Prog/QavMediaBooks". It exists here,
    // so it wins over the slash-joined path.
    EXPECT_EQ(books.ResolveBookFolder(), dir / "Prog/QavMediaBooks"); // tried first
    books.SetFolders(dir / "Prog/QavMedia/Books");
    EXPECT_EQ(books.ResolveBookFolder(), dir / "Prog/QavMedia/Books"); // already a folder
    // A "|" list is neither resolved nor changed.
    books.SetFolders("Books|Other");
    EXPECT_EQ(books.ResolveBookFolder(), "Books|Other");
    EXPECT_EQ(books.GetFolders(), "Books|Other");

    // With a trailing slash the plain join already reaches the real folder.
    books.SetBaseFolder(dir / "Prog/QavMedia/");
    books.SetFolders("Books");
    EXPECT_EQ(books.ResolveBookFolder(), dir / "Prog/QavMedia/Books");
}

TEST(KoBookManager, BookNamesAndDisabling)
{
    BookTree tree;
    KoBookManager books;
    tree.Setup(books);
    ConfigEntryBook* sea = ByLabel(books, "Nature/sea");
    ASSERT_TRUE(sea);
    // The empty header title stays empty once loaded; the book's name is its label.
    EXPECT_EQ(sea->book.GetTitle(), "");
    EXPECT_EQ(sea->book.GetMetaInfo(), "sea meta");
    // A new, unloaded entry for the same file takes its label as title. The loaded one keeps the
    // header's empty title.
    EXPECT_EQ(ConfigEntryBook(sea->GetPath(), tree.Books(), 0).book.GetTitle(), "Nature/sea");
    EXPECT_EQ(ByLabel(books, "Nature/sky")->book.GetTitle(), "sky.srt (srt subtitles)");

    // Lower-case "nature/sea" does not match "Nature/sea", so sea stays enabled. The repeated
    // "a.txt" is stored once, giving size 2. Names carry the extension.
    books.AddDisabledBook("nature/sea"); // names compare exactly
    books.AddDisabledBook("a.txt");
    books.AddDisabledBook("a.txt");
    EXPECT_EQ(books.disabledBooks.size(), 2u);
    books.ReloadBooks();
    EXPECT_TRUE(sea->book.enabled);
    EXPECT_FALSE(ByLabel(books, "a")->book.enabled);
    EXPECT_FALSE(ByLabel(books, "a")->book.loaded);
    EXPECT_EQ(ByLabel(books, "a")->book.count, 10); // unloaded, still counted
    // 46 minus a's 10 gives 36.
    EXPECT_EQ(books.totalQuotes, 5 + 30 + 1);

    books.AddDisabledBook("Nature/sea");
    books.ReloadBooks();
    EXPECT_FALSE(sea->book.enabled);
    // Disabling sea as well removes its 30, leaving mycredits 5 plus sky 1.
    EXPECT_EQ(books.totalQuotes, 5 + 1);
}

TEST(KoBookManager, QuoteByIndexWalksEnabledBooksInOrder)
{
    BookTree tree;
    KoBookManager books;
    tree.Setup(books);
    // With mycredits left out, a holds indices 0 to 9, sea 10 to 39 and sky 40. So index 12 is s2
    // (12 minus 10), and 41 is past the end.
    books.AddDisabledBook("mycredits.txt"); // between two enabled books
    books.ReloadBooks();

    struct Case {
        int index;
        const char* quote;
        const char* label; // "" for none
    } cases[] = {
        { 0, "a0", "a" },
        { 9, "a9", "a" },
        { 12, "s2", "Nature/sea" },
        { 39, "s29", "Nature/sea" },
        { 40, "Blue sky", "Nature/sky" },
        { 41, "", "" },
        { 1000, "", "" },
    };
    for (const Case& c : cases) {
        // Both outputs start non-null, so the checks show that an index past the last quote sets
        // them to nullptr.
        BookStore* book = reinterpret_cast<BookStore*>(1);
        ConfigEntryBook* entry = reinterpret_cast<ConfigEntryBook*>(1);
        EXPECT_EQ(books.GetQuoteByIndex(c.index, book, entry), c.quote) << c.index;
        if (*c.label) {
            ASSERT_TRUE(entry) << c.index;
            EXPECT_EQ(entry->GetLabel(), c.label);
            EXPECT_EQ(book, &entry->book);
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(book, nullptr);
        }
    }
}

TEST(KoBookManager, RandomQuoteWithoutBooks)
{
    TempDir dir;
    KoBookManager books;
    books.SetFolders(dir / "nothing here");
    books.RescanBooks();
    BookStore* book = nullptr;
    ConfigEntryBook* entry = nullptr;
    // Without books the quote is a fixed message, and both outputs are set to nullptr.
    EXPECT_EQ(books.GetRandomQuote(book, entry), "No quotes found.");
    EXPECT_EQ(book, nullptr);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(books.PickRandomBook(), nullptr);
}

TEST(KoBookManager, RandomDrawsReachEveryQuoteOfLargeCollections)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    dir.Write("Books/one.txt", "only quote\n");
    dir.Write("Books/many.txt", Lines("q", 40000));
    KoBookManager books;
    books.SetFolders(dir / "Books");
    books.RescanBooks();
    ASSERT_EQ(books.totalQuotes, 40001);
    // This first call lets the seeding from the fake clock happen, and the fixed seed then
    // replaces it, so the draws repeat from run to run.
    RandomInt(0, 1); // seeds from the fake clock
    sd::platform::ProcessRandom().Seed(12345);

    std::set<std::string> seen;
    BookStore* book = nullptr;
    ConfigEntryBook* entry = nullptr;
    // 300000 draws over 40001 quotes average about 7.5 each. A draw limited to 0..32767 would
    // never give q39998 and could see at most 32769 distinct quotes, failing both checks.
    for (int i = 0; i < 300000; ++i)
        seen.insert(books.GetRandomQuote(book, entry));
    // Indices beyond 32,768 come up as often as the others.
    EXPECT_TRUE(seen.count("q39998"));
    EXPECT_GT(seen.size(), 39900u);

    // Once many.txt is disabled only "one" is left, so every draw and every PickRandomBook must
    // return it.
    books.AddDisabledBook("many.txt");
    books.ReloadBooks();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(books.GetRandomQuote(book, entry), "only quote");
        EXPECT_EQ(entry->GetLabel(), "one");
        EXPECT_EQ(books.PickRandomBook(), entry);
    }
}

TEST(KoBookManager, BooksInSubfoldersGetTheirFoldersImages)
{
    BookTree tree;
    KoBookManager books;
    tree.Setup(books);
    EXPECT_EQ(ByLabel(books, "a")->GetImageCount(), 0);
    ConfigEntryBook* sea = ByLabel(books, "Nature/sea");
    ConfigEntryBook* sky = ByLabel(books, "Nature/sky");
    // Pattern by pattern: "*.png" comes before "*.jpg" in the media filter.
    EXPECT_EQ(ImageLabels(*sea), (std::vector<std::string> { "deep/y", "x" }));
    EXPECT_EQ(ImageLabels(*sky), ImageLabels(*sea));
    // Sea and sky share a folder but each holds its own image list.
    EXPECT_NE(sea->imageList.get(), sky->imageList.get());
    EXPECT_FALSE(sea->imageList->markDuplicates);
    // The folder is listed once per book, joined by "|".
    EXPECT_EQ(books.GetBookImageFolders(), tree.Books() + "/Nature|" + tree.Books() + "/Nature");

    books.AddDisabledBook("Nature/sea");
    books.ApplyDisabledBooks();
    // After sea is disabled, the refresh finds only sky's two images.
    EXPECT_EQ(books.RefreshBookImages(), 2);
    EXPECT_EQ(sea->GetImageCount(), 0);
    EXPECT_EQ(books.GetBookImageFolders(), tree.Books() + "/Nature");
}

TEST(KoBookManager, BooksAtTheTopOfAnyBookFolderHaveNoImages)
{
    BookTree tree;
    tree.dir.Write("More/b.txt", "b\n");
    tree.dir.Write("More/m.jpg", "");
    KoBookManager books;
    // "Books/" with a trailing slash and "More" are both book folders. Books at the top of either
    // get no images, so m.jpg is not given to b, while sea still gets its 2.
    books.SetFolders(tree.Books() + "/|" + tree.dir / "More");
    books.RescanBooks();
    EXPECT_EQ(ByLabel(books, "a")->GetImageCount(), 0);
    EXPECT_EQ(ByLabel(books, "b")->GetImageCount(), 0);
    EXPECT_EQ(ByLabel(books, "Nature/sea")->GetImageCount(), 2);
}

TEST(KoBookManager, LoadBooksFollowsTheEnabledFlags)
{
    BookTree tree;
    KoBookManager books;
    tree.Setup(books);
    ConfigEntryBook* a = ByLabel(books, "a");
    // The flags are set by hand here. LoadBooks(false) skips the disabled book and clears
    // reloadNeeded.
    a->book.enabled = false;
    books.reloadNeeded = true;
    books.LoadBooks(false);
    EXPECT_FALSE(a->book.loaded);
    EXPECT_FALSE(books.reloadNeeded);
    a->book.enabled = true;
    books.LoadBooks(false);
    EXPECT_TRUE(a->book.loaded);
    EXPECT_EQ(a->book.count, 10);
}

TEST(KoBookManager, CountQuotesReadsNeverReadBooks)
{
    TempDir dir;
    const std::string file = dir.Write("b.txt", Lines("b", 3));
    KoBookManager books;
    ConfigEntryBook* entry = books.CreateEntry(file);
    ASSERT_TRUE(entry);
    // A count of -1 marks a book never read, as in a new entry. CountQuotes reads the file to
    // count 3 lines but leaves the book unloaded.
    entry->book.count = -1;
    books.CountQuotes();
    EXPECT_EQ(books.totalQuotes, 3);
    EXPECT_FALSE(entry->book.loaded);
}

TEST(KoBookManager, CreateEntryRefusesReadmeAndCredits)
{
    TempDir dir;
    KoBookManager books;
    books.SetFolders(dir.path());
    // README and credits files are refused in any letter case and also in subfolders.
    EXPECT_EQ(books.CreateEntry(dir.Write("README.txt", "r\n")), nullptr);
    EXPECT_EQ(books.CreateEntry(dir.Write("sub/credits.txt", "c\n")), nullptr);
    ConfigEntryBook* first = books.CreateEntry(dir.Write("sub/x.txt", "x\n"));
    // Both files get the label "sub/x". The second is flagged duplicateLabel but still kept, so
    // Count is 2.
    ConfigEntryBook* second = books.CreateEntry(dir.Write("sub/x.srt", ""));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetLabel(), "sub/x");
    EXPECT_FALSE(first->duplicateLabel);
    EXPECT_TRUE(second->duplicateLabel);
    EXPECT_EQ(books.Count(), 2);
}

TEST(ConfigEntryBook, StandAloneEntryPointedAtAFolder)
{
    TempDir dir;
    dir.Write("pics/a.jpg", "");
    dir.Write("pics/b.gif", "");
    dir.Write("pics/c.txt", "");
    ConfigEntryBook entry;
    EXPECT_EQ(entry.GetLabel(), "");
    EXPECT_EQ(entry.book.count, -1);
    EXPECT_EQ(entry.GetImageCount(), 0);
    entry.SetFolder(dir / "pics");
    // Only a.jpg and b.gif count as images. c.txt is not one.
    EXPECT_EQ(entry.RescanImages(), 2);
    EXPECT_EQ(entry.GetImageFolders(), dir / "pics");
    // The folder text is stored as given, without normalising.
    entry.SetImageFolders("raw/|raw");
    EXPECT_EQ(entry.GetImageFolders(), "raw/|raw");
    entry.ClearImages();
    EXPECT_EQ(entry.GetImageCount(), 0);
    // Once the list is deleted, the folders read empty and a rescan finds nothing.
    entry.DeleteImageList();
    EXPECT_EQ(entry.GetImageCount(), 0);
    EXPECT_EQ(entry.GetImageFolders(), "");
    EXPECT_EQ(entry.RescanImages(), 0);
}

TEST(KoBookManager, ExpandQuoteEscapes)
{
    // The C++ literals hold single backslashes. A backslash before n becomes CR LF, one before t
    // becomes three blanks, and two backslashes become one, so "C:\temp" reads "C:   emp".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "plain text", "plain text" },
        { "one\\ntwo", "one\r\ntwo" },
        { "a\\tb", "a   b" },
        { "\\t\\t", "      " },
        { "C:\\\\temp", "C:\\temp" },
        { "\\\\n", "\\n" },
        { "see C:\\temp", "see C:   emp" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(KoBookManager::ExpandQuoteEscapes(c.in), c.out) << c.in;
}
