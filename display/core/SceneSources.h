#pragma once
// The sources a scene draws from besides the books: the default image list,
// the custom and date texts with their index pool, and the refreshes that the
// folder watch leaves pending until the next scene.
//
// GUI thread only. Nothing here reports errors: a missing folder yields no
// entries.

#include "common/core/KoConfigManager.h"
#include "common/core/KoRandVectT.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IDisplayOptions;
class KoBookManager;

// Counts changes that free book entries, image lists or their entries.
// Whoever holds such a pointer across events compares the value it saw.
struct SourceGeneration {
    std::uint64_t value = 0;
    void Bump() { ++value; }
};

// Rescans the list from the default image folder (unless the image folder
// choice is "Ignore default directories") and the additional folders, leaving
// out folders whose path holds an ignore pattern, with the media patterns,
// recursing; entries sorted by path in byte order. Returns the entry count.
// Frees the list's old entries: callers bump their SourceGeneration.
int RefreshDefaultImages(KoConfigEntryManager& list, const IDisplayOptions& options,
    const std::string& defaultImagesDir);

// Rebuilds the main form's CustomTexts from MemoCustomTexts (empty lines and
// lines beginning with "/" or "\" skipped; backslash escapes expanded; line
// breaks as CR LF) and resets CustomTextPool to 0..n-1 in order.
void BuildCustomTexts(std::vector<std::string>& CustomTexts, KoRandVectT& CustomTextPool,
    const IDisplayOptions& options);

// The main form's QuotesDirty and ImagesDirty are set by the folder watch
// (and ImagesDirty by a "refreshdefaultimages" quote command during a scene
// build). QuotesDirty: reload the books. ImagesDirty: refreshDefaultImages and
// the books' image lists. Each clears its mark and bumps the generation.
void ApplyPendingRefreshes(bool& QuotesDirty, bool& ImagesDirty, KoBookManager& books,
    const std::function<int()>& refreshDefaultImages, SourceGeneration& generation);
