#pragma once
// TrsIniData: the INI text back end of both programs' settings files.
//
// Every value carries its type: strings are quoted ("text:" with $XX escapes
// when they hold control characters), numbers stand bare, other kinds carry
// a prefix (curr:, date:, fxdate:, hex:, int64:, point:), booleans are True
// and False. Sections are written "[Full\Path]" in tree order, the top level
// first as "[]", lines end in CR LF and each section with keys ends in an
// empty line. Files are written as UTF-8.
//
// Reading never reports a syntax error: text before the first line that
// starts with "[" is ignored, lines it does not understand are skipped, and
// a typed value that does not convert is kept as a string. UTF-16 files
// (either byte order) and a UTF-8 byte-order mark are accepted; text that is
// not valid UTF-8 is taken as Windows-1252.
//
// Each header holds its section's full path; a tree whose headers would take
// more than TrsStorage::kMaxSectionDepth times the tree's own bytes is not
// written (a storage error before the first byte).

#include "TrsKeyWrapper.h"
#include "TrsStorageData.h"

#include <string>
#include <vector>

enum TrsIniCompactOption { coHexStr };
using TrsIniCompactOptions = sd::EnumSet<TrsIniCompactOption>;

class TrsIniData : public TrsStreamData {
public:
    TrsIniData();

    // coHexStr: binary values as one run of hex digits.
    TrsIniCompactOptions CompactOptions() const { return compactOptions_; }
    void SetCompactOptions(TrsIniCompactOptions value) { compactOptions_ = value; }
    // Date-times as "fxdate:" fixed text instead of "date:" text.
    bool FixedDateTimeFormat() const { return fixedDateTimeFormat_; }
    void SetFixedDateTimeFormat(bool value) { fixedDateTimeFormat_ = value; }
    // Lines written around the data; the line "%BODY%" stands for it.
    const std::vector<std::string>& Template() const { return template_; }
    void SetTemplate(std::vector<std::string> lines) { template_ = std::move(lines); }

    // The value text the writer puts after "name=" (nameLength places the
    // first hex digit of a binary value).
    std::string ValueText(const TrsKeyValue& value, size_t nameLength) const;

protected:
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    class Reader;

    // Raises "Bindlestow error: Section paths too long to be written to an
    // INI file." before anything is written when the headers would grow far
    // beyond the tree (see the .cpp).
    static void CheckHeaderGrowth(TrsStorage& storage, bool saveEmpty);

    TrsIniCompactOptions compactOptions_;
    bool fixedDateTimeFormat_ = false;
    std::vector<std::string> template_ { "%BODY%" };
};
