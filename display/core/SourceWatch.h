#pragma once
// What the folder watch covers and what a reported change marks.
//
// The watch covers the default image list's folders and the image folders
// of the enabled books. A change to a ".txt", ".zida" or ".srt" file marks
// the books for a reload (QuotesDirty), any other file the images
// (ImagesDirty); the sources apply the marks when the next scene begins, so
// a burst of changes costs one rescan. Changes of times or permissions alone
// mark nothing; lost events mark both.

#include "display/core/SceneSources.h"

#include <string>

enum class SourceChange { File, Attributes, Overflow };

// a and b are "|" lists; the result has one folder per line.
std::string ComposeWatchText(const std::string& defaultFolders, const std::string& bookImageFolders);

// True when the watch must take `text`: it differs from both the watch's
// folders and the last text set (WatchedFolderList).
bool WatchTextChanged(
    const std::string& text, const std::string& watchFolders, const std::string& watchedFolderList);

void MarkChangedSource(SourceChange kind, const std::string& path, ISourceRefreshes& sources);
