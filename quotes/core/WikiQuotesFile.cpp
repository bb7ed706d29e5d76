/*
 * Reads a WikiQuotes XML export into quotes. ReadWikiQuotesFile decodes the whole file to UTF-8
 * and parses it with tinyxml2. It then walks ArrayOfQuotePage → QuotePage → Items →
 * SelectableQuote, skipping any page or quote that IsSelected rejects. Each quote is its Text,
 * optionally followed by its AdditionalInformation, then cleaned and trimmed. Read and parse
 * failures, like a missing root, push an error quote and return false.
 */
#include "WikiQuotesFile.h"

#include "common/core/FileUtils.h"
#include "common/core/StringUtils.h"
#include "platform/core/TextEncoding.h"
#include "quotes/core/BookStore.h"
#include "quotes/core/QuoteLineReader.h"

#include <tinyxml2.h>

#include <cstring>

namespace {

using tinyxml2::XMLElement;

// A page or quote is read unless its "Selected" element holds a text other
// than exactly "true".
bool IsSelected(const XMLElement* element)
{
    const XMLElement* selected = element->FirstChildElement("Selected");
    const char* text = selected ? selected->GetText() : nullptr;
    // If the element is missing or has no text, the quote counts as selected. "false" or "True"
    // makes IsSelected return false, since the comparison is case-sensitive.
    return !text || std::strcmp(text, "true") == 0;
}

// The element's text; "" when it has none. tinyxml2 can leave stray bytes
// behind a lone "&" in malformed text, so the text is made valid UTF-8 here.
std::string TextOf(const XMLElement* element)
{
    const char* text = element ? element->GetText() : nullptr;
    // A missing element and an element with no text both give "", which the callers treat as
    // "skip" or "no extra line".
    return text ? sd::DecodeLine(text) : std::string();
}

} // namespace

bool BookStore::ReadWikiQuotesFile(const std::string& fileName, bool store, bool scanAll)
{
    ResetForFile(fileName);
    count = 0;
    path_ = fileName;
    // The name that ResetForFile left in title_ is wrapped rather than replaced.
    title_ = "WikiQuotes collection: '" + title_ + "'";
    metaInfo_.clear();
    urlLabel_ = sd::kWikiQuotesUrlLabel;
    url_ = sd::kWikiQuotesUrl;

    // Texts become UTF-8 before parsing (old exports may be Windows-1252 or
    // UTF-16); runs of white space collapse to one blank.
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    std::string bytes;
    bool parsed = false;
    // A file that cannot be read and a file that does not parse get the same error path below.
    if (sd::ReadFileBytes(fileName, bytes)) {
        const std::string text = sd::DecodeTextBytes(bytes);
        bytes.clear();
        parsed = doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
    }
    // The error is pushed as a quote whether or not store is set, and count becomes 1. loaded is
    // left as ResetForFile set it.
    if (!parsed) {
        quotes_.push_back("ERROR: Failed to load file doc from wikiquotes file '" + path_ + "'.");
        ++count;
        return false;
    }
    const XMLElement* root = doc.FirstChildElement("ArrayOfQuotePage");
    if (!root) {
        quotes_.push_back(
            "ERROR: Failed to find expected root node 'ArrayOfQuotePage' from wikiquotes file '"
            + path_ + "'.");
        ++count;
        return false;
    }

    if (store || scanAll) {
        for (const XMLElement* page = root->FirstChildElement("QuotePage"); page;
             page = page->NextSiblingElement("QuotePage")) {
            // An unselected page skips all of its quotes, even those marked selected themselves.
            if (!IsSelected(page))
                continue;
            for (const XMLElement* items = page->FirstChildElement("Items"); items;
                 items = items->NextSiblingElement("Items")) {
                for (const XMLElement* item = items->FirstChildElement("SelectableQuote"); item;
                     item = item->NextSiblingElement("SelectableQuote")) {
                    if (!IsSelected(item))
                        continue;
                    std::string quote = TextOf(item->FirstChildElement("Text"));
                    // A quote with no Text is dropped before its AdditionalInformation is looked
                    // at.
                    if (quote.empty())
                        continue;
                    const std::string info
                        = TextOf(item->FirstChildElement("AdditionalInformation"));
                    if (!info.empty()) {
                        // The extra information goes on its own line after " - ". Unlike the
                        // subtitle reader, this is a real newline byte.
                        quote += "\n - ";
                        quote += info;
                    }
                    quote = CleanQuoteMarkup(quote);
                    TrimWhitespace(quote);
                    // Checked again because cleaning and trimming can leave nothing, as for a Text
                    // of only blanks.
                    if (quote.empty())
                        continue;
                    if (store)
                        quotes_.push_back(quote);
                    // Counted whether or not it is stored, so a scanAll pass gets the true total.
                    ++count;
                }
            }
        }
    }
    loaded = store;
    // An empty stored collection gets one notice quote, so callers always find at least one entry.
    if (store && count == 0) {
        quotes_.push_back("No active quotes found in wikiquotes file " + path_ + ".");
        count = 1;
    }
    return true;
}
