#pragma once
// Non-repeating image picks: every picture of an image list is shown once
// before any picture of that list is shown again, across scenes.
//
// Each image list (the default list, or a book's imageList) carries a pool
// of entry indices in its member indexPool; draws take from its back, and an
// empty pool is refilled with every index and shuffled. While a scene is
// built, the pictures placed so far are remembered in UsedImagePairs; a
// failed attempt gives them back to their pools, a drawn scene forgets them.
//
// Use by the scene builder, per scene:
//   at the start of every attempt     GiveBackUnusedImages()
//   for every new picture             get_NonRepeating_RandomImageIndex(list)
//   a picture got a frame             AddPotentiallyUnusedImages_One(list, index)
//   a drawn picture found no cell     GiveBackUnusedImages_One(list, index)
//   after the scene has been drawn    ClearTempUsedImageArray()
//
// Lists that change: a rescan may leave pool indices at or beyond the new
// entry count; draws skip them and give-backs refuse them, so no returned
// index is ever out of range. Before an image list is cleared, rescanned or
// destroyed, call ForgetImageList(list) so that no remembered pair of it is
// given back into a different (or freed) list. A pair whose entry is no
// longer the one it was drawn for is not given back either.
// GUI thread only; the random draws use the process generator.

#include "common/core/KoConfigManager.h"

#include <vector>

using ImageList = KoConfigManager<ConfigEntry>;

// One picture placed in the scene being built.
struct UsedImagePairT {
    ImageList* list = nullptr;
    int index = -1;
    // The entry the index addressed when the pair was made: tells a list
    // rebuilt since then. Never dereferenced.
    const ConfigEntry* entry = nullptr;
};

// Refills the pool with 0 .. Count()-1 and shuffles it front to back with
// 15-bit draws of the process generator (widening the draw for long lists).
void RecycleRandomIndices(ImageList& list);

// The index at the back of the pool, removed from it (refilling an empty
// pool first); indices no longer below the entry count are dropped on the
// way. -1 for a null list or a list without entries.
int get_NonRepeating_RandomIndex(ImageList* list);

// Puts the index back into the pool at a random position (RandomInt(0, pool
// size); the size appends it, making it the next draw). Ignored for a null
// list, an index below 0 (a repeated single picture, never drawn from a
// pool), an index not below the entry count, or one already in the pool.
void GiveBackUnusedImages_One(ImageList* list, int index);

class ImagePicks {
public:
    // The next index of the list that is not placed in the scene being
    // built: up to Count() draws; a draw that meets a placed picture stays
    // consumed (it goes back with the scene's pairs if the attempt fails).
    // When every draw met a placed picture, the last one is returned all the
    // same. -1 for a null list or one without entries.
    int get_NonRepeating_RandomImageIndex(ImageList* list);

    bool IsInTempUsedImageArray(const ImageList* list, int index) const;
    // Remembers a placed picture (in placing order).
    void AddPotentiallyUnusedImages_One(ImageList* list, int index);
    // Gives back every remembered pair whose list still holds the entry it
    // was drawn for, in placing order, then forgets them all.
    void GiveBackUnusedImages();
    // Forgets the remembered pairs without giving anything back.
    void ClearTempUsedImageArray() { UsedImagePairs.clear(); }
    // Forgets the pairs of one list (about to be rescanned or destroyed).
    void ForgetImageList(const ImageList* list);

    std::vector<UsedImagePairT> UsedImagePairs;
};
