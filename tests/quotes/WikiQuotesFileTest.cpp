/*
 * Checks BookStore loading a .zida quotes XML file. A document of the wrong shape or one nested
 * far too deep fails and leaves a single error quote. A single 4 MiB quote text loads whole and
 * sets the WikiQuotes URL.
 */
#include "quotes/core/WikiQuotesFile.h"
#include "quotes/core/BookStore.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

using sd::test::TempDir;

TEST(WikiQuotesFile, FailedBookKeepsItsErrorButQuoteReadsReportNone)
{
    TempDir dir;
    const std::string file = dir.Write("w.zida", "<NotQuotes/>");
    BookStore book;
    EXPECT_FALSE(book.LoadQuoteFile(file, true, true));
    ASSERT_EQ(book.Quotes().size(), 1u);
    EXPECT_EQ(book.count, 1);
    // Not loaded: every quote read tries the file again and fails again.
    EXPECT_EQ(book.GetQuote(0), "quotes could not be loaded (#0).");
    EXPECT_FALSE(book.loaded);
}

TEST(WikiQuotesFile, DeepOrHugeDocumentsFailCleanly)
{
    TempDir dir;
    std::string deep;
    // 100000 nested, unclosed <a> elements, so the load fails on depth alone.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    BookStore book;
    EXPECT_FALSE(book.LoadQuoteFile(dir.Write("deep.zida", deep), true, true));
    EXPECT_EQ(book.count, 1);

    // 1 << 22 is 4194304 'q' characters, all in one Text element.
    const std::string big = "<ArrayOfQuotePage><QuotePage><Items><SelectableQuote><Text>"
        + std::string(1 << 22, 'q')
        + "</Text></SelectableQuote></Items></QuotePage></ArrayOfQuotePage>";
    EXPECT_TRUE(book.LoadQuoteFile(dir.Write("big.zida", big), true, true));
    ASSERT_EQ(book.count, 1);
    EXPECT_EQ(book.Quotes()[0].size(), size_t(1) << 22);
    EXPECT_EQ(book.GetUrl(), sd::kWikiQuotesUrl);
}
