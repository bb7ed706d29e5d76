#include "display/core/ImagePicks.h"

#include "common/core/StringUtils.h"
#include "platform/core/Random.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

void RecycleRandomIndices(ImageList& list)
{
    std::vector<int>& pool = list.indexPool;
    const int n = list.Count();
    pool.assign(static_cast<size_t>(n), 0);
    std::iota(pool.begin(), pool.end(), 0);

    // Front to back; a list longer than one draw can address widens the draw
    // by 15 bits at a time, so every position can be chosen.
    auto& generator = sd::platform::ProcessRandom();
    for (std::uint64_t k = 1; k < pool.size(); ++k) {
        std::uint64_t r = static_cast<std::uint64_t>(generator.Next() & 32767);
        std::uint64_t bound = 32767;
        while (bound < k + 1) {
            bound = bound * 32768 + 32767;
            r = r * 32768 + static_cast<std::uint64_t>(generator.Next() & 32767);
        }
        std::swap(pool[k], pool[r % (k + 1)]);
    }
}

int get_NonRepeating_RandomIndex(ImageList* list)
{
    if (!list)
        return -1;
    std::vector<int>& pool = list->indexPool;
    const int count = list->Count();
    // Indices left from before a rescan that shrank the list are dropped;
    // at most one refill follows, which holds only valid indices.
    for (int refills = 0; refills < 2; ++refills) {
        while (!pool.empty()) {
            const int index = pool.back();
            pool.pop_back();
            if (index >= 0 && index < count)
                return index;
        }
        RecycleRandomIndices(*list);
    }
    return -1;
}

void GiveBackUnusedImages_One(ImageList* list, int index)
{
    if (!list || index < 0 || index >= list->Count())
        return;
    std::vector<int>& pool = list->indexPool;
    if (std::find(pool.begin(), pool.end(), index) != pool.end())
        return;
    const int size = static_cast<int>(pool.size());
    const int position = std::clamp(RandomInt(0, size), 0, size);
    pool.insert(pool.begin() + position, index);
}

int ImagePicks::get_NonRepeating_RandomImageIndex(ImageList* list)
{
    if (!list)
        return -1;
    const int count = list->Count();
    int result = -1;
    for (int tries = 0; tries < count; ++tries) {
        result = get_NonRepeating_RandomIndex(list);
        if (result == -1 || !IsInTempUsedImageArray(list, result))
            break;
    }
    return result;
}

bool ImagePicks::IsInTempUsedImageArray(const ImageList* list, int index) const
{
    return std::any_of(UsedImagePairs.begin(), UsedImagePairs.end(),
        [&](const UsedImagePairT& pair) { return pair.list == list && pair.index == index; });
}

void ImagePicks::AddPotentiallyUnusedImages_One(ImageList* list, int index)
{
    const ConfigEntry* entry
        = list && index >= 0 && index < list->Count() ? list->Entry(index) : nullptr;
    UsedImagePairs.push_back({ list, index, entry });
}

void ImagePicks::GiveBackUnusedImages()
{
    for (const UsedImagePairT& pair : UsedImagePairs) {
        // A list rebuilt since the draw holds other entries (or fewer): the
        // index no longer means the picture that was taken.
        if (!pair.list || pair.index < 0 || pair.index >= pair.list->Count()
            || pair.list->Entry(pair.index) != pair.entry)
            continue;
        GiveBackUnusedImages_One(pair.list, pair.index);
    }
    UsedImagePairs.clear();
}

void ImagePicks::ForgetImageList(const ImageList* list)
{
    std::erase_if(UsedImagePairs, [list](const UsedImagePairT& pair) { return pair.list == list; });
}
