#include "os/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace workers::os {

namespace {
// glibc's own starting values for both thresholds.
constexpr int kThresholdBytes = 128 * 1024;
}  // namespace

void return_freed_memory_promptly() {
  // By default glibc raises both thresholds each time it frees a large block (up to 32 MiB):
  // blocks of that size then come from the heap and stay in the process once freed. A web
  // page's painting frees such blocks every frame; the launch screen's animation alone left
  // about 8 MiB in the web process for the rest of its life. Fixed thresholds give a large block,
  // and free space at the top of a heap, back at once.
  // The web process and the network process read these when they start; they inherit them
  // from here. A value already in the environment (the user's) is kept, and then governs this
  // process too, as glibc read it at start.
  if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
  if (!std::getenv("MALLOC_TRIM_THRESHOLD_")) mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
  const std::string text = std::to_string(kThresholdBytes);
  setenv("MALLOC_MMAP_THRESHOLD_", text.c_str(), 0);
  setenv("MALLOC_TRIM_THRESHOLD_", text.c_str(), 0);
}

}  // namespace workers::os
