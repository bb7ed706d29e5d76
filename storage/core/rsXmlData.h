#pragma once
// TrsXMLData: the XML back end of the builder's project file.
//
// Writing: sections become elements holding elements under the fixed document
// element "DOCUMENT"; a key is an element with text, an element with a single
// "value" attribute (key flag 2, or doKeyValueInAttribute), or an attribute of
// its section's element (key flag 1). Only string values are escaped; names
// are written as they are. Lines end in CR LF, indented by two blanks, unless
// the compact options say otherwise. Files are written as UTF-8.
//
// Reading: a small scanner, not a general XML parser. It knows start and end
// tags, attributes in either quote, the predefined entities plus "&cr;",
// "&lf;" and "&tab;", and numeric character references (written as UTF-8).
// It skips declarations, comments, CDATA sections and the document type
// declaration (with its internal subset); no entity is ever expanded from a
// DTD. End tags are not matched against start tags. Input may be UTF-8 (with
// or without byte-order mark), UTF-16 of either byte order (by its mark) or,
// when it is not valid UTF-8, Windows-1252.
//
// Each value's kind is guessed from its text (integer, one byte, float,
// Int64, boolean, point, hex bytes, else string); where the guessed value's
// own text form differs from the text read ("1.0", "Cafe", "true"), the key
// keeps that text as its SourceText, so it still reads back as a string
// exactly as written, and a later save writes it unchanged.
//
// Errors: every syntax error raises TrsException "TrsXMLData parser error: "
// followed by one of "Missing begin tag mark.", "Missing end tag mark.",
// "Missing equality sign.", "Missing quotation mark.", "Unexpected end of
// file.", "No end mark in the entity." or "Unknown entity."; what was read
// before stays in the tree. File errors are those of TrsStreamData.

#include "TrsStorageData.h"

#include "platform/core/EnumSet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TrsStorage;

enum TrsXMLDataOption {
    // Every key that is not an attribute as an element with a "value" attribute.
    doKeyValueInAttribute,
    // After a load, Template becomes the text around the document element
    // (as read, in UTF-8, without a byte-order mark); a load that does not
    // find the element and its end leaves Template as it was.
    doGetTemplateOnLoad,
    // TAB written as "&tab;".
    doEncodeTab,
    // CR and LF written as "&cr;" and "&lf;".
    doEncodeCRLF,
    // Binary values written with "0x" before them and recognised only by it.
    doPrefixInHexStr,
};
using TrsXMLDataOptions = sd::EnumSet<TrsXMLDataOption>;

// A scoped enumeration: the INI back end has its own coHexStr.
enum class TrsXMLCompactOption {
    coHexStr, // binary values as one run of hex digits
    coIndent, // no indentation
    coEOL, // no line ends
};
using TrsXMLCompactOptions = sd::EnumSet<TrsXMLCompactOption>;

class TrsXMLData : public TrsStreamData {
public:
    // Default extension ".xml"; Template the default below.
    TrsXMLData();

    // The name of the document element; fixed.
    static constexpr std::string_view kDocumentElement = "DOCUMENT";
    // The lines written around the document element; "%BODY%" stands for it.
    static std::vector<std::string> DefaultTemplate();

    const std::vector<std::string>& Template() const { return template_; }
    void SetTemplate(std::vector<std::string> lines) { template_ = std::move(lines); }
    TrsXMLDataOptions XMLOptions() const { return xmlOptions_; }
    void SetXMLOptions(TrsXMLDataOptions value) { xmlOptions_ = value; }
    TrsXMLCompactOptions CompactOptions() const { return compactOptions_; }
    void SetCompactOptions(TrsXMLCompactOptions value) { compactOptions_ = value; }

    // Escapes a string value for the file: the five XML specials always, TAB,
    // CR and LF as the options ask.
    static std::string EncodeXmlEntities(std::string_view text, TrsXMLDataOptions options);
    // Replaces every entity; raises "No end mark in the entity." or "Unknown
    // entity." (also for a numeric reference that names no character).
    static std::string DecodeXmlEntities(std::string_view text);
    // Stores text into the key name of the storage's RootSection section, as
    // the reader does: form 1 (attribute) or 2 ("value" attribute) is added
    // to the key's flags, 0 adds nothing; the kind is guessed from the text;
    // an empty text leaves the value as it is.
    void SetKeyFromXmlText(
        TrsStorage& storage, std::string_view name, std::string_view text, int form) const;

protected:
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    class Reader;
    class Writer;

    std::vector<std::string> template_;
    TrsXMLDataOptions xmlOptions_;
    TrsXMLCompactOptions compactOptions_;
};
