/*
 * Keeps a tree of sections and keys in two arrays: sections_ ordered by parent id then name, and
 * keys_ ordered by section id then name, so the children or keys of one section form one
 * contiguous run that a binary partition finds. Paths are walked part by part from the top or from
 * a current root section, whose index, text and ancestor chain are kept in step as items are
 * inserted or erased. Small caches remember the last section part and key resolved, and each
 * single-value read or write goes through FindKey, which also binds the key wrapper to the key
 * found. Subtrees are copied through a little-endian binary format, which MoveSection and
 * LoadSectionFromStream use. Whole trees load and save through an attached storage data object,
 * with an optional encryptor applied around saving and after loading, while attached clients are
 * notified of changes.
 */
#include "rsStorage.h"

#include "TrsEncryptor.h"
#include "TrsStorageData.h"
#include "rsUtils.h"

#include "platform/core/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Ordering predicate of sections_: parent id first, then CompareNames. PartitionPoint with it
// yields the lower bound for (parentId, name); for items (0,"A"), (0,"C"), (5,"B") and the pair
// (0,"B") that is position 1.
bool SectionBefore(const TrsSectionItem& item, std::int32_t parentId, std::string_view name)
{
    if (item.ParentId != parentId)
        return item.ParentId < parentId;
    return CompareNames(item.Name, name) < 0;
}

// Same ordering for keys_, by owning section id and then name, so the keys of one section are
// contiguous and sorted by name.
bool KeyBefore(const TrsKeyItem& item, std::int32_t sectionId, std::string_view name)
{
    if (item.SectionId != sectionId)
        return item.SectionId < sectionId;
    return CompareNames(item.Name, name) < 0;
}

// Strict "greater than". Negated, it partitions keys_ at the end of a run of equal (sectionId,
// name) items, which places a duplicate after the keys it equals.
bool KeyAfter(const TrsKeyItem& item, std::int32_t sectionId, std::string_view name)
{
    if (item.SectionId != sectionId)
        return item.SectionId > sectionId;
    return CompareNames(item.Name, name) > 0;
}

// Used to reject section names read from a stream, since a delimiter inside a stored name would
// make its path ambiguous.
bool HasDelimiter(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), IsSectionDelimiter);
}

// Switches a client list off for a scope and puts its previous state back.
class ClientsOff {
public:
    explicit ClientsOff(TrsClientList& list)
        : list_(list)
        , previous_(list.Enabled())
    {
        list_.SetEnabled(false);
    }
    ~ClientsOff() { list_.SetEnabled(previous_); }

private:
    TrsClientList& list_;
    // The enabled state at construction, restored by the destructor even when the scope ends by an
    // exception.
    bool previous_;
};

// Little-endian, lowest byte first, matching the reader in ReadSectionContent; -2 becomes the
// bytes FE FF FF FF.
void PutInt32(std::string& out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Low byte first: 0x0102 is written as 02 01.
void PutUInt16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Bytes of the payload each kind carries in the binary section format.
int ScalarPayloadSize(std::uint16_t kind)
{
    // Kinds not listed here, the byte kinds included, give 0; byte kinds carry a length-prefixed
    // body instead, and any other unknown kind writes and reads no payload at all.
    switch (kind) {
    case kvInteger:
    case kvBoolean:
    case kvPointer:
        return 4;
    case kvFloat:
    case kvCurrency:
    case kvDateTime:
    case kvInt64:
    case kvPoint:
        return 8;
    default:
        return 0;
    }
}

// A count of zero or less succeeds without touching the stream; otherwise only a read that
// delivers every requested byte counts as success.
bool ReadExact(TStream& stream, void* buffer, std::int64_t count)
{
    return count <= 0 || stream.Read(buffer, count) == count;
}

} // namespace

// Shared by every depth check so they all raise the same error text.
void TrsStorage::RaiseTooDeep()
{
    RaiseStorageError(rsGeneralError, kTooDeepText);
}

// Adds a state for a scope; removes it also when the scope ends by an exception.
class TrsStorage::StateGuard {
public:
    // added_ is set only when a state is requested and not already present, so a nested guard for
    // a state an outer scope set leaves it in place when the inner scope ends; Merge passes
    // add=false while loading so that ssMerging is not added during Load.
    StateGuard(TrsStorage& storage, TrsStorageState state, bool add = true)
        : storage_(storage)
        , state_(state)
        , added_(add && !storage.state_.Contains(state))
    {
        if (added_)
            storage_.state_.Include(state_);
    }
    ~StateGuard()
    {
        if (added_)
            storage_.state_.Exclude(state_);
    }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    TrsStorage& storage_;
    TrsStorageState state_;
    bool added_;
};

// ---- TrsSectionWrapper ---------------------------------------------------------

std::string TrsSectionWrapper::SectionPath() const
{
    // The wrapper's index_ may be -1 or beyond the array; SectionPath then gives "", and the
    // accessors below turn a null item into 0 or an empty name.
    return storage_->SectionPath(index_);
}

std::int32_t TrsSectionWrapper::SectionId() const
{
    const TrsSectionItem* s = storage_->GetSectionItem(index_);
    return s ? s->Id : 0;
}

std::int32_t TrsSectionWrapper::Level() const
{
    return storage_->SectionLevel(index_);
}

std::string TrsSectionWrapper::SectionName() const
{
    const TrsSectionItem* s = storage_->GetSectionItem(index_);
    return s ? s->Name : std::string();
}

std::int32_t TrsSectionWrapper::ParentId() const
{
    const TrsSectionItem* s = storage_->GetSectionItem(index_);
    return s ? s->ParentId : 0;
}

// ---- construction ---------------------------------------------------------------

TrsStorage::TrsStorage() = default;

// destroying_ is set before anything else. A save happens only when the storage is active and
// soSaveOnClose is set; then clients, storage data and encryptor each drop their link to this
// object so none of them keeps a pointer to it.
TrsStorage::~TrsStorage()
{
    destroying_ = true;
    if (active_ && options_.Contains(soSaveOnClose)) {
        try {
            Save();
        } catch (...) {
            // A destructor cannot report; the caller saves explicitly to see errors.
        }
    }
    active_ = false;
    // Walks from the end because RemoveClient shrinks the list, which keeps the indices still to
    // visit valid.
    for (std::int32_t i = clients_.Count() - 1; i >= 0; --i) {
        TrsStorageClient* client = clients_.Client(i);
        clients_.RemoveClient(client);
        client->storage_ = nullptr;
    }
    if (storageData_)
        storageData_->DetachStorage(this);
    if (encryptor_)
        encryptor_->storage_ = nullptr;
}

// ---- sections -------------------------------------------------------------------

std::int32_t TrsStorage::FindChild(std::int32_t parentId, std::string_view name) const
{
    // Lower bound by (parentId, name); the item there is a match only if it has the same parent
    // and SameName agrees, so CompareNames and SameName must treat names alike.
    const size_t at = sections_.PartitionPoint([parentId, name](const TrsSectionItem& item) {
        return SectionBefore(item, parentId, name);
    });
    if (at < sections_.size()) {
        const TrsSectionItem& item = sections_[at];
        if (item.ParentId == parentId && SameName(item.Name, name))
            return static_cast<std::int32_t>(at);
    }
    return -1;
}

// Inserting at the lower bound keeps sections_ ordered. Ids come from ++idCounter_, so the first
// id is 1 and 0 can stand for the top. A root at or after the insert position moves up by one:
// root at 3, insert at 3, root becomes 4.
std::int32_t TrsStorage::InsertSection(std::int32_t parentId, std::string_view name)
{
    const size_t at = sections_.PartitionPoint([parentId, name](const TrsSectionItem& item) {
        return SectionBefore(item, parentId, name);
    });
    const auto pos = static_cast<std::int32_t>(at);
    sections_.insert(at, TrsSectionItem { std::string(name), ++idCounter_, parentId });
    ++changes_;
    if (rootIndex_ >= pos)
        ++rootIndex_;
    return pos;
}

// Start::Top begins at the top, Start::Root at the current root, and Start::ByForm at the top only
// when the path starts with a delimiter. deepestExisting receives the last level that was already
// there before any creation; chain receives the full id/parent/name chain, seeded with rootChain_
// when starting at the root.
std::int32_t TrsStorage::FindSectionFrom(std::string_view path, bool create, Start start,
    std::int32_t* deepestExisting, std::vector<RootLevel>* chain)
{
    if (path.empty())
        return -1;
    const bool top
        = start == Start::Top || (start == Start::ByForm && IsSectionDelimiter(path.front()));
    std::int32_t index = top ? -1 : rootIndex_;
    std::int32_t id = index < 0 ? 0 : sections_[static_cast<size_t>(index)].Id;
    // level starts at the root's depth so that the kMaxSectionDepth check counts the whole depth,
    // not just the parts of this path.
    auto level = static_cast<std::int32_t>(index < 0 ? 0 : rootChain_.size());
    if (deepestExisting)
        *deepestExisting = index;
    if (chain) {
        chain->clear();
        if (index >= 0)
            *chain = rootChain_;
    }
    size_t pos = 0;
    while (pos < path.size() && IsSectionDelimiter(path[pos]))
        ++pos;
    // A path made only of delimiters resolves to the starting point: -1 when that is the top.
    if (pos == path.size())
        return index;
    bool existing = true;
    for (;;) {
        const std::string_view part = NextPathPart(path, pos);
        // An empty part, as NextPathPart returns it, makes the whole lookup fail without creating
        // anything further.
        if (part.empty())
            return -1;
        std::int32_t found = FindChild(id, part);
        ++level;
        if (found < 0) {
            if (!create)
                return -1;
            if (level > kMaxSectionDepth)
                RaiseTooDeep();
            // From the first created level on, no later level counts as existing, so
            // deepestExisting stays at the last level that was found.
            existing = false;
            found = InsertSection(id, part);
        } else if (existing && deepestExisting) {
            *deepestExisting = found;
        }
        const std::int32_t parentId = id;
        id = sections_[static_cast<size_t>(found)].Id;
        if (chain)
            chain->push_back({ id, parentId, std::string(part) });
        // Ends after the last part; one delimiter after the last part is accepted, so "A\\"
        // resolves like "A".
        if (pos >= path.size() || ++pos >= path.size())
            return found;
    }
}

std::int32_t TrsStorage::FindSection(std::string_view path, bool create)
{
    return FindSectionFrom(path, create, Start::ByForm);
}

bool TrsStorage::SectionExists(std::string_view path)
{
    return FindSection(path, false) >= 0;
}

// Returns true and notifies also when the section already existed.
bool TrsStorage::CreateSection(std::string_view path)
{
    const std::int32_t index = FindSection(path, true);
    if (index < 0)
        return false;
    clients_.Notify(scnSectionAdd, SectionPath(index));
    return true;
}

const TrsSectionItem* TrsStorage::GetSectionItem(std::int32_t index) const
{
    if (index < 0 || index >= SectionItemCount())
        return nullptr;
    return &sections_[static_cast<size_t>(index)];
}

// sections_ is ordered by parent id, not by id, so finding an id needs a linear scan; id 0 is the
// top, which has no item.
std::int32_t TrsStorage::SectionIndexOfId(std::int32_t id) const
{
    if (id == 0)
        return -1;
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].Id == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Counts items from index up to a top-level section: a top-level section has level 1, "A\\B\\C" at
// C gives 3, and -1 gives 0.
std::int32_t TrsStorage::SectionLevel(std::int32_t index) const
{
    std::int32_t level = 0;
    while (index >= 0 && index < SectionItemCount()) {
        ++level;
        const std::int32_t parentId = sections_[static_cast<size_t>(index)].ParentId;
        if (parentId == 0)
            break;
        // A parent always lies before its children.
        std::int32_t p = index - 1;
        while (p >= 0 && sections_[static_cast<size_t>(p)].Id != parentId)
            --p;
        index = p;
    }
    return level;
}

// Collects names from the section up to the top, then joins them top first with a backslash,
// whatever delimiter the path was written with; -1 gives "".
std::string TrsStorage::SectionPath(std::int32_t index) const
{
    std::vector<const std::string*> names;
    while (index >= 0 && index < SectionItemCount()) {
        const TrsSectionItem& s = sections_[static_cast<size_t>(index)];
        names.push_back(&s.Name);
        if (s.ParentId == 0)
            break;
        std::int32_t p = index - 1;
        while (p >= 0 && sections_[static_cast<size_t>(p)].Id != s.ParentId)
            --p;
        index = p;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty())
            path.push_back('\\');
        path += **it;
    }
    return path;
}

// Walks up from index by parent ids, so a section counts as inside itself; either index -1 gives
// false.
bool TrsStorage::IsSameOrInside(std::int32_t index, std::int32_t ancestorIndex) const
{
    if (index < 0 || ancestorIndex < 0)
        return false;
    const std::int32_t ancestorId = sections_[static_cast<size_t>(ancestorIndex)].Id;
    while (index >= 0) {
        const TrsSectionItem& s = sections_[static_cast<size_t>(index)];
        if (s.Id == ancestorId)
            return true;
        if (s.ParentId == 0)
            return false;
        std::int32_t p = index - 1;
        while (p >= 0 && sections_[static_cast<size_t>(p)].Id != s.ParentId)
            --p;
        index = p;
    }
    return false;
}

// Two partition points give the half-open run [first, end) of keys whose SectionId equals
// sectionId; id 0 gives the keys at the top. With no such key both are -1 and the result is false.
bool TrsStorage::GetKeyRange(std::int32_t sectionId, std::int32_t& first, std::int32_t& end) const
{
    const size_t lo = keys_.PartitionPoint(
        [sectionId](const TrsKeyItem& k) { return k.SectionId < sectionId; });
    const size_t hi = keys_.PartitionPoint(
        [sectionId](const TrsKeyItem& k) { return k.SectionId <= sectionId; });
    if (lo == hi) {
        first = end = -1;
        return false;
    }
    first = static_cast<std::int32_t>(lo);
    end = static_cast<std::int32_t>(hi);
    return true;
}

// Same as GetKeyRange for subsections; parentId 0 gives the top-level sections.
bool TrsStorage::GetSubsectionRange(
    std::int32_t parentId, std::int32_t& first, std::int32_t& end) const
{
    const size_t lo = sections_.PartitionPoint(
        [parentId](const TrsSectionItem& s) { return s.ParentId < parentId; });
    const size_t hi = sections_.PartitionPoint(
        [parentId](const TrsSectionItem& s) { return s.ParentId <= parentId; });
    if (lo == hi) {
        first = end = -1;
        return false;
    }
    first = static_cast<std::int32_t>(lo);
    end = static_cast<std::int32_t>(hi);
    return true;
}

bool TrsStorage::GetRootKeyRange(std::int32_t& first, std::int32_t& end) const
{
    return GetKeyRange(RootSectionId(), first, end);
}

bool TrsStorage::GetRootSubsectionRange(std::int32_t& first, std::int32_t& end) const
{
    return GetSubsectionRange(RootSectionId(), first, end);
}

// Adds to the current sizes; negative counts are treated as zero.
void TrsStorage::Reserve(std::int32_t sections, std::int32_t keys)
{
    sections_.reserve(sections_.size() + static_cast<size_t>(std::max(sections, 0)));
    keys_.reserve(keys_.size() + static_cast<size_t>(std::max(keys, 0)));
}

// Clamps to the array and erases the half-open range. The key cache is invalidated because every
// later key index shifts.
void TrsStorage::EraseKeys(std::int32_t first, std::int32_t end)
{
    first = std::max(first, 0);
    end = std::min(end, KeyItemCount());
    if (first >= end)
        return;
    keys_.erase(static_cast<size_t>(first), static_cast<size_t>(end));
    ++changes_;
    keyCache_.valid = false;
}

// Keeps rootIndex_ pointing at the same section: erasing [2,5) with the root at 7 moves it to 4. A
// root inside the range is lost, so it is set to -1 and rootLost_ tells callers to reset it.
void TrsStorage::EraseSections(std::int32_t first, std::int32_t end)
{
    first = std::max(first, 0);
    end = std::min(end, SectionItemCount());
    if (first >= end)
        return;
    sections_.erase(static_cast<size_t>(first), static_cast<size_t>(end));
    ++changes_;
    sectionCache_.valid = false;
    if (rootIndex_ >= end) {
        rootIndex_ -= end - first;
    } else if (rootIndex_ >= first) {
        rootIndex_ = -1;
        rootLost_ = true;
        rootChain_.clear();
    }
}

// Notifies first so clients and the handler still see the key at its index before it goes.
void TrsStorage::DeleteKeyAt(std::int32_t index)
{
    DoKeyDeletion(index);
    EraseKeys(index, index + 1);
}

// Works on section ids rather than indices because erasing shifts indices. With clearOnly the
// section itself stays and only its content goes; id 0 with clearOnly empties the whole tree.
void TrsStorage::DeleteSubtree(std::int32_t id, bool clearOnly)
{
    // Depth first without recursion: a section's subsections (last first)
    // are emptied, then its subsection entries and its keys go.
    struct Frame {
        std::int32_t id;
        std::vector<std::int32_t> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    // Children are stored last to first, and next walks them in that order, so the last subsection
    // is emptied first.
    auto push = [&](std::int32_t sectionId) {
        Frame frame { sectionId, {}, 0 };
        std::int32_t first, end;
        if (GetSubsectionRange(sectionId, first, end))
            for (std::int32_t i = end; i-- > first;)
                frame.children.push_back(sections_[static_cast<size_t>(i)].Id);
        stack.push_back(std::move(frame));
    };
    push(id);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            const std::int32_t child = top.children[top.next++];
            push(child);
            continue;
        }
        const std::int32_t sectionId = top.id;
        stack.pop_back();
        std::int32_t first, end;
        // By this time every child has already emptied its own content, so its entry can go as
        // part of one range erase.
        if (GetSubsectionRange(sectionId, first, end))
            EraseSections(first, end);
        if (GetKeyRange(sectionId, first, end)) {
            // Every key is announced before any is erased; the range is then looked up again
            // because deletion handlers may have changed keys_.
            for (std::int32_t i = first; i < end && i < KeyItemCount(); ++i)
                DoKeyDeletion(i);
            if (GetKeyRange(sectionId, first, end))
                EraseKeys(first, end);
        }
    }
    if (!clearOnly) {
        const std::int32_t index = SectionIndexOfId(id);
        if (index >= 0)
            EraseSections(index, index + 1);
    }
}

// After deletions the counter restarts at the highest id still in use, so new ids stay above every
// existing one; an empty tree gives 0.
void TrsStorage::RecountIds()
{
    idCounter_ = 0;
    sections_.ForEach([this](const TrsSectionItem& s) { idCounter_ = std::max(idCounter_, s.Id); });
}

void TrsStorage::DeleteSection(std::string_view path)
{
    const std::int32_t index = FindSection(path, false);
    if (index < 0)
        return;
    // The path is built before deletion, while the index still names the section.
    const std::string fullPath = SectionPath(index);
    rootLost_ = false;
    DeleteSubtree(sections_[static_cast<size_t>(index)].Id, false);
    // The deleted subtree held the root, so the root falls back to the top.
    if (rootLost_) {
        rootLost_ = false;
        SetRootSection("");
    }
    clients_.Notify(scnSectionDelete, fullPath);
}

// Clients are switched off while keys are deleted one by one, then get a single scnSectionClear.
// The root section itself stays, and its content lies after it in the array, so rootIndex_ stays
// valid.
void TrsStorage::ClearRootSection()
{
    {
        ClientsOff off(clients_);
        DeleteSubtree(RootSectionId(), true);
        RecountIds();
    }
    clients_.Notify(scnSectionClear, SectionPath(rootIndex_));
}

void TrsStorage::ClearSection()
{
    ClearRootSection();
}

// SetRootSection creates the section when it is missing, so clearing a path that does not exist
// creates it empty. The previous root text is put back afterwards, which notifies clients of a
// root change twice.
void TrsStorage::ClearSection(std::string_view path)
{
    const std::string remembered = rootSection_;
    SetRootSection(path);
    ClearRootSection();
    SetRootSection(remembered);
}

// Clients stay off for the whole move. The target's existing content is replaced, since
// LoadSectionFromStream empties it first.
void TrsStorage::MoveSection(std::string_view oldPath, std::string_view newPath)
{
    ClientsOff off(clients_);
    const std::int32_t oldIndex = FindSection(oldPath, false);
    if (oldIndex < 0)
        return;
    std::int32_t deepest = -1;
    std::int32_t newIndex = FindSectionFrom(newPath, false, Start::ByForm, &deepest);
    // Copying a section onto itself, into its own subtree or over an ancestor
    // and then deleting the source would lose the data.
    if (newIndex >= 0) {
        if (IsSameOrInside(newIndex, oldIndex) || IsSameOrInside(oldIndex, newIndex))
            return;
    } else if (IsSameOrInside(deepest, oldIndex)) {
        return;
    }
    const std::int32_t oldId = sections_[static_cast<size_t>(oldIndex)].Id;
    // Copy first: a section the stream cannot hold leaves the tree unchanged.
    TMemoryStream stream;
    // SectionPath is relative to the top, and the leading backslash makes FindSection start there
    // whatever the root is.
    SaveSectionToStream(std::string("\\") + SectionPath(oldIndex), stream);
    stream.SetPosition(0);
    newIndex = FindSection(newPath, true);
    if (newIndex < 0)
        return;
    LoadSectionFromStream(std::string("\\") + SectionPath(newIndex), stream);
    // Creating and loading the target may have shifted indices, so the source is found again by
    // its id.
    const std::int32_t index = SectionIndexOfId(oldId);
    if (index < 0)
        return;
    rootLost_ = false;
    DeleteSubtree(oldId, false);
    if (rootLost_) {
        rootLost_ = false;
        SetRootSection("");
    }
}

// Rebuilds rootChain_ by walking parents from the root up, then reverses it so it runs top first:
// a root "A\\B" gives [A, B].
void TrsStorage::SetRootTo(std::int32_t index, std::string text)
{
    rootIndex_ = index;
    rootSection_ = std::move(text);
    rootLost_ = false;
    InvalidateCaches();
    rootChain_.clear();
    while (index >= 0 && index < SectionItemCount()) {
        const TrsSectionItem& s = sections_[static_cast<size_t>(index)];
        rootChain_.push_back({ s.Id, s.ParentId, s.Name });
        if (s.ParentId == 0)
            break;
        // A parent always lies before its children.
        std::int32_t p = index - 1;
        while (p >= 0 && sections_[static_cast<size_t>(p)].Id != s.ParentId)
            --p;
        index = p;
    }
    std::reverse(rootChain_.begin(), rootChain_.end());
}

// Always resolves from the top, even without a leading delimiter, and creates any missing
// sections. An empty path or one made only of delimiters gives -1, the top. Clients are notified
// even when the root did not change.
void TrsStorage::SetRootSection(std::string_view path)
{
    std::int32_t index = -1;
    std::vector<RootLevel> chain;
    if (!path.empty())
        index = FindSectionFrom(path, true, Start::Top, nullptr, &chain);
    if (index >= 0 && !chain.empty()
        && chain.back().id == sections_[static_cast<size_t>(index)].Id) {
        // The walk from the top named every level: no scan for the parents.
        rootIndex_ = index;
        rootSection_.assign(path);
        rootLost_ = false;
        InvalidateCaches();
        rootChain_ = std::move(chain);
    } else {
        SetRootTo(index, std::string(path));
    }
    clients_.Notify(scnRootSectionChanged, rootSection_);
}

// "" at the top.
std::string TrsStorage::RootSectionName() const
{
    return rootIndex_ < 0 ? std::string() : sections_[static_cast<size_t>(rootIndex_)].Name;
}

// 0 at the top, the same id the top-level sections have as their parent.
std::int32_t TrsStorage::RootSectionId() const
{
    return rootIndex_ < 0 ? 0 : sections_[static_cast<size_t>(rootIndex_)].Id;
}

// Resolves relative to the current root and creates nothing; on success the root text is extended
// with a backslash and the given name.
bool TrsStorage::OpenSection(std::string_view name)
{
    const std::int32_t index = FindSectionFrom(name, false, Start::Root);
    if (index < 0)
        return false;
    SetRootTo(
        index, rootSection_.empty() ? std::string(name) : rootSection_ + "\\" + std::string(name));
    return true;
}

// Moves the root one level up and returns false only when already at the top. The chain is rebuilt
// first when its last entry no longer names the root. The parent is found again by parent id and
// name because its stored index may be out of date, and the text loses its last part: "A\\B"
// becomes "A", and "A" becomes "" with the root at the top.
bool TrsStorage::CloseSection()
{
    if (rootIndex_ < 0)
        return false;
    if (rootChain_.empty() || rootChain_.back().id != RootSectionId())
        SetRootTo(rootIndex_, rootSection_); // rebuilds the chain
    rootChain_.pop_back();
    std::int32_t parentIndex = -1;
    if (rootChain_.empty()) {
        rootSection_.clear();
    } else {
        const RootLevel& parent = rootChain_.back();
        parentIndex = FindChild(parent.parentId, parent.name);
        const size_t cut = rootSection_.find_last_of("\\/");
        rootSection_.resize(cut == std::string::npos ? 0 : cut);
    }
    rootIndex_ = parentIndex;
    rootLost_ = false;
    InvalidateCaches();
    return true;
}

// Goes down one level per part, creating missing sections, and appends each part to the root text;
// leading and repeated delimiters are skipped. It returns the new root index, and an empty name
// leaves the root unchanged.
std::int32_t TrsStorage::EnterSection(std::string_view name)
{
    if (rootIndex_ >= 0 && (rootChain_.empty() || rootChain_.back().id != RootSectionId()))
        SetRootTo(rootIndex_, rootSection_); // rebuilds the chain
    size_t pos = 0;
    while (pos < name.size()) {
        while (pos < name.size() && IsSectionDelimiter(name[pos]))
            ++pos;
        if (pos >= name.size())
            break;
        const std::string_view part = NextPathPart(name, pos);
        const std::int32_t parentId = RootSectionId();
        std::int32_t index = FindChild(parentId, part);
        if (index < 0) {
            // Here the depth is the length of the root chain, checked before the new level is
            // added.
            if (static_cast<std::int32_t>(rootChain_.size()) >= kMaxSectionDepth)
                RaiseTooDeep();
            index = InsertSection(parentId, part);
        }
        rootIndex_ = index;
        rootChain_.push_back(
            { sections_[static_cast<size_t>(index)].Id, parentId, std::string(part) });
        if (!rootSection_.empty())
            rootSection_ += '\\';
        rootSection_ += part;
    }
    rootLost_ = false;
    InvalidateCaches();
    return rootIndex_;
}

// Both caches hold indices that depend on the root and on the array layout.
void TrsStorage::InvalidateCaches()
{
    sectionCache_.valid = false;
    keyCache_.valid = false;
}

// ---- keys -----------------------------------------------------------------------

std::int32_t TrsStorage::LowerKey(std::int32_t sectionId, std::string_view name) const
{
    // First key position that is not before (sectionId, name); keys that only differ after it
    // compare equal under CompareNames and form a run.
    return static_cast<std::int32_t>(keys_.PartitionPoint(
        [sectionId, name](const TrsKeyItem& k) { return KeyBefore(k, sectionId, name); }));
}

std::int32_t TrsStorage::FindKeyIn(std::int32_t sectionId, std::string_view name) const
{
    const std::int32_t i = LowerKey(sectionId, name);
    if (i < KeyItemCount()) {
        const TrsKeyItem& k = keys_[static_cast<size_t>(i)];
        if (k.SectionId == sectionId && SameName(k.Name, name))
            return i;
    }
    return -1;
}

// With afterEqual the new key goes after every key that compares equal, so a repeated name read
// from a stream is kept as a later duplicate, and FindKeyIn still finds the first one. Without it,
// it goes at the lower bound.
std::int32_t TrsStorage::InsertKey(
    std::int32_t sectionId, std::string_view name, TrsKeyValue value, bool afterEqual)
{
    std::int32_t pos;
    if (afterEqual) {
        pos = static_cast<std::int32_t>(keys_.PartitionPoint(
            [sectionId, name](const TrsKeyItem& k) { return !KeyAfter(k, sectionId, name); }));
    } else {
        pos = LowerKey(sectionId, name);
    }
    keys_.insert(
        static_cast<size_t>(pos), TrsKeyItem { std::string(name), sectionId, std::move(value) });
    ++changes_;
    keyCache_.valid = false;
    // DoKeyAdd runs client and handler code that may change keys_. changes_ detects that, and the
    // key is then found again by name, which gives -1 if it was removed.
    const std::uint64_t before = changes_;
    DoKeyAdd(pos);
    if (changes_ != before)
        pos = FindKeyIn(sectionId, name);
    return pos;
}

// Splits at the last delimiter: "A\\B\\Key" gives section part "A\\B" and name "Key". A name with
// no delimiter belongs to the root section, and "\\Key" to the top. Otherwise the part resolves
// like FindSection, from the top when it starts with a delimiter. name is a view into path.
bool TrsStorage::ResolveKeyPath(
    std::string_view path, bool create, std::int32_t& sectionId, std::string_view& name)
{
    const size_t last = path.find_last_of("\\/");
    if (last == std::string_view::npos) {
        name = path;
        sectionId = RootSectionId();
        return true;
    }
    name = path.substr(last + 1);
    const std::string_view part = path.substr(0, last);
    if (part.empty()) {
        sectionId = 0;
        return true;
    }
    // The cache matches on the exact part text and holds only while the item at the cached index
    // still has the cached id, so inserts and erases that shift indices are caught. A root change
    // invalidates it, because relative parts then name other sections.
    if (sectionCache_.valid && sectionCache_.part == part
        && sectionCache_.index < SectionItemCount()
        && sections_[static_cast<size_t>(sectionCache_.index)].Id == sectionCache_.id) {
        sectionId = sectionCache_.id;
        return true;
    }
    const std::int32_t index = FindSectionFrom(part, create, Start::ByForm);
    if (index < 0)
        return false;
    sectionId = sections_[static_cast<size_t>(index)].Id;
    sectionCache_.part.assign(part);
    sectionCache_.index = index;
    sectionCache_.id = sectionId;
    sectionCache_.valid = true;
    return true;
}

// Each typed read or write relies on this call binding keyWrapper_ to the key found, so no other
// key lookup may come between FindKey and the wrapper access.
std::int32_t TrsStorage::FindKey(std::string_view path, bool create)
{
    std::int32_t sectionId = 0;
    std::string_view name;
    if (!ResolveKeyPath(path, create, sectionId, name))
        return -1;
    std::int32_t index = -1;
    // The cached index is used only after checking that the key there still has this section and
    // name, since inserts shift indices.
    if (keyCache_.valid && keyCache_.sectionId == sectionId && keyCache_.index < KeyItemCount()
        && SameName(keyCache_.name, name)) {
        const TrsKeyItem& k = keys_[static_cast<size_t>(keyCache_.index)];
        if (k.SectionId == sectionId && SameName(k.Name, name))
            index = keyCache_.index;
    }
    if (index < 0)
        index = FindKeyIn(sectionId, name);
    if (index < 0 && create) {
        const std::string keyName(name); // name may point into a key that moves
        index = InsertKey(sectionId, keyName, TrsKeyValue {}, false);
    }
    if (index < 0)
        return -1;
    // The cache takes the stored name, not the caller's view, which may point into memory that
    // changes.
    keyCache_.name.assign(keys_[static_cast<size_t>(index)].Name);
    keyCache_.index = index;
    keyCache_.sectionId = sectionId;
    keyCache_.valid = true;
    keyWrapper_.SetKeyIndex(index);
    return index;
}

bool TrsStorage::KeyExists(std::string_view path)
{
    return FindKey(path, false) >= 0;
}

void TrsStorage::DeleteKey(std::string_view path)
{
    const std::int32_t index = FindKey(path, false);
    if (index >= 0)
        DeleteKeyAt(index);
}

// -1 when the key is missing, otherwise its Kind.
std::int32_t TrsStorage::KeyType(std::string_view path)
{
    const std::int32_t index = FindKey(path, false);
    return index < 0 ? -1 : keys_[static_cast<size_t>(index)].Value.Kind;
}

std::uint16_t TrsStorage::KeyFlags(std::string_view path)
{
    const std::int32_t index = FindKey(path, false);
    return index < 0 ? 0 : keys_[static_cast<size_t>(index)].Value.Flags;
}

void TrsStorage::SetKeyFlags(std::string_view path, std::uint16_t flags)
{
    const std::int32_t index = FindKey(path, false);
    if (index >= 0)
        keys_[static_cast<size_t>(index)].Value.Flags = flags;
}

// Only relabels Kind: Data or Payload stays as it is and is read under the new kind. A change
// between a byte kind and a scalar kind is ignored.
void TrsStorage::SetKeyType(std::string_view path, std::uint16_t kind)
{
    const std::int32_t index = FindKey(path, false);
    if (index < 0)
        return;
    TrsKeyValue& v = keys_[static_cast<size_t>(index)].Value;
    const bool fromBytes = v.HoldsBytes();
    const bool toBytes = kind == kvString || kind == kvBinary;
    // A scalar payload and a byte string cannot stand in for each other.
    if (fromBytes != toBytes)
        return;
    v.Kind = kind;
    v.SourceText.clear();
}

// Nothing happens when the old key is missing or both paths name the same key. An existing key at
// the new path is overwritten with the whole value, flags included.
void TrsStorage::RenameKey(std::string_view oldPath, std::string_view newPath)
{
    const std::int32_t oldIndex = FindKey(oldPath, false);
    if (oldIndex < 0 || FindKey(newPath, false) == oldIndex)
        return;
    // The views may point into key names, and creating the new key can move keys_; these copies
    // stay valid.
    const std::string oldCopy(oldPath), newCopy(newPath);
    std::int32_t newIndex = FindKey(newCopy, true);
    if (newIndex < 0)
        return;
    // Inserting the new key shifted indices, so both keys are looked up again before the value is
    // copied and the source is deleted.
    const std::int32_t from = FindKey(oldCopy, false);
    newIndex = FindKey(newCopy, false);
    if (from < 0 || newIndex < 0 || from == newIndex)
        return;
    TrsKeyValue& target = keys_[static_cast<size_t>(newIndex)].Value;
    target = keys_[static_cast<size_t>(from)].Value;
    DeleteKeyAt(from);
}

// ---- typed access ---------------------------------------------------------------

std::string TrsStorage::ReadString(std::string_view path, std::string_view def)
{
    // Each read below returns the caller's default, or leaves the output unchanged or empty or 0,
    // when the key is missing; otherwise it converts through the wrapper that FindKey just bound.
    return FindKey(path, false) < 0 ? std::string(def) : keyWrapper_.AsString();
}

std::int32_t TrsStorage::ReadInteger(std::string_view path, std::int32_t def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsInteger();
}

std::int64_t TrsStorage::ReadInt64(std::string_view path, std::int64_t def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsInt64();
}

double TrsStorage::ReadFloat(std::string_view path, double def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsFloat();
}

TDateTime TrsStorage::ReadDateTime(std::string_view path, TDateTime def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsDateTime();
}

Currency TrsStorage::ReadCurrency(std::string_view path, Currency def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsCurrency();
}

bool TrsStorage::ReadBool(std::string_view path, bool def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsBoolean();
}

std::uintptr_t TrsStorage::ReadPointer(std::string_view path, std::uintptr_t def)
{
    return FindKey(path, false) < 0 ? def : keyWrapper_.AsPointer();
}

void TrsStorage::ReadPoint(std::string_view path, TPoint& point)
{
    if (FindKey(path, false) >= 0)
        point = keyWrapper_.AsPoint();
}

void TrsStorage::ReadValue(std::string_view path, Variant& value)
{
    value = FindKey(path, false) < 0 ? Variant() : keyWrapper_.AsVariant();
}

std::int32_t TrsStorage::ReadBinaryData(std::string_view path, void* buffer, std::int32_t size)
{
    return FindKey(path, false) < 0 ? 0 : keyWrapper_.GetBinary(buffer, size);
}

std::int64_t TrsStorage::ReadStream(std::string_view path, TStream& stream)
{
    return FindKey(path, false) < 0 ? 0 : keyWrapper_.WriteToStream(stream);
}

std::int32_t TrsStorage::ReadVariantArray(std::string_view path, Variant& value)
{
    return FindKey(path, false) < 0 ? 0 : keyWrapper_.AsVariantArray(value);
}

void TrsStorage::WriteString(std::string_view path, std::string_view value)
{
    // Each write below creates the key, and any missing sections on its path, before setting the
    // value through the wrapper.
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetString(value);
}

void TrsStorage::WriteInteger(std::string_view path, std::int32_t value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetInteger(value);
}

void TrsStorage::WriteInt64(std::string_view path, std::int64_t value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetInt64(value);
}

void TrsStorage::WriteFloat(std::string_view path, double value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetFloat(value);
}

void TrsStorage::WriteDateTime(std::string_view path, TDateTime value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetDateTime(value);
}

void TrsStorage::WriteCurrency(std::string_view path, Currency value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetCurrency(value);
}

void TrsStorage::WriteBool(std::string_view path, bool value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetBoolean(value);
}

void TrsStorage::WritePointer(std::string_view path, std::uint32_t value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetPointer(value);
}

void TrsStorage::WritePoint(std::string_view path, TPoint value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetPoint(value);
}

void TrsStorage::WriteValue(std::string_view path, const Variant& value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetVariant(value);
}

void TrsStorage::WriteBinaryData(std::string_view path, const void* buffer, std::int32_t size)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetBinary(buffer, size);
}

void TrsStorage::WriteStream(std::string_view path, TStream& stream)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetFromStream(stream);
}

void TrsStorage::WriteVariantArray(std::string_view path, const Variant& value)
{
    if (FindKey(path, true) >= 0)
        keyWrapper_.SetVariantArray(value);
}

// ---- string lists ---------------------------------------------------------------

bool TrsStorage::ReadStrings(std::string_view name, std::vector<std::string>& list)
{
    // Reads "name.Item0", "name.Item1" and so on until the first missing index, so a gap ends the
    // list. The result is false for an empty list.
    list.clear();
    const std::string base = std::string(name) + ".Item";
    for (std::int32_t i = 0;; ++i) {
        if (FindKey(base + std::to_string(i), false) < 0)
            break;
        list.push_back(keyWrapper_.AsString());
    }
    return !list.empty();
}

void TrsStorage::WriteStrings(std::string_view name, const std::vector<std::string>& list)
{
    std::int32_t sectionId = 0;
    std::string_view namePart;
    // The section part is resolved, and created if needed, once; every item key then lives in that
    // one section.
    if (!ResolveKeyPath(name, true, sectionId, namePart))
        return;
    const std::string keyName(namePart);
    const std::string prefix = keyName + ".Item";
    const auto count = static_cast<std::uint64_t>(list.size());
    std::int32_t first, end;
    if (GetKeyRange(sectionId, first, end)) {
        // Walks backwards so DeleteKeyAt never shifts a key that is still to be visited. The
        // bounds and section check guard against deletion handlers that change keys_.
        for (std::int32_t i = end - 1; i >= first; --i) {
            if (i >= KeyItemCount() || keys_[static_cast<size_t>(i)].SectionId != sectionId)
                continue;
            const std::string& n = keys_[static_cast<size_t>(i)].Name;
            // stem is where the trailing digits begin: "L.Item12" gives stem "L.Item" and number
            // 12, and "L.Item007" gives 7.
            size_t stem = n.size();
            while (stem > 0 && n[stem - 1] >= '0' && n[stem - 1] <= '9')
                --stem;
            // Digit runs of any length: the number saturates instead of overflowing.
            std::uint64_t number = 0;
            for (size_t k = stem; k < n.size(); ++k)
                number = number > (std::numeric_limits<std::uint64_t>::max() - 9) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : number * 10 + static_cast<unsigned>(n[k] - '0');
            // Removes a plain key named like the list and every item whose number is at or beyond
            // the new count; with Item0..Item4 stored and two strings, Item2 to Item4 go and
            // Item0, Item1 are overwritten below.
            if (SameName(n, keyName)
                || (SameName(std::string_view(n).substr(0, stem), prefix) && number >= count))
                DeleteKeyAt(i);
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string itemName = prefix + std::to_string(i);
        // An existing item key is reused in place. InsertKey may give -1 if a handler removed the
        // new key, and that item is then skipped.
        std::int32_t index = FindKeyIn(sectionId, itemName);
        if (index < 0)
            index = InsertKey(sectionId, itemName, TrsKeyValue {}, false);
        if (index < 0)
            continue;
        keyWrapper_.SetKeyIndex(index);
        keyWrapper_.SetString(list[i]);
    }
}

// ---- binary section format ------------------------------------------------------

void TrsStorage::WriteSectionContent(std::int32_t id, TStream& stream, std::string_view path)
{
    // Layout per section: int32 subsection count, int32 key count, then each subsection's name and
    // its own content, then each key's name, uint16 kind, and either an int32 length with the
    // bytes or the fixed scalar payload. Names are a length byte and the bytes. An empty section
    // with one integer key "X" takes 8+2+2+4 = 16 bytes.
    std::string out;
    // Depth-first, children in array order, each section's keys after its
    // subsections.
    std::function<void(std::int32_t)> write = [&](std::int32_t sectionId) {
        std::int32_t sf, se, kf, ke;
        const bool hasSections = GetSubsectionRange(sectionId, sf, se);
        const bool hasKeys = GetKeyRange(sectionId, kf, ke);
        PutInt32(out, hasSections ? se - sf : 0);
        PutInt32(out, hasKeys ? ke - kf : 0);
        auto putName = [&](const std::string& name) {
            // A name must fit the one length byte; the error quotes only its first 40 bytes.
            if (name.size() > 255)
                RaiseStorageError(rsGeneralError,
                    "Can't save section \"" + std::string(path) + "\" to stream: the name \""
                        + name.substr(0, 40) + "...\" is longer than 255 bytes.");
            out.push_back(static_cast<char>(name.size()));
            out += name;
        };
        if (hasSections) {
            for (std::int32_t i = sf; i < se; ++i) {
                putName(sections_[static_cast<size_t>(i)].Name);
                write(sections_[static_cast<size_t>(i)].Id);
            }
        }
        if (hasKeys) {
            for (std::int32_t i = kf; i < ke; ++i) {
                const TrsKeyItem& k = keys_[static_cast<size_t>(i)];
                putName(k.Name);
                PutUInt16(out, k.Value.Kind);
                if (k.Value.HoldsBytes()) {
                    PutInt32(out, static_cast<std::int32_t>(k.Value.Data.size()));
                    out += k.Value.Data;
                } else {
                    const int n = ScalarPayloadSize(k.Value.Kind);
                    out.append(reinterpret_cast<const char*>(k.Value.Payload.data()),
                        static_cast<size_t>(n));
                }
            }
        }
    };
    write(id);
    // The whole subtree is built in memory first, so a name that is too long raises before
    // anything reaches the stream.
    stream.WriteBuffer(out);
}

// An empty path writes the whole tree from the top, and a path that does not resolve writes
// nothing.
void TrsStorage::SaveSectionToStream(std::string_view path, TStream& stream)
{
    std::int32_t id = 0;
    if (!path.empty()) {
        const std::int32_t index = FindSection(path, false);
        if (index < 0)
            return;
        id = sections_[static_cast<size_t>(index)].Id;
    }
    WriteSectionContent(id, stream, path);
}

// Reads the format WriteSectionContent writes into section id, merging with existing children of
// the same name. It returns false on any short read, a negative count or a bad name; entries added
// before the failure stay in the tree. depth is the level of id, checked against kMaxSectionDepth.
bool TrsStorage::ReadSectionContent(std::int32_t id, TStream& stream, int depth)
{
    std::int32_t counts[2];
    unsigned char raw[8];
    if (!ReadExact(stream, raw, 8))
        return false;
    for (int c = 0; c < 2; ++c)
        counts[c] = static_cast<std::int32_t>(std::uint32_t(raw[4 * c])
            | std::uint32_t(raw[4 * c + 1]) << 8 | std::uint32_t(raw[4 * c + 2]) << 16
            | std::uint32_t(raw[4 * c + 3]) << 24);
    if (counts[0] < 0 || counts[1] < 0)
        return false;
    auto readName = [&stream](std::string& name) {
        unsigned char len = 0;
        if (!ReadExact(stream, &len, 1))
            return false;
        name.assign(len, '\0');
        return ReadExact(stream, name.data(), len);
    };
    std::string name;
    for (std::int32_t s = 0; s < counts[0]; ++s) {
        // A section name is never empty and never holds a delimiter.
        if (!readName(name) || name.empty() || HasDelimiter(name))
            return false;
        std::int32_t child = FindChild(id, name);
        if (child < 0) {
            if (depth + 1 > kMaxSectionDepth)
                RaiseTooDeep();
            child = InsertSection(id, name);
        }
        if (!ReadSectionContent(sections_[static_cast<size_t>(child)].Id, stream, depth + 1))
            return false;
    }
    for (std::int32_t k = 0; k < counts[1]; ++k) {
        if (!readName(name))
            return false;
        TrsKeyValue value;
        unsigned char kind[2];
        if (!ReadExact(stream, kind, 2))
            return false;
        value.Kind = static_cast<std::uint16_t>(kind[0] | kind[1] << 8);
        if (value.HoldsBytes()) {
            unsigned char len[4];
            if (!ReadExact(stream, len, 4))
                return false;
            const auto n
                = static_cast<std::int32_t>(std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8
                    | std::uint32_t(len[2]) << 16 | std::uint32_t(len[3]) << 24);
            // A length beyond the bytes left in the stream is rejected before the string is
            // allocated.
            if (n < 0 || n > stream.Size() - stream.Position())
                return false;
            value.Data.assign(static_cast<size_t>(n), '\0');
            if (!ReadExact(stream, value.Data.data(), n))
                return false;
        } else if (!ReadExact(stream, value.Payload.data(), ScalarPayloadSize(value.Kind))) {
            return false;
        }
        // afterEqual keeps a name repeated in the stream as a later duplicate, after the earlier
        // key of that name.
        InsertKey(id, name, std::move(value), true);
    }
    return true;
}

// An empty path or one made only of delimiters loads into the top; any other path is created if
// missing. The target's content is removed first, so the load replaces it rather than merging, and
// clients get one scnSectionClear for that step.
void TrsStorage::LoadSectionFromStream(std::string_view path, TStream& stream)
{
    const std::string remembered = rootSection_;
    std::int32_t id = 0;
    int level = 0;
    const bool top = std::all_of(path.begin(), path.end(), IsSectionDelimiter);
    if (!top) {
        const std::int32_t index = FindSection(path, true);
        if (index < 0)
            RaiseStorageError(
                rsGeneralError, "Can't load section \"" + std::string(path) + "\" from stream.");
        id = sections_[static_cast<size_t>(index)].Id;
        // The existing depth of the target counts toward kMaxSectionDepth for what is loaded below
        // it.
        level = SectionLevel(index);
    }
    rootLost_ = false;
    {
        ClientsOff off(clients_);
        DeleteSubtree(id, true);
        RecountIds();
    }
    clients_.Notify(scnSectionClear, SectionPath(SectionIndexOfId(id)));
    // If clearing removed the root section, the root is reset to its old text on every exit,
    // including an exception; SetRootSection recreates that path when it is missing.
    struct RestoreRoot {
        TrsStorage& s;
        const std::string& text;
        ~RestoreRoot()
        {
            if (s.rootLost_)
                s.SetRootSection(text);
        }
    } restore { *this, remembered };
    // An exhausted stream leaves the target empty: loading nothing clears the section.
    if (stream.Position() >= stream.Size())
        return;
    if (!ReadSectionContent(id, stream, level))
        RaiseStorageError(
            rsGeneralError, "Can't load section \"" + std::string(path) + "\" from stream.");
}

// ---- enumeration ----------------------------------------------------------------

void TrsStorage::GetKeyNames(std::vector<std::string>& list)
{
    // Names of the keys directly in the root section, or at the top when there is no root;
    // subsections' keys are not included.
    list.clear();
    std::int32_t first, end;
    if (GetRootKeyRange(first, end))
        for (std::int32_t i = first; i < end; ++i)
            list.push_back(keys_[static_cast<size_t>(i)].Name);
}

void TrsStorage::GetSectionNames(std::vector<std::string>& list)
{
    list.clear();
    std::int32_t first, end;
    if (GetRootSubsectionRange(first, end))
        for (std::int32_t i = first; i < end; ++i)
            list.push_back(sections_[static_cast<size_t>(i)].Name);
}

std::int32_t TrsStorage::KeyCount()
{
    std::int32_t first, end;
    return GetRootKeyRange(first, end) ? end - first : 0;
}

std::int32_t TrsStorage::SectionCount()
{
    std::int32_t first, end;
    return GetRootSubsectionRange(first, end) ? end - first : 0;
}

// With empty root text the cursor covers every key of the whole tree in array order; otherwise
// only the keys directly in the root section. keyCursorFirst_ and keyCursorEnd_ fix the range for
// NextKey and PrevKey.
std::int32_t TrsStorage::FirstKey()
{
    keyCursorFirst_ = 0;
    keyCursorEnd_ = KeyItemCount();
    if (!rootSection_.empty() && !GetRootKeyRange(keyCursorFirst_, keyCursorEnd_))
        keyCursorFirst_ = keyCursorEnd_ = 0;
    keyCursor_ = keyCursorFirst_ < keyCursorEnd_ ? keyCursorFirst_ : -1;
    if (keyCursor_ >= 0)
        keyWrapper_.SetKeyIndex(keyCursor_);
    return keyCursor_;
}

std::int32_t TrsStorage::LastKey()
{
    // Called only to set up the range; its cursor is then replaced by the last index.
    FirstKey();
    keyCursor_ = keyCursorFirst_ < keyCursorEnd_ ? keyCursorEnd_ - 1 : -1;
    if (keyCursor_ >= 0)
        keyWrapper_.SetKeyIndex(keyCursor_);
    return keyCursor_;
}

// Once the cursor is -1 it stays there until FirstKey or LastKey; it also ends when keys_ has
// shrunk below it.
std::int32_t TrsStorage::NextKey()
{
    if (keyCursor_ < 0)
        return -1;
    ++keyCursor_;
    if (keyCursor_ >= keyCursorEnd_ || keyCursor_ >= KeyItemCount())
        keyCursor_ = -1;
    else
        keyWrapper_.SetKeyIndex(keyCursor_);
    return keyCursor_;
}

std::int32_t TrsStorage::PrevKey()
{
    if (keyCursor_ < 0)
        return -1;
    --keyCursor_;
    if (keyCursor_ < keyCursorFirst_ || keyCursor_ >= KeyItemCount())
        keyCursor_ = -1;
    else
        keyWrapper_.SetKeyIndex(keyCursor_);
    return keyCursor_;
}

std::int32_t TrsStorage::FirstSection()
{
    // The section cursor ignores the root and walks every item of sections_ in array order, that
    // is, by parent id and then name; the wrapper follows it, -1 included.
    sectionCursor_ = sections_.empty() ? -1 : 0;
    sectionWrapper_.SetIndex(sectionCursor_);
    return sectionCursor_;
}

std::int32_t TrsStorage::LastSection()
{
    sectionCursor_ = SectionItemCount() - 1;
    sectionWrapper_.SetIndex(sectionCursor_);
    return sectionCursor_;
}

std::int32_t TrsStorage::NextSection()
{
    if (sectionCursor_ >= 0)
        sectionCursor_ = sectionCursor_ + 1 < SectionItemCount() ? sectionCursor_ + 1 : -1;
    sectionWrapper_.SetIndex(sectionCursor_);
    return sectionCursor_;
}

std::int32_t TrsStorage::PrevSection()
{
    // std::min clamps a cursor left beyond a shrunk array: cursor 5 with 3 sections moves to 2.
    if (sectionCursor_ >= 0)
        sectionCursor_ = std::min(sectionCursor_, SectionItemCount()) - 1;
    sectionWrapper_.SetIndex(sectionCursor_);
    return sectionCursor_;
}

// ---- notifiers ------------------------------------------------------------------

void TrsStorage::DoKeyDeletion(std::int32_t index)
{
    // The wrapper is bound first so clients and the handler can read the key being deleted.
    keyWrapper_.SetKeyIndex(index);
    const std::string& name = keys_[static_cast<size_t>(index)].Name;
    clients_.Notify(scnKeyDelete, name);
    if (OnKeyDeletion) {
        // The handler gets a copy because it may change keys_ and invalidate the reference.
        const std::string copy = name;
        OnKeyDeletion(this, copy);
    }
}

void TrsStorage::DoKeyAdd(std::int32_t index)
{
    // Bound before notifying so clients and the handler see the new key's value.
    keyWrapper_.SetKeyIndex(index);
    const std::string& name = keys_[static_cast<size_t>(index)].Name;
    clients_.Notify(scnKeyAdd, name);
    if (OnKeyAdd) {
        const std::string copy = name;
        OnKeyAdd(this, copy);
    }
}

// ---- lifecycle ------------------------------------------------------------------

void TrsStorage::SetStorageData(TrsStorageData* value)
{
    // Setting the same object again does nothing; otherwise the old object is detached before the
    // new one is attached.
    if (value == storageData_)
        return;
    if (storageData_)
        storageData_->DetachStorage(this);
    storageData_ = value;
    if (value)
        value->AttachStorage(this);
}

// Keeps the link one to one: an encryptor taken from another storage is removed from that storage
// first.
void TrsStorage::SetEncryptor(TrsEncryptor* value)
{
    if (value == encryptor_)
        return;
    if (encryptor_)
        encryptor_->storage_ = nullptr;
    encryptor_ = value;
    if (value) {
        if (value->storage_ && value->storage_ != this)
            value->storage_->encryptor_ = nullptr;
        value->storage_ = this;
    }
}

// Activation while the owner is still loading postpones Load until Loaded. Deactivation saves
// first when soSaveOnClose is set; if that save throws, active_ stays true.
void TrsStorage::SetActive(bool value)
{
    if (value == active_)
        return;
    if (value) {
        if (loading_)
            pendingLoad_ = true;
        else
            Load();
        active_ = true;
    } else {
        if (options_.Contains(soSaveOnClose))
            Save();
        active_ = false;
        keyWrapper_.FreeScratchStream();
    }
}

// Performs the load that SetActive postponed, if any.
void TrsStorage::Loaded()
{
    loading_ = false;
    if (pendingLoad_) {
        pendingLoad_ = false;
        Load();
    }
}

void TrsStorage::Load()
{
    // Clear followed by Merge; the ssLoading guard keeps Merge from adding ssMerging.
    StateGuard guard(*this, ssLoading);
    Clear();
    Merge();
}

void TrsStorage::Merge()
{
    // Without Load, the data is added onto the current tree. The before and after handlers run
    // even when no storage data is attached.
    StateGuard guard(*this, ssMerging, !state_.Contains(ssLoading));
    if (OnBeforeLoad)
        OnBeforeLoad(this);
    // The storage data fills the tree with clients off, decryption follows while they are still
    // off, and clients then get a single scnLoad.
    if (storageData_) {
        {
            ClientsOff off(clients_);
            storageData_->AttachStorage(this);
            storageData_->Load();
            if (encryptor_ && encryptor_->Active())
                encryptor_->DecryptData();
        }
        clients_.Notify(scnLoad);
    }
    if (OnAfterLoad)
        OnAfterLoad(this);
}

void TrsStorage::Save()
{
    StateGuard guard(*this, ssSaving);
    if (OnBeforeSave)
        OnBeforeSave(this);
    if (storageData_) {
        // The tree is encrypted in place just before the write and decrypted right after it, so it
        // is only held encrypted while saving.
        const bool crypt = encryptor_ && encryptor_->Active();
        if (crypt)
            encryptor_->EncryptData();
        try {
            storageData_->AttachStorage(this);
            storageData_->Save();
        } catch (...) {
            // The tree must not stay encrypted because the write failed.
            if (crypt) {
                // A failing decryption is swallowed so the original save error is the one
                // rethrown.
                try {
                    encryptor_->DecryptData();
                } catch (...) {
                }
            }
            throw;
        }
        if (crypt)
            encryptor_->DecryptData();
    }
    if (OnAfterSave)
        OnAfterSave(this);
}

void TrsStorage::Clear()
{
    // Each key is announced to the deletion handler before everything goes; clients are switched
    // off for that and get one scnClear at the end.
    StateGuard guard(*this, ssClearing);
    {
        ClientsOff off(clients_);
        for (std::int32_t i = 0; i < KeyItemCount(); ++i)
            DoKeyDeletion(i);
        keys_.clear();
        sections_.clear();
        ++changes_;
        idCounter_ = 0;
        rootSection_.clear();
        rootIndex_ = -1;
        InvalidateCaches();
        keyCursor_ = -1;
        sectionCursor_ = -1;
        sectionWrapper_.SetIndex(-1);
        keyWrapper_.SetKeyIndex(-1);
    }
    clients_.Notify(scnClear);
}

// Loads data into a temporary storage and copies in every key of this tree that is missing there
// or holds a different value, marking it kfChanged. Then it drops every key without that flag and
// saves the rest through this storage's own data object. Keys whose loaded flags already carry
// kfChanged are kept as well.
void TrsStorage::SaveChanges(TrsStorageData& data)
{
    StateGuard guard(*this, ssSavingChanges);
    TrsStorage reference;
    reference.SetStorageData(&data);
    reference.Load();
    for (std::int32_t i = 0; i < KeyItemCount(); ++i) {
        keyWrapper_.SetKeyIndex(i);
        const std::string path = keyWrapper_.KeyPath();
        const TrsKeyValue& mine = keys_[static_cast<size_t>(i)].Value;
        std::int32_t index = reference.FindKey(path, false);
        if (index >= 0
            && keyWrapper_.ValueEquals(reference.keys_[static_cast<size_t>(index)].Value))
            continue;
        if (index < 0)
            index = reference.FindKey(path, true);
        if (index < 0)
            continue;
        TrsKeyValue& target = reference.keys_[static_cast<size_t>(index)].Value;
        target = mine;
        target.Flags = static_cast<std::uint16_t>(target.Flags | kfChanged);
    }
    // Walks backwards so deletions do not shift keys still to be checked.
    for (std::int32_t i = reference.KeyItemCount() - 1; i >= 0; --i)
        if (!(reference.keys_[static_cast<size_t>(i)].Value.Flags & kfChanged))
            reference.DeleteKeyAt(i);
    // The result goes to this storage's data, not to data; with no data attached, Save only runs
    // the handlers.
    reference.SetStorageData(storageData_);
    reference.Save();
}
