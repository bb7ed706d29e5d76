/*
 * Turns the text of a tool file into records of key/value fields, and loads every file a folder
 * scan finds. LineCursor hands out trimmed logical lines in one pass. ParseToolFileText folds them
 * into a pending key and value, which is stored when the next "@" line arrives, and
 * TKoFileToolManager owns the records the parser appends.
 */
#include "builder/core/KoFileTool.h"

#include "builder/core/BuilderFileUtils.h"
#include "common/core/StringUtils.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The lines of a text as NextToken with LF takes them off, one after the
// other, but in one pass: a line ends at the first LF outside double quotes
// (a quote toggles quoting and is kept) and is trimmed; empty lines vanish.
class LineCursor {
public:
    explicit LineCursor(std::string_view text)
        : text_(text)
    {
    }

    bool Next(std::string_view& line)
    {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ >= text_.size())
            return false;
        // A quote toggles quoting, so an LF between two quotes stays in the line; an unbalanced
        // quote makes the rest of the text one line.
        bool quoted = false;
        size_t end = pos_;
        for (; end < text_.size(); ++end) {
            const char c = text_[end];
            if (c == '"')
                quoted = !quoted;
            else if (c == '\n' && !quoted)
                break;
        }
        line = Trimmed(text_.substr(pos_, end - pos_));
        pos_ = end < text_.size() ? end + 1 : end;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace

void TFieldFile::SetValue(const std::string& key, const std::string& value, bool onlyIfDifferent)
{
    if (onlyIfDifferent) {
        const auto it = fields.find(key);
        if (it != fields.end() && it->second == value)
            return;
        // changed is set only in this mode, and only when the key was missing or held another
        // value.
        changed = true;
    }
    fields[key] = value;
}

std::string TFieldFile::GetValue(const std::string& key) const
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

int ParseToolFileText(std::string_view text, const std::string& filePath,
    const std::string& fileLabel, std::vector<std::unique_ptr<TKoFileTool>>& records)
{
    std::string source(text);
    source += "\n@"; // the end of the text stores the last field
    int created = 0;
    bool newRecord = true;
    TKoFileTool* current = nullptr;
    std::string key;
    std::string value;

    LineCursor lines(source);
    std::string_view line;
    while (lines.Next(line)) {
        // Comment lines are skipped even in the middle of a multi-line value, so they never join
        // it.
        if (line.size() >= 2 && line.starts_with("//"))
            continue;
        if (!line.starts_with('@')) {
            if (value.empty())
                value.assign(line);
            else {
                value += '\n';
                value.append(line);
            }
            continue;
        }
        // The pending field is stored only when it has a key; text gathered under an empty header
        // or before the first header is dropped here.
        if (!key.empty()) {
            // Records are made lazily, so an "@" ending a record with no field after it makes no
            // empty record.
            if (newRecord) {
                auto record = std::make_unique<TKoFileTool>();
                record->SetValue("filename", filePath, false);
                record->SetValue("filelabel", fileLabel, false);
                current = record.get();
                records.push_back(std::move(record));
                ++created;
                newRecord = false;
            }
            current->SetValue(key, value, false);
        }
        key.clear();
        value.clear();
        // Example: "@name=A", "x", "@", "@name=B" and the added final "@" give two records, one
        // with name "A\nx" and one with name "B".
        if (line.size() == 1) {
            newRecord = true;
            continue;
        }
        std::string rest(line.substr(1));
        std::string headerKey;
        NextToken(rest, headerKey, '=');
        if (!headerKey.empty()) {
            key = std::move(headerKey);
            value = std::move(rest);
        }
    }
    return created;
}

int TKoFileToolManager::LoadAllToolFiles()
{
    ReleaseToolRecords();
    files.Scan(true);
    int total = 0;
    for (const auto& entry : files.Entries())
        total += LoadFieldFile(*entry);
    return total;
}

int TKoFileToolManager::LoadFieldFile(const ConfigEntry& entry)
{
    std::string text;
    if (!ReadTextFile(text, entry.GetPath()))
        return 0;
    // The label of the file name alone, whatever folder the scan started in.
    const std::string label = RelativePathLabel(entry.GetPath(), "", 0);
    return ParseToolFileText(text, entry.GetPath(), label, records_);
}
