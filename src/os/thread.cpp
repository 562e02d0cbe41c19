/*
 * Runs a callable on a new POSIX thread with a caller-chosen stack size and blocks until it
 * returns. A ThreadStart carries the name and body to thread_main, which names the thread and
 * calls the body.
 */
#include "os/thread.h"

#include <pthread.h>

#include <cstring>

namespace workers::os {

namespace {
struct ThreadStart {
  std::string name;
  UniqueFunction<void()> body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Thread names are limited to 15 bytes.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes, UniqueFunction<void()> body) {
  // Stays on this frame; its pointer outlives the thread because pthread_join below waits before
  // this function returns.
  ThreadStart start{name, std::move(body)};
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return fail(std::strerror(err));
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace workers::os
