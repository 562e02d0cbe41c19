// One command of a module's table, and the helpers a module declares its commands with.
// Each command's inputs are one small struct with `static X read(const Args&)`; the body
// receives the struct, so a body that is not built yet and the real one share it.
#pragma once

#include <concepts>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::commands {

using shell::Json;

// Sync: inside the request, on the main thread. Async: as a task on the worker pool.
enum class Runs { Sync, Async };

// Reads the call's inputs (throwing ArgumentError), runs, and answers a value (throwing
// CommandError); the dispatcher turns either into the call's one answer. A body that took
// the call's reply to answer later leaves it used, and what it returns is not sent.
using Body = std::function<Json(shell::Shell&, shell::Invocation&)>;

struct Command {
  std::string name;
  Runs runs;
  Body body;
  // Whether the body reads the request's headers: only such calls get them all.
  bool reads_headers = false;
};

// A module's commands.
using Table = std::vector<Command>;

// A failing body: its text is the call's rejection.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
T value_or_reject(Result<T> result) {
  if (!result.ok()) throw CommandError(result.error());
  return std::move(result).value();
}

inline void value_or_reject(Status status) {
  if (!status.ok()) throw CommandError(status.error());
}

// The inputs of a command that reads nothing from the call; a body sent along is ignored.
struct NoArgs {
  static NoArgs read(const Args&) { return {}; }
};

template <class A>
concept ArgumentStruct = requires(const Args& args) {
  { A::read(args) } -> std::same_as<A>;
};

namespace detail {

template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

// A body takes (Shell&, const Invocation&, A) when it needs the call itself, else (Shell&, A).
template <class A, class F>
decltype(auto) run(const F& body, shell::Shell& app, const shell::Invocation& inv, A&& args) {
  if constexpr (std::is_invocable_v<const F&, shell::Shell&, const shell::Invocation&, A&&>) {
    return body(app, inv, std::move(args));
  } else {
    static_assert(std::is_invocable_v<const F&, shell::Shell&, A&&>,
                  "a command body takes (Shell&, const Invocation&, Args) or (Shell&, Args)");
    return body(app, std::move(args));
  }
}

// What the body gives becomes the answer: nothing is null, a failed Status or Result rejects.
template <class A, class F>
Json answer(const F& body, shell::Shell& app, const shell::Invocation& inv, A&& args) {
  using R = std::remove_cvref_t<decltype(run(body, app, inv, std::move(args)))>;
  if constexpr (std::is_void_v<R>) {
    run(body, app, inv, std::move(args));
    return nullptr;
  } else if constexpr (std::is_same_v<R, Status>) {
    value_or_reject(run(body, app, inv, std::move(args)));
    return nullptr;
  } else if constexpr (is_result<R>) {
    return Json(value_or_reject(run(body, app, inv, std::move(args))));
  } else {
    return Json(run(body, app, inv, std::move(args)));
  }
}

}  // namespace detail

// A command whose inputs are `A`: they are read first, and the first that cannot be read
// rejects the call before the body runs.
// Inputs that read the request's headers say so with `static constexpr bool kReadsHeaders = true`.
template <class A>
constexpr bool reads_headers() {
  if constexpr (requires { A::kReadsHeaders; }) {
    return A::kReadsHeaders;
  } else {
    return false;
  }
}

template <ArgumentStruct A, class F>
Command command(std::string name, Runs runs, F body) {
  return {std::move(name), runs,
          [body = std::move(body)](shell::Shell& app, shell::Invocation& inv) -> Json {
            return detail::answer(body, app, inv, A::read(Args(inv)));
          },
          reads_headers<A>()};
}

// A command that answers when its work is done rather than when its body returns: the body,
// `(Shell&, A, shell::Reply)`, starts the work and hands the reply to whatever finishes it,
// so work that waits (for a lock, for another program) holds no thread meanwhile. The body
// runs as a task on the worker pool, or with Runs::Sync inside the request on the main
// thread. Inputs that cannot be read reject the call before the body runs.
template <ArgumentStruct A, class F>
Command answered_later(std::string name, F body, Runs runs = Runs::Async) {
  return {std::move(name), runs,
          [body = std::move(body)](shell::Shell& app, shell::Invocation& inv) -> Json {
            A args = A::read(Args(inv));
            body(app, std::move(args), std::move(inv.reply));
            return nullptr;
          },
          reads_headers<A>()};
}

// For work that ends in a Status: the reply it answers with, null once done, else the error text.
inline UniqueFunction<void(Status)> answer_with(shell::Reply reply) {
  return [reply = std::move(reply)](Status status) mutable {
    if (status.ok()) {
      reply.resolve(nullptr);
    } else {
      reply.reject(status.error());
    }
  };
}

}  // namespace workers::commands
