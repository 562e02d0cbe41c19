// The metadata a link preview needs from a fetched page: meta tags and the first title.
// A text scan, not an HTML parser: it builds no tree, treats comments and scripts like any
// other text, matches tag and attribute names without regard to ASCII case, and never
// fails: malformed markup only yields fewer entries or no title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workers::link_preview {

struct MetaEntry {
  std::string key;    // `property`, else `name`, ASCII lower-cased, references not decoded
  std::string value;  // `content` with character references decoded, not trimmed
  bool operator==(const MetaEntry&) const = default;
};

struct PageHead {
  std::vector<MetaEntry> metas;  // in document order
  std::optional<std::string> title;
};

PageHead parse_head(std::string_view text);

// The first entry of `key` (compared byte for byte) whose value is not blank, trimmed.
std::optional<std::string> meta_value(const PageHead& head, std::string_view key);

// Decodes &lt; &gt; &amp; &quot; &apos; &nbsp; (as a plain space) and numeric references,
// each once; anything else stays as written.
std::string decode_entities(std::string_view text);

// The raw value of one quoted attribute of one tag. `tag` and `lowered` are the same tag
// text, the second ASCII lower-cased; `attribute` is a lower-case name.
std::optional<std::string> attribute_value(std::string_view tag, std::string_view lowered, std::string_view attribute);

// Trims white space in the Unicode sense (no-break and ideographic spaces included).
std::string_view trim_white_space(std::string_view text);

}  // namespace workers::link_preview
