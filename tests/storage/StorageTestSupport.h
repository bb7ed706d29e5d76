#pragma once
// Helpers of the storage tests: a readable dump of a tree, a storage on a
// file in a fresh folder, and a back end that keeps its "file" in memory.

#include "storage/core/TrsStorageData.h"
#include "storage/core/rsStorage.h"

#include "platform/core/Exception.h"
#include "tests/support/lib/TempDir.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One line per section ("[Path]") in array order, keys below it, each by
// line(key, its text form); top-level keys first.
inline std::string DumpTree(
    TrsStorage& s, const std::function<std::string(const TrsKeyItem&, const std::string&)>& line)
{
    auto keys = [&](std::int32_t id, std::string& out) {
        std::int32_t first, end;
        if (!s.GetKeyRange(id, first, end))
            return;
        for (std::int32_t i = first; i < end; ++i) {
            s.KeyWrapper().SetKeyIndex(i);
            out += line(s.GetKeyItem(i), s.KeyWrapper().AsString()) + "\n";
        }
    };
    std::string out;
    keys(0, out);
    for (std::int32_t i = 0; i < s.SectionItemCount(); ++i) {
        out += "[" + s.SectionPath(i) + "]\n";
        keys(s.GetSectionItem(i)->Id, out);
    }
    return out;
}

// Keys as "name=kind:text".
inline std::string DumpTree(TrsStorage& s)
{
    return DumpTree(s, [](const TrsKeyItem& key, const std::string& text) {
        return key.Name + "=" + std::to_string(key.Value.Kind) + ":" + text;
    });
}

// A storage bound to a file of back end Data in a fresh folder.
template <class Data> struct StoredFile {
    sd::test::TempDir dir;
    Data data;
    TrsStorage storage;
    std::string name;
    std::string path = dir / name;

    explicit StoredFile(std::string fileName)
        : name(std::move(fileName))
    {
        data.SetFileDir(fdCustom);
        data.SetOptions({});
        data.SetFileName(path);
        storage.SetStorageData(&data);
        storage.SetOptions({});
    }
    std::string Save()
    {
        storage.Save();
        return sd::test::ReadAll(path);
    }
    void Load(const std::string& bytes)
    {
        dir.Write(name, bytes);
        storage.Load();
    }
};

// A back end whose load writes the listed string keys and whose save
// records the tree; either can be made to fail.
class MemoryData : public TrsStorageData {
public:
    std::vector<std::pair<std::string, std::string>> keys;
    std::function<void(TrsStorage&)> duringLoad;
    std::function<void(TrsStorage&)> duringSave;
    bool failLoad = false;
    bool failSave = false;
    int loads = 0;
    int saves = 0;
    std::string saved;

protected:
    void LoadData() override
    {
        ++loads;
        TrsStorage& s = *CurrentStorage();
        if (duringLoad)
            duringLoad(s);
        for (const auto& [path, value] : keys)
            s.WriteString(path, value);
        if (failLoad)
            throw EReadError("cannot read");
    }
    void SaveData() override
    {
        ++saves;
        TrsStorage& s = *CurrentStorage();
        if (duringSave)
            duringSave(s);
        if (failSave)
            throw EWriteError("disk full");
        saved = DumpTree(s);
    }
};
