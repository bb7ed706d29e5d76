/*
 * Breaks overlong lines before a view gets the text. WithBoundedLines first scans with
 * HasLineLongerThan, so text with short lines comes back as given without a rebuild. Otherwise it
 * rebuilds the text line by line, cutting each long line into chunks of maxLine.
 */
#include "BoundedText.h"

#include <QPlainTextEdit>

#include <algorithm>

namespace sd::platform {

namespace {

bool HasLineLongerThan(QStringView text, qsizetype maxLine)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (end - start > maxLine)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

QString WithBoundedLines(const QString& text, qsizetype maxLine)
{
    // With at least 2, stepping back one unit at a surrogate pair still leaves a non-empty chunk,
    // so the loop advances.
    maxLine = std::max<qsizetype>(maxLine, 2);
    const QStringView all(text);
    if (!HasLineLongerThan(all, maxLine))
        return text;
    QString out;
    // Room for one added break per maxLine characters.
    out.reserve(all.size() + all.size() / maxLine + 1);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        // With maxLine 4, the line "abcdefghij" becomes abcd, efgh and ij.
        while (end - start > maxLine) {
            qsizetype cut = start + maxLine;
            if (all[cut].isLowSurrogate() && all[cut - 1].isHighSurrogate())
                --cut;
            out += all.mid(start, cut - start);
            out += u'\n';
            start = cut;
        }
        out += all.mid(start, end - start);
        // The last line gets no break, so a text without a final LF gains none.
        if (end < all.size())
            out += u'\n';
        start = end + 1;
    }
    return out;
}

void SetBoundedPlainText(QPlainTextEdit* view, const QString& text)
{
    view->setPlainText(WithBoundedLines(text));
}

} // namespace sd::platform
