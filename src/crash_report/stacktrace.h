// Stack traces a developer can act on: the failing thread's instruction addresses plus the
// modules loaded in the process with their build ids, so the service can symbolicate the
// frames against the debug files of that exact build. Symbol names are not resolved here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace workers::crash_report {

struct LoadedModule {
  std::string path;
  uint64_t base = 0;  // where the module's first segment is mapped
  uint64_t size = 0;  // up to the end of its last loaded segment
  std::string build_id;  // the GNU build id, hexadecimal; empty when the module has none
};

// Every module mapped into the process, the program itself first.
std::vector<LoadedModule> loaded_modules();

// How many times the loader has added or removed a module: it changes whenever the list
// above does.
uint64_t loader_generation();

// The service's debug id for a build id: its first 16 bytes (zero-padded) read as a GUID,
// whose first three fields are little-endian.
std::string debug_id_from_build_id(const std::string& build_id);

// {"images": [...]} for the event's "debug_meta"; empty object when there are no modules.
nlohmann::json debug_meta_json(const std::vector<LoadedModule>& modules);

// The calling thread's return addresses, innermost first, without the `skip` innermost.
std::vector<uintptr_t> capture_stack(std::size_t skip);

// {"frames": [...]} with the outermost frame first, as the protocol orders them.
nlohmann::json stacktrace_json(const std::vector<uintptr_t>& innermost_first);

// The same frames array written into `out` without allocating, for a signal handler.
// Answers the length written, or 0 when it would not fit.
std::size_t write_frames_json(const uintptr_t* innermost_first, std::size_t count, char* out, std::size_t capacity);

// Loads the unwinder ahead of time: its first use allocates, which a signal handler must not.
void prepare_stack_capture();

}  // namespace workers::crash_report
