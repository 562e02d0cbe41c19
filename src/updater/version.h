// Release versions as the update feed writes them: "5.9.157", "v5.10.0", "6.0.0-beta.2".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workers::updater {

struct Version {
  std::vector<unsigned long long> core;  // at least one part
  std::vector<std::string> pre;          // pre-release identifiers; empty for a release
};

// Reads a version; none when the text is not one (a letter in a part, an empty part).
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive. Missing core parts count 0; a pre-release sorts before its release.
int compare(const Version& a, const Version& b);

}  // namespace workers::updater
