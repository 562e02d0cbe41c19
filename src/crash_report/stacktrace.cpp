/*
 * Gathers what a crash report needs to symbolicate frames. loaded_modules walks the loader's
 * module list with dl_iterate_phdr, measuring each module's loaded extent from its PT_LOAD
 * segments and taking its GNU build id from PT_NOTE segments, and debug_meta_json turns that list
 * into the event's image entries. capture_stack and stacktrace_json record and serialize return
 * addresses, while write_frames_json and hex_digits produce the same frames text into a caller's
 * buffer using only copying and arithmetic. loader_generation lets a caller tell whether a module
 * list it holds is stale.
 */
#include "crash_report/stacktrace.h"

#include "crash_report/envelope.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace workers::crash_report {
namespace {

// Indexed by one nibble, 0 to 15.
constexpr char kHexDigits[] = "0123456789abcdef";

// The digits of `value` in hexadecimal, no leading zeros, into `out` (16 bytes at least);
// answers how many. Plain arithmetic only, so a signal handler may call it.
std::size_t hex_digits(uint64_t value, char* out) {
  // A 64-bit value has at most 16 hex digits, so 16 slots always suffice; the do-while emits one
  // digit even for zero, giving "0".
  char reversed[16];
  std::size_t count = 0;
  do {
    reversed[count++] = kHexDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  // Digits are produced least significant first: 0x1a2 fills `reversed` with "2a1", and this loop
  // copies it back as "1a2".
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

std::string address_text(uint64_t value) {
  char digits[16];
  return "0x" + std::string(digits, hex_digits(value, digits));
}

// Note name and descriptor fields are padded to 4-byte boundaries, so 5 becomes 8 and 4 stays 4.
std::size_t note_align(std::size_t value) { return (value + 3) & ~std::size_t{3}; }

std::string build_id_of(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // dlpi_addr is the module's load bias, so adding the segment's p_vaddr gives where its notes
    // sit in memory.
    const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr);
    std::size_t left = segment.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) header;
      // The header is copied out rather than cast, so it can be read from any address.
      std::memcpy(&header, at, sizeof header);
      std::size_t name_size = note_align(header.n_namesz);
      std::size_t desc_size = note_align(header.n_descsz);
      std::size_t whole = sizeof header + name_size + desc_size;
      // A note claiming more bytes than the segment has left ends the scan of this segment instead
      // of reading past it.
      if (whole > left) break;
      const auto* name = at + sizeof header;
      // The build id note has the name "GNU" plus its NUL, 4 bytes. Its descriptor follows the
      // padded name and is n_descsz bytes long, unpadded.
      if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        return hex_text(name + name_size, header.n_descsz);
      }
      at += whole;
      left -= whole;
    }
  }
  // Empty when no note segment holds a build id.
  return {};
}

std::string program_path() {
  char buffer[4096];
  // One byte is held back from readlink, which writes no terminator; the string is built from the
  // returned length instead, and any failure gives an empty path.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

int collect_module(dl_phdr_info* info, std::size_t, void* data) {
  auto& modules = *static_cast<std::vector<LoadedModule>*>(data);
  // low and high span the virtual addresses of every PT_LOAD segment; with no such segment low
  // stays UINT64_MAX and the module is skipped.
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, segment.p_vaddr);
    high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
  }
  if (low == UINT64_MAX) return 0;
  // Only the first unnamed entry, seen while the list is still empty, gets the executable's path;
  // a later unnamed entry keeps an empty path.
  LoadedModule module;
  // The program itself is reported with an empty name by the loader.
  module.path = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : (modules.empty() ? program_path() : "");
  // For a module whose lowest segment starts at p_vaddr 0, base is just the bias; size runs to the
  // end of the highest segment.
  module.base = info->dlpi_addr + low;
  module.size = high - low;
  module.build_id = build_id_of(info);
  modules.push_back(std::move(module));
  return 0;
}

}  // namespace

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  ::dl_iterate_phdr(collect_module, &modules);
  return modules;
}

uint64_t loader_generation() {
  uint64_t generation = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) -> int {
        // The size check confirms the loader's structure reaches dlpi_subs; if it does not, the
        // generation stays 0.
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
          *static_cast<uint64_t*>(data) = info->dlpi_adds + info->dlpi_subs;
        return 1;  // every entry carries the same counts
      },
      &generation);
  return generation;
}

std::string debug_id_from_build_id(const std::string& build_id) {
  uint8_t bytes[16] = {};
  // Two hex characters make each byte, for at most 16 bytes. A shorter id leaves the rest zero, an
  // odd trailing character is ignored, and non-hex characters count as 0.
  for (std::size_t i = 0; i < 16 && 2 * i + 1 < build_id.size(); ++i) {
    auto nibble = [](char c) -> uint8_t {
      if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
      return 0;
    };
    bytes[i] = static_cast<uint8_t>(nibble(build_id[2 * i]) << 4 | nibble(build_id[2 * i + 1]));
  }
  // Byte-swaps the first three GUID fields (4, 2 and 2 bytes): 01 02 03 04 05 06 07 08 becomes 04
  // 03 02 01 06 05 08 07, and the last 8 bytes keep their order.
  std::reverse(bytes, bytes + 4);
  std::reverse(bytes + 4, bytes + 6);
  std::reverse(bytes + 6, bytes + 8);
  return guid_text(bytes);
}

nlohmann::json debug_meta_json(const std::vector<LoadedModule>& modules) {
  nlohmann::json images = nlohmann::json::array();
  for (const auto& module : modules) {
    nlohmann::json image = {{"type", "elf"},
                            {"code_file", module.path},
                            {"image_addr", address_text(module.base)},
                            {"image_size", module.size}};
    // code_id and debug_id appear only for modules that have a build id.
    if (!module.build_id.empty()) {
      image["code_id"] = module.build_id;
      image["debug_id"] = debug_id_from_build_id(module.build_id);
    }
    images.push_back(std::move(image));
  }
  if (images.empty()) return nlohmann::json::object();
  return {{"images", images}};
}

std::vector<uintptr_t> capture_stack(std::size_t skip) {
  void* frames[128];
  // At most 128 frames are kept, so a deeper stack loses its outermost ones.
  int count = ::backtrace(frames, 128);
  std::vector<uintptr_t> addresses;
  // One more than asked: this function's own frame.
  for (int i = static_cast<int>(skip) + 1; i < count; ++i) addresses.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  return addresses;
}

nlohmann::json stacktrace_json(const std::vector<uintptr_t>& innermost_first) {
  nlohmann::json frames = nlohmann::json::array();
  // Walking in reverse puts the outermost frame first.
  for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
    frames.push_back({{"instruction_addr", address_text(*it)}});
  }
  return {{"frames", frames}};
}

std::size_t write_frames_json(const uintptr_t* innermost_first, std::size_t count, char* out, std::size_t capacity) {
  static constexpr char kOpen[] = "{\"instruction_addr\":\"0x";
  static constexpr char kClose[] = "\"}";
  std::size_t length = 0;
  auto put = [&](const char* text, std::size_t size) {
    // Each piece must fit whole. On overflow put reports false and the caller returns 0, though
    // whatever was already copied stays in `out`.
    if (length + size > capacity) return false;
    std::memcpy(out + length, text, size);
    length += size;
    return true;
  };
  if (!put("[", 1)) return 0;
  for (std::size_t n = 0; n < count; ++n) {
    char digits[16];
    // Indexing from the end writes the outermost frame first, as stacktrace_json does; two frames
    // give [{"instruction_addr":"0x…"},{"instruction_addr":"0x…"}].
    std::size_t used = hex_digits(innermost_first[count - 1 - n], digits);
    if ((n > 0 && !put(",", 1)) || !put(kOpen, sizeof kOpen - 1) || !put(digits, used) ||
        !put(kClose, sizeof kClose - 1)) {
      return 0;
    }
  }
  if (!put("]", 1)) return 0;
  return length;
}

void prepare_stack_capture() {
  // Asking for two frames is enough to make backtrace load its unwinder; the addresses themselves
  // are discarded.
  void* frames[2];
  (void)::backtrace(frames, 2);
}

}  // namespace workers::crash_report
