/*
 * Parses and orders release versions. parse_version drops one leading 'v' or 'V' and any build
 * part after '+', splits the pre-release identifiers off at the first '-', and reads the core as
 * dot-separated decimal numbers; compare orders two parsed versions core first, then pre-release.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace workers::updater {

namespace {

// Keeps empty pieces: "1..2" gives "1", "", "2", and empty text gives one empty piece, which the
// callers then refuse.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Example: "v6.0.0-beta.2+x" gives core {6, 0, 0} and pre {"beta", "2"}; "" and "5." give none,
// since a piece is empty.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  for (auto part : split(core, '.')) {
    unsigned long long n = 0;
    if (!all_digits(part)) return std::nullopt;
    // A number too large for unsigned long long fails here and gives none.
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc()) return std::nullopt;
    v.core.push_back(n);
  }
  return v;
}

// Core parts compare as numbers, so "5.10" is newer than "5.9", and "5.9" equals "5.9.0".
int compare(const Version& a, const Version& b) {
  std::size_t n = std::max(a.core.size(), b.core.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = i < a.core.size() ? a.core[i] : 0, y = i < b.core.size() ? b.core[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Between digit identifiers, the longer one sorts after; equal lengths fall through to text
      // order, which then agrees with numeric order.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal shared identifiers, fewer sorts first: "1.0.0-beta" is before "1.0.0-beta.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace workers::updater
