// Long lines of outside text broken for per-line layout, nothing lost.

#include "platform/qt/BoundedText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <gtest/gtest.h>

using sd::platform::WithBoundedLines;

// Breaks go in after maxLine UTF-16 units and restart at every existing line break. A surrogate
// pair that would straddle the bound moves whole onto the next line. For "ab" plus the pair, the
// pair starts at unit 2 and would end at unit 4, so the first line stops at "ab".
TEST(BoundedText, LongLinesAreBrokenAtTheBoundAndNeverInACharacter)
{
    // One character but two QChars, so it counts as two units against the bound.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    struct Case {
        const char* what;
        QString text;
        qsizetype maxLine;
        QString expected;
    };
    const Case cases[] = {
        { "empty", QString(), 3, QString() },
        { "at the bound", QStringLiteral("abc\nabc\n"), 3, QStringLiteral("abc\nabc\n") },
        { "one past", QStringLiteral("abcd"), 3, QStringLiteral("abc\nd") },
        { "several lines, a final break kept", QStringLiteral("abcdefg\nxy\nabcd\n"), 3,
            QStringLiteral("abc\ndef\ng\nxy\nabc\nd\n") },
        { "a pair across the bound moves whole",
            QStringLiteral("ab") + smile + QStringLiteral("cd"), 3,
            QStringLiteral("ab\n") + smile + QStringLiteral("c\nd") },
        { "a pair before the bound stays", smile + QStringLiteral("abc"), 3,
            smile + QStringLiteral("a\nbc") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WithBoundedLines(c.text, c.maxLine), c.expected);
    }
}

// A line of about a million characters, set through SetBoundedPlainText, must end up in many
// blocks each within kBoundedLineChars, with all its text kept.
TEST(BoundedText, AMegabyteLineShowsWholeInBoundedBlocks)
{
    QString line;
    for (int i = 0; line.size() < 1000000; ++i)
        line += QString::number(i) + QLatin1Char(',');
    QPlainTextEdit view;
    sd::platform::SetBoundedPlainText(&view, QStringLiteral("head\n") + line);
    EXPECT_GT(view.document()->blockCount(), 200);
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        ASSERT_LE(b.length() - 1, sd::platform::kBoundedLineChars);
    // The built line has no newlines of its own, so removing every newline must give back exactly
    // the input. Breaks are only inserted, and nothing is dropped.
    EXPECT_EQ(view.toPlainText().remove(QLatin1Char('\n')), QStringLiteral("head") + line);
}
