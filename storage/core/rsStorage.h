#pragma once
// TrsStorage: the in-memory settings tree. Named sections hold named, typed
// keys; a back end (TrsStorageData) turns the tree into a file and back.
//
// Paths: "\" and "/" both separate parts. A path that begins with a
// delimiter starts at the top level; any other path starts at the section
// RootSection names. In a key path the text after the last delimiter is the
// key name ("A\" names the key with the empty name in A). Names compare with
// ASCII-only case folding (CompareNames). Lookups that find nothing answer
// -1, false or do nothing; value conversions and section streams raise
// TrsException.
//
// Sections and keys live in two arrays sorted by (parent, name) and
// (section, name); an index stays valid until the tree changes. A section's
// Id is greater than its parent's, so a parent lies before its children.
//
// Events are plain calls on the caller's thread. Handlers of OnKeyAdd and
// OnKeyDeletion get the key's name and must not change the tree. Meant for
// the GUI thread; Lock/Unlock serve callers that share a storage.

#include "ChunkedArray.h"
#include "TrsKeyWrapper.h"
#include "TrsStorageClient.h"

#include "platform/core/EnumSet.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class TrsStorage;
class TrsStorageData;
class TrsEncryptor;

struct TrsSectionItem {
    std::string Name; // never empty
    std::int32_t Id = 0; // unique, never 0
    std::int32_t ParentId = 0; // 0 for a top-level section
};

enum TrsStorageOption { soSaveOnClose, soSaveEmptySection };
using TrsStorageOptions = sd::EnumSet<TrsStorageOption>;

enum TrsStorageState { ssClearing, ssLoading, ssMerging, ssSaving, ssSavingChanges };
using TrsStorageStates = sd::EnumSet<TrsStorageState>;

using TrsStorageNotifyEvent = std::function<void(TrsStorage* sender)>;
using TrsStorageKeyEvent = std::function<void(TrsStorage* sender, const std::string& key)>;

// The section cursor: one section of the array, or none (index -1).
class TrsSectionWrapper {
public:
    explicit TrsSectionWrapper(TrsStorage* storage)
        : storage_(storage)
    {
    }
    void SetIndex(std::int32_t index) { index_ = index; }
    std::int32_t Index() const { return index_; }
    std::string SectionPath() const;
    std::int32_t SectionId() const;
    std::int32_t Level() const;
    std::string SectionName() const;
    std::int32_t ParentId() const;

private:
    TrsStorage* storage_;
    std::int32_t index_ = -1;
};

class TrsStorage {
public:
    // The deepest level a section may have (a top-level section has level
    // 1). Making a deeper one, by a path, a reader or a section stream,
    // raises TrsException "Bindlestow error: " + kTooDeepText; so every
    // walk of the tree is bounded by it.
    static constexpr std::int32_t kMaxSectionDepth = 256;
    static constexpr const char* kTooDeepText = "Sections nested deeper than 256 levels.";

    // Inactive, Options [soSaveOnClose], empty tree.
    TrsStorage();
    // Saves when Active with soSaveOnClose (errors are swallowed: nothing can
    // report them here), then unlinks back end, encryptor and clients. Fires
    // no events for the keys it frees.
    virtual ~TrsStorage();
    TrsStorage(const TrsStorage&) = delete;
    TrsStorage& operator=(const TrsStorage&) = delete;

    // ---- sections --------------------------------------------------------
    // Index of the section Path names; with create, missing sections on the
    // way are made. -1 for an empty path or an empty part inside it.
    std::int32_t FindSection(std::string_view path, bool create);
    bool SectionExists(std::string_view path);
    // Tells clients scnSectionAdd with the full path, also when it existed.
    bool CreateSection(std::string_view path);
    // Removes the section with its subtree. RootSection becomes "" when it
    // lay inside.
    void DeleteSection(std::string_view path);
    // Empties the RootSection's section (the whole tree at the top level).
    void ClearSection();
    void ClearSection(std::string_view path);
    // Moves OldPath's content to NewPath (replacing its content) and deletes
    // OldPath. Nothing happens when either names no section that can be had,
    // or when they are one section or one lies inside the other.
    void MoveSection(std::string_view oldPath, std::string_view newPath);
    // Enters a subsection of the RootSection's section; false when missing.
    bool OpenSection(std::string_view name);
    // Goes to the parent of the RootSection's section; false at the top.
    // Takes time by the name's length, not by the tree's size or depth.
    bool CloseSection();
    // Enters the child of the RootSection's section named name (each part
    // of a name with delimiters in turn; empty parts are skipped), creating
    // it when missing: a reader's step into an element, without resolving
    // the path from the top. Returns the RootSection's index.
    std::int32_t EnterSection(std::string_view name);
    // Index of the RootSection's child section of that name (one part); -1
    // when there is none.
    std::int32_t FindSubsection(std::string_view name) const
    {
        return FindChild(RootSectionId(), name);
    }

    const std::string& RootSection() const { return rootSection_; }
    // Resolves from the top, creating missing sections; "" is the top level.
    void SetRootSection(std::string_view path);
    std::string RootSectionName() const;
    std::int32_t RootSectionId() const;
    // Index of the RootSection's section; -1 at the top level.
    std::int32_t RootSectionIndex() const { return rootIndex_; }

    // ---- keys ------------------------------------------------------------
    // Index of the key Path names; with create, a missing section part and a
    // missing key (kind none) are made. Points KeyWrapper at the key found.
    std::int32_t FindKey(std::string_view path, bool create);
    bool KeyExists(std::string_view path);
    void DeleteKey(std::string_view path);
    // The key's kind; -1 when missing.
    std::int32_t KeyType(std::string_view path);
    std::uint16_t KeyFlags(std::string_view path);
    void SetKeyFlags(std::string_view path, std::uint16_t flags);
    // Changes the kind of an existing key without touching its payload; only
    // between scalar kinds, or between string and binary.
    void SetKeyType(std::string_view path, std::uint16_t kind);
    // Moves OldPath's value to NewPath and deletes OldPath; nothing happens
    // when OldPath is missing or both name the same key.
    void RenameKey(std::string_view oldPath, std::string_view newPath);

    // ---- typed access: a missing key gives the default; a write creates ----
    std::string ReadString(std::string_view path, std::string_view def);
    std::int32_t ReadInteger(std::string_view path, std::int32_t def);
    std::int64_t ReadInt64(std::string_view path, std::int64_t def);
    double ReadFloat(std::string_view path, double def);
    TDateTime ReadDateTime(std::string_view path, TDateTime def);
    Currency ReadCurrency(std::string_view path, Currency def);
    bool ReadBool(std::string_view path, bool def);
    std::uintptr_t ReadPointer(std::string_view path, std::uintptr_t def);
    // Point unchanged when missing.
    void ReadPoint(std::string_view path, TPoint& point);
    // Unassigned when missing.
    void ReadValue(std::string_view path, Variant& value);
    // Bytes copied (0 when missing); size <= 0 asks for the length.
    std::int32_t ReadBinaryData(std::string_view path, void* buffer, std::int32_t size);
    std::int64_t ReadStream(std::string_view path, TStream& stream);
    std::int32_t ReadVariantArray(std::string_view path, Variant& value);

    void WriteString(std::string_view path, std::string_view value);
    void WriteInteger(std::string_view path, std::int32_t value);
    void WriteInt64(std::string_view path, std::int64_t value);
    void WriteFloat(std::string_view path, double value);
    void WriteDateTime(std::string_view path, TDateTime value);
    void WriteCurrency(std::string_view path, Currency value);
    void WriteBool(std::string_view path, bool value);
    void WritePointer(std::string_view path, std::uint32_t value);
    void WritePoint(std::string_view path, TPoint value);
    void WriteValue(std::string_view path, const Variant& value);
    void WriteBinaryData(std::string_view path, const void* buffer, std::int32_t size);
    void WriteStream(std::string_view path, TStream& stream);
    void WriteVariantArray(std::string_view path, const Variant& value);

    // ---- string lists as keys "Name.Item0", "Name.Item1", ... -------------
    // False (list empty) when Name.Item0 is missing.
    bool ReadStrings(std::string_view name, std::vector<std::string>& list);
    // Also deletes the key Name and every surplus item key.
    void WriteStrings(std::string_view name, const std::vector<std::string>& list);

    // ---- binary section format -------------------------------------------
    // Writes the section (the whole tree for ""); nothing for a missing one.
    // A name longer than 255 bytes raises TrsException before anything is
    // written.
    void SaveSectionToStream(std::string_view path, TStream& stream);
    // Replaces the section's content (created when missing) by the stream's
    // section. A stream at its end leaves it empty. Damaged data raises
    // "Bindlestow error: Can't load section "<path>" from stream."; what was
    // read before stays. RootSection is unchanged afterwards.
    void LoadSectionFromStream(std::string_view path, TStream& stream);

    // ---- enumeration of the RootSection's section --------------------------
    void GetKeyNames(std::vector<std::string>& list);
    void GetSectionNames(std::vector<std::string>& list);
    std::int32_t KeyCount();
    std::int32_t SectionCount();

    // Key cursor over the RootSection's keys (all keys of the tree when the
    // RootSection text is empty); each returns the index or -1 and points
    // KeyWrapper at the key.
    std::int32_t FirstKey();
    std::int32_t LastKey();
    std::int32_t NextKey();
    std::int32_t PrevKey();
    // Section cursor over the whole section array; moves SectionWrapper.
    std::int32_t FirstSection();
    std::int32_t LastSection();
    std::int32_t NextSection();
    std::int32_t PrevSection();

    // ---- direct access for back ends ----------------------------------------
    std::int32_t KeyItemCount() const { return static_cast<std::int32_t>(keys_.size()); }
    std::int32_t SectionItemCount() const { return static_cast<std::int32_t>(sections_.size()); }
    // index must lie in 0..KeyItemCount()-1.
    const TrsKeyItem& GetKeyItem(std::int32_t index) const
    {
        return keys_[static_cast<size_t>(index)];
    }
    TrsKeyItem& GetKeyItem(std::int32_t index) { return keys_[static_cast<size_t>(index)]; }
    // nullptr outside 0..SectionItemCount()-1.
    const TrsSectionItem* GetSectionItem(std::int32_t index) const;
    // 1 for a top-level section, one more per ancestor; 0 for no section.
    std::int32_t SectionLevel(std::int32_t index) const;
    // Names from the top joined with "\", no leading delimiter; "" for -1.
    std::string SectionPath(std::int32_t index) const;
    // Index of the section with that Id; -1 for none (and for Id 0).
    std::int32_t SectionIndexOfId(std::int32_t id) const;
    // [first, end) of the keys of a section Id / of the subsections of a
    // parent Id (0: the top level). True when not empty.
    bool GetKeyRange(std::int32_t sectionId, std::int32_t& first, std::int32_t& end) const;
    bool GetSubsectionRange(std::int32_t parentId, std::int32_t& first, std::int32_t& end) const;
    // The same for the RootSection's section.
    bool GetRootKeyRange(std::int32_t& first, std::int32_t& end) const;
    bool GetRootSubsectionRange(std::int32_t& first, std::int32_t& end) const;
    // Makes room before a bulk load.
    void Reserve(std::int32_t sections, std::int32_t keys);

    TrsKeyWrapper& KeyWrapper() { return keyWrapper_; }
    TrsSectionWrapper& SectionWrapper() { return sectionWrapper_; }
    TrsClientList& Clients() { return clients_; }

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

    // ---- lifecycle -------------------------------------------------------
    bool Active() const { return active_; }
    // True: loads at once, or after Loaded() while between BeginLoading() and
    // Loaded(). False: saves first when soSaveOnClose is set.
    void SetActive(bool value);
    // Marks the owner as being built: activation waits for Loaded().
    void BeginLoading() { loading_ = true; }
    // Runs a load that activation left pending.
    void Loaded();

    // Clear, then Merge.
    void Load();
    // Reads the back end into the tree without clearing it.
    void Merge();
    // Writes the tree through the back end. With an active encryptor the tree
    // is encrypted for the write and decrypted again afterwards, also when
    // the write fails.
    void Save();
    // Removes every key (OnKeyDeletion per key) and section.
    void Clear();
    // Writes through this storage's back end only the keys that differ from
    // data's content, marked with kfChanged.
    void SaveChanges(TrsStorageData& data);

    TrsStorageStates State() const { return state_; }
    TrsStorageOptions Options() const { return options_; }
    void SetOptions(TrsStorageOptions value) { options_ = value; }

    TrsStorageData* StorageData() const { return storageData_; }
    void SetStorageData(TrsStorageData* value);
    TrsEncryptor* Encryptor() const { return encryptor_; }
    void SetEncryptor(TrsEncryptor* value);

    TrsStorageNotifyEvent OnAfterLoad;
    TrsStorageNotifyEvent OnAfterSave;
    TrsStorageNotifyEvent OnBeforeLoad;
    TrsStorageNotifyEvent OnBeforeSave;
    TrsStorageKeyEvent OnKeyAdd;
    TrsStorageKeyEvent OnKeyDeletion;

protected:
    // Run before a key leaves the array / after one was inserted: point
    // KeyWrapper at it, tell clients scnKeyDelete / scnKeyAdd, raise the event.
    virtual void DoKeyDeletion(std::int32_t index);
    virtual void DoKeyAdd(std::int32_t index);

private:
    friend class TrsStorageData;
    friend class TrsStorageClient;
    friend class TrsEncryptor;
    friend class TrsSectionWrapper;
    friend class TrsKeyWrapper;

    enum class Start { ByForm, Top, Root };
    class StateGuard;

    struct RootLevel;
    // With chain, the sections walked from the top (id, parent, name) are
    // stored there as the walk goes.
    std::int32_t FindSectionFrom(std::string_view path, bool create, Start start,
        std::int32_t* deepestExisting = nullptr, std::vector<RootLevel>* chain = nullptr);
    std::int32_t FindChild(std::int32_t parentId, std::string_view name) const;
    std::int32_t InsertSection(std::int32_t parentId, std::string_view name);
    std::int32_t LowerKey(std::int32_t sectionId, std::string_view name) const;
    std::int32_t FindKeyIn(std::int32_t sectionId, std::string_view name) const;
    std::int32_t InsertKey(
        std::int32_t sectionId, std::string_view name, TrsKeyValue value, bool afterEqual);
    // Owning section Id of a key path and the key name; false when the
    // section part names no section (and cannot be created).
    bool ResolveKeyPath(
        std::string_view path, bool create, std::int32_t& sectionId, std::string_view& name);
    void EraseKeys(std::int32_t first, std::int32_t end);
    void EraseSections(std::int32_t first, std::int32_t end);
    void DeleteKeyAt(std::int32_t index);
    void DeleteSubtree(std::int32_t id, bool clearOnly);
    [[noreturn]] static void RaiseTooDeep();
    void ClearRootSection();
    void SetRootTo(std::int32_t index, std::string text);
    bool IsSameOrInside(std::int32_t index, std::int32_t ancestorIndex) const;
    void RecountIds();
    void InvalidateCaches();
    void WriteSectionContent(std::int32_t id, TStream& stream, std::string_view path);
    bool ReadSectionContent(std::int32_t id, TStream& stream, int depth);
    void ForgetStorageData() { storageData_ = nullptr; }
    void ForgetEncryptor() { encryptor_ = nullptr; }

    // Sorted by (ParentId, name) and (SectionId, name).
    sd::ChunkedArray<TrsSectionItem> sections_;
    sd::ChunkedArray<TrsKeyItem> keys_;
    std::int32_t idCounter_ = 0;
    // Counts insertions and removals, so a lookup notices when an event
    // handler changed the arrays under it.
    std::uint64_t changes_ = 0;
    // Set when the RootSection's section was removed.
    bool rootLost_ = false;

    std::string rootSection_;
    std::int32_t rootIndex_ = -1;
    // The RootSection's section and its ancestors, top first, so that
    // CloseSection finds the parent by name instead of by a scan. Empty at
    // the top level and while the root is lost.
    struct RootLevel {
        std::int32_t id;
        std::int32_t parentId;
        std::string name;
    };
    std::vector<RootLevel> rootChain_;

    // One-entry caches of key lookups, valid while the root is unchanged.
    struct SectionCache {
        std::string part;
        std::int32_t index = -1;
        std::int32_t id = 0;
        bool valid = false;
    } sectionCache_;
    struct KeyCache {
        std::string name;
        std::int32_t index = -1;
        std::int32_t sectionId = 0;
        bool valid = false;
    } keyCache_;

    std::int32_t keyCursor_ = -1;
    std::int32_t keyCursorFirst_ = 0;
    std::int32_t keyCursorEnd_ = 0;
    std::int32_t sectionCursor_ = -1;

    bool active_ = false;
    bool loading_ = false;
    bool pendingLoad_ = false;
    bool destroying_ = false;
    TrsStorageOptions options_ { soSaveOnClose };
    TrsStorageStates state_;
    TrsStorageData* storageData_ = nullptr;
    TrsEncryptor* encryptor_ = nullptr;

    TrsKeyWrapper keyWrapper_ { this };
    TrsSectionWrapper sectionWrapper_ { this };
    TrsClientList clients_;
    std::mutex mutex_;
};
