#include "crash_report/crash_handlers.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include <execinfo.h>
#include <ucontext.h>

#include "crash_report/stacktrace.h"

namespace workers::crash_report {
namespace {

std::atomic<bool> g_crash_claimed{false};
std::atomic<const PreparedCrash*> g_prepared{nullptr};

std::mutex g_install_mutex;
bool g_installed = false;
std::function<void(const ExceptionInfo&)>* g_on_terminate = nullptr;
std::function<void()>* g_on_modules_changed = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];

// Room for the handler when the crash is a stack overflow.
alignas(16) char g_alt_stack[64 * 1024];

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
}

uintptr_t interrupted_pc(void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Only one crash is ever written (claimed first), so these need no guard.
uintptr_t g_frames[128];
char g_frames_json[128 * 48];

// The frames from the instruction that failed outwards; the handler's own frames, above
// it on the stack, are left out when the failing instruction is found among them.
std::size_t crashed_frames_json(void* context) {
  void* raw[128];
  int count = ::backtrace(raw, 128);
  uintptr_t pc = interrupted_pc(context);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (pc != 0 && reinterpret_cast<uintptr_t>(raw[i]) == pc) {
      first = i;
      break;
    }
  }
  std::size_t used = 0;
  for (int i = first; i < count; ++i) g_frames[used++] = reinterpret_cast<uintptr_t>(raw[i]);
  return write_frames_json(g_frames, used, g_frames_json, sizeof g_frames_json);
}

// Async-signal-safe calls only from here on (the unwinder was loaded ahead of time).
void write_signal_report(int signal, void* context) {
  // Ordered after the claim (see publish_prepared_crash).
  const PreparedCrash* prepared = g_prepared.load(std::memory_order_seq_cst);
  if (!prepared) return;
  const SignalReport* report = nullptr;
  for (const auto& candidate : prepared->reports) {
    if (candidate.signal == signal) report = &candidate;
  }
  if (!report) return;

  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char stamp[kTimestampSize];
  size_t stamp_size = format_timestamp(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000), stamp);

  std::size_t frames_size = crashed_frames_json(context);
  const char* frames = frames_size > 0 ? g_frames_json : "[]";
  if (frames_size == 0) frames_size = 2;

  int fd = ::open(prepared->temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (size_t i = 0; i < report->pieces.size(); ++i) {
    if (i > 0) {
      if (report->fills[i - 1] == Fill::Time) {
        write_all(fd, stamp, stamp_size);
      } else {
        write_all(fd, frames, frames_size);
      }
    }
    write_all(fd, report->pieces[i].data(), report->pieces[i].size());
  }
  ::fsync(fd);
  ::close(fd);
  ::rename(prepared->temp_path.c_str(), prepared->final_path.c_str());
}

void on_fatal_signal(int signal, siginfo_t*, void* context) {
  int saved_errno = errno;
  if (!g_crash_claimed.exchange(true)) write_signal_report(signal, context);
  // Hand the signal on to whoever handled it before us (usually the default action, which
  // ends the process the way it would have ended without us). The signal stays blocked
  // until this handler returns, then it is delivered again.
  ::sigaction(signal, &g_previous_actions[signal], nullptr);
  ::raise(signal);
  errno = saved_errno;
}

void on_terminate() {
  std::function<void(const ExceptionInfo&)>* callback = nullptr;
  {
    std::lock_guard lock(g_install_mutex);
    callback = g_on_terminate;
  }
  if (callback && *callback) {
    try {
      (*callback)(describe_current_exception());
    } catch (...) {
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = (status == 0 && readable) ? readable : name;
  std::free(readable);
  return text;
}

}  // namespace

const std::vector<FatalSignal>& fatal_signals() {
  static const std::vector<FatalSignal> signals = {
      {SIGSEGV, "SIGSEGV", "Segmentation fault"},      {SIGABRT, "SIGABRT", "Aborted"},
      {SIGBUS, "SIGBUS", "Bus error"},                 {SIGFPE, "SIGFPE", "Floating-point exception"},
      {SIGILL, "SIGILL", "Illegal instruction"},
  };
  return signals;
}

void split_at_placeholders(const std::string& text, SignalReport& report) {
  const std::string time = kTimePlaceholder;
  const std::string frames = std::string("\"") + kFramesPlaceholder + "\"";
  std::size_t from = 0;
  for (;;) {
    std::size_t at_time = text.find(time, from);
    std::size_t at_frames = text.find(frames, from);
    std::size_t at = std::min(at_time, at_frames);
    if (at == std::string::npos) break;
    bool is_time = at == at_time;
    report.pieces.push_back(text.substr(from, at - from));
    report.fills.push_back(is_time ? Fill::Time : Fill::Frames);
    from = at + (is_time ? time.size() : frames.size());
  }
  report.pieces.push_back(text.substr(from));
}

void publish_prepared_crash(std::unique_ptr<PreparedCrash> prepared) {
  static std::mutex publishing;
  std::lock_guard lock(publishing);
  const PreparedCrash* old = g_prepared.exchange(prepared.release(), std::memory_order_seq_cst);
  // A signal handler claims the crash before it reads the record. Unclaimed by now, any
  // handler still to come reads the new record, and none can be reading the old one; once
  // claimed, the old record may be in use and is kept for good.
  if (old && !g_crash_claimed.load(std::memory_order_seq_cst)) delete old;
}

void install_crash_handlers(std::function<void(const ExceptionInfo&)> on_terminate_callback,
                            std::function<void()> on_modules_changed) {
  std::lock_guard lock(g_install_mutex);
  // The old callbacks are leaked: a terminate or a load on another thread may be calling them.
  g_on_terminate = new std::function<void(const ExceptionInfo&)>(std::move(on_terminate_callback));
  g_on_modules_changed = new std::function<void()>(std::move(on_modules_changed));
  if (g_installed) return;
  g_installed = true;
  prepare_stack_capture();

  stack_t current {};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t alt {};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&alt, nullptr);
  }
  for (const auto& fatal : fatal_signals()) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(fatal.signal, &action, &g_previous_actions[fatal.signal]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

void modules_changed() {
  // A library loaded while the reports are rendered (by a library's own constructor, say)
  // is seen by the next refresh rather than re-entering this one.
  thread_local bool refreshing = false;
  if (refreshing) return;
  std::function<void()>* callback = nullptr;
  {
    std::lock_guard lock(g_install_mutex);
    callback = g_on_modules_changed;
  }
  if (!callback || !*callback) return;
  refreshing = true;
  try {
    (*callback)();
  } catch (...) {
  }
  refreshing = false;
}

bool claim_crash() { return !g_crash_claimed.exchange(true); }

ExceptionInfo describe_current_exception() {
  ExceptionInfo info{"std::terminate", "terminate called without an active exception", "terminate"};
  std::exception_ptr current = std::current_exception();
  if (!current) return info;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) info.type = demangle(type->name());
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    info.value = e.what();
  } catch (...) {
    info.value = "unknown exception";
  }
  return info;
}

}  // namespace workers::crash_report

// Every dlopen of the process comes here first (the program exports this definition, so
// it takes precedence over the C library's for every library), so the prepared crash
// reports learn of each module a plug-in system or a graphics driver loads as soon as the
// load is done; the signal handler itself never walks the module list.
extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  if (!next) return nullptr;
  void* handle = next(file, mode);
  if (handle) {
    int saved_errno = errno;
    workers::crash_report::modules_changed();
    errno = saved_errno;
  }
  return handle;
}
