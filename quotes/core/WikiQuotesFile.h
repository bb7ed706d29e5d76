#pragma once
// WikiQuotes export files ("*.zida"): XML pages of quotes, of which the
// selected ones are read. The reader itself is BookStore::ReadWikiQuotesFile.

namespace sd {

// The source site that every WikiQuotes book names as its url.
inline constexpr char kWikiQuotesUrl[] = "https://en.wikiquote.org/";
inline constexpr char kWikiQuotesUrlLabel[] = "en.wikiquote.org website";

} // namespace sd
