#pragma once
// Read-only views of text from outside the program (downloads, files): a
// line longer than kBoundedLineChars is broken into lines of at most that
// length, and the text goes into a QPlainTextEdit, which lays out only the
// lines it shows. Laying out one line of a megabyte would hold the GUI for
// many seconds; a bounded line takes milliseconds. Nothing is dropped: the
// shown text without the added breaks is the text given. GUI thread only.

#include <QString>

class QPlainTextEdit;

namespace sd::platform {

inline constexpr qsizetype kBoundedLineChars = 4096;

// `text` with a line break added wherever a line would grow past `maxLine`
// characters (LF ends a line; at least 2). A break never splits a
// surrogate pair.
QString WithBoundedLines(const QString& text, qsizetype maxLine = kBoundedLineChars);

// Shows `text` in `view` with bounded lines.
void SetBoundedPlainText(QPlainTextEdit* view, const QString& text);

} // namespace sd::platform
