/*
 * Checks that LogViewWindow writes lines into a plain text view: lines added between BeginUpdate
 * and EndUpdate are held back until the outermost EndUpdate, text is shown literally with control
 * characters turned into blanks, and once the view is deleted the window keeps working without it.
 */
#include "builder/qt/LogViewWindow.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>

TEST(LogViewWindow, UpdatesCollectLinesUntilTheOutermostEnd)
{
    QPlainTextEdit view;
    LogViewWindow window(&view);
    window.EndUpdate(); // an end without a begin changes nothing
    window.AddLine("first");
    // Two begins nest: the first end below leaves one level open, so "second" stays hidden until
    // the next end.
    window.BeginUpdate();
    window.BeginUpdate();
    window.AddLine("second");
    window.EndUpdate();
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first"));
    window.AddLine("third");
    window.EndUpdate();
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first\nsecond\nthird"));
    // This end has no begin left to match, so the next line appears at once, giving four blocks.
    window.EndUpdate();
    window.AddLine("fourth");
    EXPECT_EQ(view.document()->blockCount(), 4);
    window.Clear();
    EXPECT_TRUE(view.toPlainText().isEmpty());
}

TEST(LogViewWindow, LinesAreShownAsPlainText)
{
    QPlainTextEdit view;
    LogViewWindow window(&view);
    window.AddLine("<b>not bold</b>\tTAB");
    // The 13-byte string holds a NUL, a CR and an LF; each becomes one space.
    window.AddLine(std::string("nul\0cr\rlf\nend", 13));
    // A byte that is not valid UTF-8 follows the text, so only the valid start is compared.
    window.AddLine("caf\xc3\xa9 \xff");
    EXPECT_EQ(view.document()->blockCount(), 3) << "control characters never break a line";
    EXPECT_EQ(view.document()->findBlockByNumber(0).text(), QStringLiteral("<b>not bold</b>\tTAB"));
    EXPECT_EQ(view.document()->findBlockByNumber(1).text(), QStringLiteral("nul cr lf end"));
    EXPECT_TRUE(
        view.document()->findBlockByNumber(2).text().startsWith(QStringLiteral("caf\u00e9 ")));
}

TEST(LogViewWindow, AGoneViewTakesNothing)
{
    auto view = std::make_unique<QPlainTextEdit>();
    LogViewWindow window(view.get());
    // The view is deleted while the window still points at it; each later call must do nothing,
    // and View then reports null.
    view.reset();
    window.AddLine("nowhere");
    window.BeginUpdate();
    window.AddLine("nowhere either");
    window.EndUpdate();
    window.Clear();
    EXPECT_EQ(window.View(), nullptr);
}
