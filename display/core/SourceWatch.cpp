/*
 * Builds the folder watch's text from two "|" lists, decides whether the watch must take that
 * text, and turns each reported change into quote or image dirty marks on the sources.
 */
#include "display/core/SourceWatch.h"

#include "common/core/StringUtils.h"

std::string ComposeWatchText(const std::string& a, const std::string& b)
{
    // The "|" is added only when both lists are non-empty, so "a|b" and "" give "a\nb" with no
    // empty line.
    std::string text = !a.empty() && !b.empty() ? a + "|" + b : a + b;
    for (char& c : text)
        if (c == '|')
            c = '\n';
    return text;
}

bool WatchTextChanged(
    const std::string& text, const std::string& watchFolders, const std::string& watchedFolderList)
{
    // Equality with either value is enough to keep the current watch.
    return text != watchFolders && text != watchedFolderList;
}

void MarkChangedSource(SourceChange kind, const std::string& path, ISourceRefreshes& sources)
{
    switch (kind) {
    case SourceChange::Attributes:
        return;
    case SourceChange::Overflow:
        sources.MarkQuotesDirty();
        sources.MarkImagesDirty();
        return;
    case SourceChange::File:
        break;
    }
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so "/x.d/file" has no extension and
    // marks the images. The extension is lower-cased, so ".TXT" marks the quotes.
    const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
        ? std::string()
        : ToLowerAscii(path.substr(dot));
    if (ext == ".txt" || ext == ".zida" || ext == ".srt")
        sources.MarkQuotesDirty();
    else
        sources.MarkImagesDirty();
}
