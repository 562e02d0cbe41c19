/*
 * Reads the embedded asset table. A lookup finds a key through the perfect-hash map, slices its
 * stored bytes out of the blob, and decompresses them with a streaming Brotli decoder that accepts
 * exactly one complete stream per entry. iterate hands out the slices still compressed. csp_hashes
 * joins the shared script hashes with the hashes of one document.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace workers::config {

namespace {
// Size of both the input chunk handed to the decoder and the stack buffer it writes into, so each
// loop pass moves at most this much in each direction.
constexpr std::size_t kWindow = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

// A new input chunk is taken only once the decoder has used up the previous one. For a 10000-byte
// stream the chunks are 4096, 4096 and 1808 bytes.
std::optional<std::vector<uint8_t>> decode_brotli(std::span<const uint8_t> stream, std::string* error) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(stream.size());
  uint8_t window[kWindow];
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const uint8_t* next_in = stream.data();
  for (;;) {
    if (avail_in == 0) {
      avail_in = std::min(kWindow, stream.size() - consumed);
      next_in = stream.data() + consumed;
      consumed += avail_in;
    }
    std::size_t avail_out = kWindow;
    uint8_t* next_out = window;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // kWindow - avail_out is what the decoder wrote on this call. It is appended whatever the
    // result, and NEEDS_MORE_OUTPUT loops back with an emptied window and the same remaining
    // input.
    out.insert(out.end(), window, window + (kWindow - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One stream per entry: bytes after its end mean the entry is not what was stored.
        if (avail_in != 0 || consumed != stream.size()) {
          if (error) *error = "trailing bytes after the stream";
          return std::nullopt;
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more, but every byte of the stream has already been handed over, so
        // the stream ended early.
        if (consumed == stream.size() && avail_in == 0) {
          if (error) *error = "truncated stream";
          return std::nullopt;
        }
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        if (error) *error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
        return std::nullopt;
    }
  }
}

std::optional<std::vector<uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  // A missing key answers none without logging. For a range outside the blob, stored() answers an
  // empty span, which then goes through the decoder like any other stream.
  const StoredRange* range = table_.assets.get(key);
  if (!range) return std::nullopt;
  std::string error;
  auto decoded = decode_brotli(table_.stored(*range), &error);
  if (!decoded) {
    // The caller falls back to the entry document, so this line is the only trace of a damaged table.
    std::fprintf(stderr, "[workers] embedded asset %.*s does not decode: %s\n", int(key.size()), key.data(),
                 error.c_str());
  }
  return decoded;
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> EmbeddedAssets::iterate() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> all;
  all.reserve(table_.assets.entries.size());
  // Entries come in slot order, not key order, and their bytes are neither checked nor decoded
  // here.
  for (const auto& entry : table_.assets.entries) all.emplace_back(entry.key, table_.stored(entry.value));
  return all;
}

std::vector<CspHashEntry> EmbeddedAssets::csp_hashes(std::string_view html_key) const {
  std::vector<CspHashEntry> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const auto* own = table_.html_hashes.get(html_key)) hashes.insert(hashes.end(), own->begin(), own->end());
  return hashes;
}

}  // namespace workers::config
