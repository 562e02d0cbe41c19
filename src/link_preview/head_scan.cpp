/*
 * Finds meta tags and the first title with plain substring searches on an ASCII lower-cased copy,
 * then slices the values out of the original text at the same offsets. Lower-casing changes only A
 * to Z, so byte offsets in the copy and the original always match. UTF-8 is decoded by hand only
 * to recognise Unicode white space. Character references are decoded from a small fixed table plus
 * numeric forms, and nothing here throws.
 */
#include "link_preview/head_scan.h"

#include <cstdint>

namespace workers::link_preview {
namespace {

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point starting at `at` and its length in bytes; a malformed sequence reads as
// one byte that is no white space. The scan's input is valid UTF-8; this only keeps a
// bad byte from being misread.
std::pair<uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
  // 11110xxx 4; a continuation byte or an invalid lead gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  // A lone continuation byte, a bad lead, or a sequence cut off by the end of the text reads as
  // one byte; ASCII keeps its value and anything else becomes U+FFFD, which is not white space.
  if (length <= 1 || at + length > text.size()) return {lead < 0x80 ? lead : 0xfffd, 1};
  uint32_t c = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (byte(at + i) & 0x3f);
  }
  return {c, length};
}

// Where the code point ending just before `end` starts.
std::size_t start_before(std::string_view text, std::size_t end) {
  std::size_t at = end - 1;
  // Walks back over at most three continuation bytes, the most a four-byte sequence has;
  // `white_space_ends_at` then checks that the decoded length reaches `end`, so a stray
  // continuation byte is not taken for a character.
  for (int steps = 0; steps < 3 && at > 0 && (static_cast<uint8_t>(text[at]) & 0xc0) == 0x80; ++steps) --at;
  return at;
}

bool white_space_ends_at(std::string_view text, std::size_t end) {
  if (end == 0) return false;
  std::size_t at = start_before(text, end);
  auto [c, length] = decode_at(text, at);
  return at + length == end && is_white_space(c);
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    auto [c, length] = decode_at(text, at);
    if (!is_white_space(c)) break;
    at += length;
  }
  return at;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An unsigned 32-bit number the usual way: an optional "+", then at least one digit.
std::optional<uint32_t> parse_u32(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    // Hex letters must be lower case, which lower-cased names guarantee; any other character maps
    // to 99, above every base, and fails.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit so the 64-bit value cannot run past 32 bits; "4294967296" fails on
    // its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::optional<uint32_t> reference_character(const std::string& name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return ' ';
  std::optional<uint32_t> code;
  if (name.starts_with("#x")) {
    code = parse_u32(std::string_view(name).substr(2), 16);
  } else if (name.starts_with("#")) {
    code = parse_u32(std::string_view(name).substr(1), 10);
  }
  // Surrogates and values past U+10FFFF are not characters, so such a reference stays as written.
  if (!code || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) return std::nullopt;
  return code;
}

// No acceptable ";" stands further than this after its "&".
constexpr std::size_t kMaxReferenceSpan = 10;

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = skip_white_space(text, 0);
  std::size_t end = text.size();
  while (end > begin && white_space_ends_at(text, end)) end = start_before(text, end);
  return text.substr(begin, end - begin);
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, amp - at));
    // The ";" is searched only in text cut at amp + 11: for "&amp;" at 0 the ";" at 4 is found,
    // while a ";" 11 or more bytes after the "&" is not.
    std::size_t semi = text.substr(0, std::min(text.size(), amp + kMaxReferenceSpan + 1)).find(';', amp + 1);
    if (semi != std::string_view::npos) {
      if (auto c = reference_character(lower_ascii(text.substr(amp + 1, semi - amp - 1)))) {
        append_utf8(out, *c);
        at = semi + 1;
        continue;
      }
    }
    // An unknown or unterminated reference keeps its "&", and scanning resumes right after it.
    out.push_back('&');
    at = amp + 1;
  }
}

std::optional<std::string> attribute_value(std::string_view tag, std::string_view lowered, std::string_view attribute) {
  if (attribute.empty()) return std::nullopt;
  std::size_t from = 0;
  for (;;) {
    std::size_t found = lowered.find(attribute, from);
    if (found == std::string_view::npos) return std::nullopt;
    from = found + attribute.size();
    // A match counts only with white space right before it, so "data-content" does not match
    // "content".
    if (!white_space_ends_at(lowered, found)) continue;
    std::size_t equals = skip_white_space(lowered, from);
    if (equals >= lowered.size() || lowered[equals] != '=') continue;
    std::size_t quote_at = skip_white_space(lowered, equals + 1);
    // Only quoted values are read; an unquoted one ends the search with none instead of trying
    // later matches.
    if (quote_at >= lowered.size()) return std::nullopt;
    char quote = lowered[quote_at];
    if (quote != '"' && quote != '\'') return std::nullopt;
    std::size_t close = lowered.find(quote, quote_at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Offsets found in the lowered copy cut the original tag, so the value keeps its case.
    return std::string(tag.substr(quote_at + 1, close - quote_at - 1));
  }
}

PageHead parse_head(std::string_view text) {
  PageHead head;
  const std::string lowered = lower_ascii(text);
  const std::string_view low(lowered);

  for (std::size_t at = 0;;) {
    std::size_t open = low.find("<meta", at);
    if (open == std::string_view::npos) break;
    std::size_t close = low.find('>', open);
    std::size_t end = close == std::string_view::npos ? low.size() : close;
    std::string_view tag = text.substr(open, end - open);
    std::string_view tag_low = low.substr(open, end - open);
    auto key = attribute_value(tag, tag_low, "property");
    if (!key) key = attribute_value(tag, tag_low, "name");
    auto content = attribute_value(tag, tag_low, "content");
    // Keys are lower-cased and values decoded here, so `meta_value` compares keys exactly; a tag
    // with only one of the two is dropped.
    if (key && content) head.metas.push_back({lower_ascii(*key), decode_entities(*content)});
    at = end;
  }

  // Only the first "<title" is tried; if it has no ">" or no closing tag, no title is set and no
  // later one is looked for.
  std::size_t title = low.find("<title");
  if (title == std::string_view::npos) return head;
  std::size_t open_end = low.find('>', title);
  if (open_end == std::string_view::npos) return head;
  std::size_t closing = low.find("</title", open_end + 1);
  if (closing == std::string_view::npos) return head;
  std::string decoded = decode_entities(trim_white_space(text.substr(open_end + 1, closing - open_end - 1)));
  if (!decoded.empty()) head.title = std::move(decoded);
  return head;
}

std::optional<std::string> meta_value(const PageHead& head, std::string_view key) {
  for (const MetaEntry& entry : head.metas) {
    if (entry.key != key) continue;
    // Blank values are skipped, so a later entry with the same key can supply the value.
    std::string_view trimmed = trim_white_space(entry.value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace workers::link_preview
