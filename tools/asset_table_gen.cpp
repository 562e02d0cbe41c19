#include "asset_table_gen.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/siphash.h"

namespace workers::tools {

namespace fs = std::filesystem;

// ---- Reading dist ---------------------------------------------------------------------------------

std::vector<AssetFile> read_assets(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("not a folder: " + dir.string());
  std::vector<AssetFile> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path relative = it->path().lexically_relative(dir);
    std::string key;
    for (const auto& segment : relative) key += "/" + segment.string();
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + it->path().string());
    AssetFile file{std::move(key), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    if (in.bad()) throw std::runtime_error("cannot read " + it->path().string());
    files.push_back(std::move(file));
  }
  if (ec) throw std::runtime_error("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
  return files;
}

// ---- Compression and hashes ---------------------------------------------------------------------

std::vector<uint8_t> brotli_compress(std::span<const uint8_t> bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;
  std::vector<uint8_t> out(capacity);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash_source(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  std::string base64(4 * ((digest_size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, int(digest_size));
  return "'sha256-" + base64 + "'";
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() < at + prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view s, std::size_t from, std::string_view needle) {
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (starts_with_nocase(s, i, needle)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      const auto end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (!starts_with_nocase(html, i, "<script") ||
        (i + 7 < html.size() && !is_space(html[i + 7]) && html[i + 7] != '>' && html[i + 7] != '/')) {
      ++i;
      continue;
    }
    // Read the start tag's attributes, minding quoted values.
    std::size_t j = i + 7;
    bool has_src = false;
    while (j < html.size() && html[j] != '>') {
      if (is_space(html[j]) || html[j] == '/') {
        ++j;
        continue;
      }
      const std::size_t name_start = j;
      while (j < html.size() && !is_space(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/') ++j;
      std::string name(html.substr(name_start, j - name_start));
      std::transform(name.begin(), name.end(), name.begin(), lower);
      if (name == "src") has_src = true;
      while (j < html.size() && is_space(html[j])) ++j;
      if (j < html.size() && html[j] == '=') {
        ++j;
        while (j < html.size() && is_space(html[j])) ++j;
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          const auto close = html.find(html[j], j + 1);
          j = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (j < html.size() && !is_space(html[j]) && html[j] != '>') ++j;
        }
      }
    }
    if (j >= html.size()) break;
    const std::size_t body_start = j + 1;
    const std::size_t body_end = find_nocase(html, body_start, "</script");
    if (body_end == std::string_view::npos) break;
    if (!has_src) scripts.emplace_back(html.substr(body_start, body_end - body_start));
    i = body_end + 8;
  }
  return scripts;
}

// ---- Perfect hashing -----------------------------------------------------------------------------

namespace {

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt with one hash key; answers false when some bucket finds no displacement.
bool try_layout(const std::vector<std::string>& keys, uint64_t hash_key, PerfectHashLayout& layout) {
  const uint32_t n = uint32_t(keys.size());
  const uint32_t bucket_count = (n + 4) / 5;
  std::vector<config::PhfHashParts> parts(n);
  std::vector<std::vector<uint32_t>> buckets(bucket_count);
  for (uint32_t i = 0; i < n; ++i) {
    parts[i] = config::phf_split(config::phf_hash(keys[i], hash_key));
    buckets[parts[i].g % bucket_count].push_back(i);
  }
  // The fullest buckets first, while most slots are still free.
  std::vector<uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr uint32_t kFree = UINT32_MAX;
  layout.hash_key = hash_key;
  layout.displacements.assign(bucket_count, {});
  layout.slots.assign(n, kFree);
  std::vector<uint32_t> try_mark(n, 0);  // slot -> generation that tentatively took it
  uint32_t generation = 0;
  std::vector<uint32_t> tentative;
  for (uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        tentative.clear();
        bool fits = true;
        for (uint32_t key : members) {
          const uint32_t slot = config::phf_slot(parts[key], d1, d2, n);
          if (layout.slots[slot] != kFree || try_mark[slot] == generation) {
            fits = false;
            break;
          }
          try_mark[slot] = generation;
          tentative.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < members.size(); ++k) layout.slots[tentative[k]] = members[k];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

PerfectHashLayout build_perfect_hash(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
    throw std::runtime_error("duplicate keys for the perfect-hash map");
  PerfectHashLayout layout;
  if (keys.empty()) return layout;
  // A fixed seed keeps the generated table the same from one build to the next.
  uint64_t seed = 0x5eed'a55e'7ab1e000ULL;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (try_layout(keys, splitmix64(seed), layout)) return layout;
  }
  throw std::runtime_error("no perfect-hash layout found");
}

// ---- The table ------------------------------------------------------------------------------------

AssetTableData build_asset_table(std::vector<AssetFile> files) {
  AssetTableData data;
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const PerfectHashLayout assets = build_perfect_hash(keys);
  data.asset_hash_key = assets.hash_key;
  data.asset_displacements = assets.displacements;

  // Compression dominates the build step: spread it over every core.
  std::vector<std::vector<uint8_t>> streams(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::string> errors(files.size());
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        try {
          streams[i] = brotli_compress(files[i].bytes);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!errors[i].empty()) throw std::runtime_error(files[i].key + ": " + errors[i]);
  }

  for (uint32_t slot : assets.slots) {
    data.keys.push_back(files[slot].key);
    data.streams.push_back(std::move(streams[slot]));
  }

  std::vector<std::string> html_keys;
  std::map<std::string, std::vector<std::string>> html;
  for (const auto& f : files) {
    if (f.key.ends_with(".js")) data.script_hashes.push_back(csp_hash_source(f.bytes));
    if (f.key.ends_with(".html")) {
      auto& hashes = html[f.key];
      const std::string_view text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
      for (const auto& script : inline_scripts(text)) {
        hashes.push_back(csp_hash_source({reinterpret_cast<const uint8_t*>(script.data()), script.size()}));
      }
      html_keys.push_back(f.key);
    }
  }
  std::sort(data.script_hashes.begin(), data.script_hashes.end());

  const PerfectHashLayout html_layout = build_perfect_hash(html_keys);
  data.html_hash_key = html_layout.hash_key;
  data.html_displacements = html_layout.displacements;
  for (uint32_t slot : html_layout.slots) {
    data.html_keys.push_back(html_keys[slot]);
    data.html_hashes.push_back(html[html_keys[slot]]);
  }
  return data;
}

// ---- Output ---------------------------------------------------------------------------------------

namespace {

std::string cxx_string(std::string_view s) {
  static const char* kOctal = "01234567";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      // Three octal digits always end the escape, whatever follows.
      out += '\\';
      out += kOctal[(c >> 6) & 7];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
    }
  }
  return out + "\"";
}

std::string displacements_source(std::string_view name, const std::vector<PhfDisplacement>& ds) {
  if (ds.empty()) return "constexpr std::span<const Displacement> " + std::string(name) + "{};\n";
  std::ostringstream out;
  out << "constexpr Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < ds.size(); ++i) out << (i % 8 ? " " : "\n    ") << "{" << ds[i].d1 << ", " << ds[i].d2 << "},";
  out << "\n};\n";
  return out.str();
}

void write_if_changed(const fs::path& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (old == content) return;
    }
  }
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

void write_asset_table(const AssetTableData& data, const fs::path& out_dir, std::string_view function) {
  if (function.empty() || !(std::isalpha(static_cast<unsigned char>(function[0])) || function[0] == '_') ||
      !std::all_of(function.begin(), function.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    throw std::runtime_error("not a C++ name: " + std::string(function));
  fs::create_directories(out_dir);
  const std::string blob_symbol = "workers_asset_blob_" + std::string(function);

  std::string blob;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& stream : data.streams) {
    ranges.emplace_back(blob.size(), stream.size());
    blob.append(reinterpret_cast<const char*>(stream.data()), stream.size());
  }
  const fs::path blob_path = fs::absolute(out_dir / "asset_blob.bin");
  write_if_changed(blob_path, blob);

  std::string incbin_path;
  for (char c : blob_path.string()) {
    if (c == '"' || c == '\\') incbin_path += '\\';
    incbin_path += c;
  }
  std::ostringstream s;
  s << "/* Generated by generate_asset_table: do not edit. */\n"
    << "  .section .rodata." << blob_symbol << ",\"a\",@progbits\n"
    << "  .balign 16\n"
    << "  .globl " << blob_symbol << "\n"
    << "  .type " << blob_symbol << ", @object\n"
    << blob_symbol << ":\n"
    << "  .incbin \"" << incbin_path << "\"\n"
    << blob_symbol << "_end:\n"
    << "  .size " << blob_symbol << ", " << blob_symbol << "_end - " << blob_symbol << "\n"
    << "  .balign 8\n"
    << "  .globl " << blob_symbol << "_size\n"
    << blob_symbol << "_size:\n"
    << "  .quad " << blob_symbol << "_end - " << blob_symbol << "\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out_dir / "asset_blob.S", s.str());

  std::ostringstream c;
  c << "// Generated by generate_asset_table: do not edit.\n"
    << "#include <cstdint>\n#include <span>\n\n#include \"config/asset_table.h\"\n\n"
    << "extern \"C\" const uint8_t " << blob_symbol << "[];\n"
    << "extern \"C\" const uint64_t " << blob_symbol << "_size;\n\n"
    << "namespace workers::config {\n\nnamespace {\n\n"
    << "using AssetEntry = PerfectHashMap<StoredRange>::Entry;\n"
    << "using HtmlEntry = PerfectHashMap<std::span<const CspHashEntry>>::Entry;\n\n";
  c << displacements_source("kAssetDisplacements", data.asset_displacements);
  if (data.keys.empty()) {
    c << "constexpr std::span<const AssetEntry> kAssetEntries{};\n";
  } else {
    c << "constexpr AssetEntry kAssetEntries[] = {\n";
    for (std::size_t i = 0; i < data.keys.size(); ++i)
      c << "    {" << cxx_string(data.keys[i]) << ", {" << ranges[i].first << "u, " << ranges[i].second << "u}},\n";
    c << "};\n";
  }
  if (data.script_hashes.empty()) {
    c << "constexpr std::span<const CspHashEntry> kScriptHashes{};\n";
  } else {
    c << "constexpr CspHashEntry kScriptHashes[] = {\n";
    for (const auto& h : data.script_hashes) c << "    {CspHashKind::Script, " << cxx_string(h) << "},\n";
    c << "};\n";
  }
  for (std::size_t i = 0; i < data.html_hashes.size(); ++i) {
    if (data.html_hashes[i].empty()) continue;
    c << "constexpr CspHashEntry kHtmlHashes" << i << "[] = {\n";
    for (const auto& h : data.html_hashes[i]) c << "    {CspHashKind::Script, " << cxx_string(h) << "},\n";
    c << "};\n";
  }
  c << displacements_source("kHtmlDisplacements", data.html_displacements);
  if (data.html_keys.empty()) {
    c << "constexpr std::span<const HtmlEntry> kHtmlEntries{};\n";
  } else {
    c << "constexpr HtmlEntry kHtmlEntries[] = {\n";
    for (std::size_t i = 0; i < data.html_keys.size(); ++i) {
      c << "    {" << cxx_string(data.html_keys[i]) << ", ";
      if (data.html_hashes[i].empty()) c << "{}";
      else c << "kHtmlHashes" << i;
      c << "},\n";
    }
    c << "};\n";
  }
  c << "\n}  // namespace\n\n"
    << "const EmbeddedAssetTable& " << function << "() {\n"
    << "  static const EmbeddedAssetTable table{\n"
    << "      {" << data.asset_hash_key << "ULL, kAssetDisplacements, kAssetEntries},\n"
    << "      kScriptHashes,\n"
    << "      {" << data.html_hash_key << "ULL, kHtmlDisplacements, kHtmlEntries},\n"
    << "      {" << blob_symbol << ", std::size_t(" << blob_symbol << "_size)},\n"
    << "  };\n"
    << "  return table;\n"
    << "}\n\n}  // namespace workers::config\n";
  write_if_changed(out_dir / "asset_table.cpp", c.str());
}

}  // namespace workers::tools
