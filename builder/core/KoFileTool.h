#pragma once
// Tool definition files ("*.tool"): records of named text fields.
//
// Format (the text read whole with ReadTextFile):
//   - lines split at LF outside double quotes (a quoted part may span lines,
//     quotes kept), each trimmed of blanks, TABs, CRs and LFs; empty lines
//     and lines beginning "//" are skipped;
//   - "@key=value" starts a field (split at the first "=" outside quotes,
//     both parts trimmed; without "=" the whole text is the key and the
//     value starts empty); a header with an empty key stores nothing, and
//     the lines after it up to the next "@" line are dropped;
//   - other lines add to the current field's value, joined by LF; lines
//     before the first header are dropped;
//   - "@" alone ends the record; the next stored field starts a new one;
//   - a field is stored at the next line beginning "@" or at the end of the
//     text. A record is made with its first stored field and first receives
//     "filename" (the file's path) and "filelabel" (the collection's label);
//     a later field with the same key replaces the value.
// Nothing in a file's content is an error. Reading is linear in the text.

#include "common/core/KoConfigManager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using Tstrstrmap = std::map<std::string, std::string>;

class TFieldFile {
public:
    TFieldFile() = default;
    virtual ~TFieldFile() = default;

    // With onlyIfDifferent, a key that already holds an equal value is left
    // alone, otherwise the value is stored and the changed flag set. Without
    // it the value is stored and the changed flag left as it is.
    void SetValue(const std::string& key, const std::string& value, bool onlyIfDifferent);
    // The value of a key; "" when missing.
    std::string GetValue(const std::string& key) const;

    Tstrstrmap fields;
    bool changed = false;
};

// One record of a tool definition file.
class TKoFileTool : public TFieldFile {
public:
    Tstrstrmap extraFields; // kept with the record; nothing fills it yet
};

// Parses the text of one tool file and appends its records; returns how
// many it made.
int ParseToolFileText(std::string_view text, const std::string& filePath,
    const std::string& fileLabel, std::vector<std::unique_ptr<TKoFileTool>>& records);

// The tool files of a folder tree and their records, owned until released.
class TKoFileToolManager {
public:
    TKoFileToolManager() = default;
    ~TKoFileToolManager() { ReleaseToolRecords(); }
    TKoFileToolManager(const TKoFileToolManager&) = delete;
    TKoFileToolManager& operator=(const TKoFileToolManager&) = delete;

    void ReleaseToolRecords() { records_.clear(); }
    // Releases the records, rescans the collection and reads every file
    // found, in the collection's order. Returns the number of records.
    int LoadAllToolFiles();
    // Reads one file; 0 when it cannot be read.
    int LoadFieldFile(const ConfigEntry& entry);

    int Count() const { return static_cast<int>(records_.size()); }
    TKoFileTool* Record(int index) const { return records_[static_cast<size_t>(index)].get(); }

    // Scan settings and found files; the caller sets patterns and folders.
    KoConfigManager<ConfigEntry> files;

private:
    std::vector<std::unique_ptr<TKoFileTool>> records_;
};
