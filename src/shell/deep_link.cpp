/*
 * Holds the deep-link facility. On build it picks the start-up links out of the process arguments,
 * get_current answers them, and links handed over later reach every registered handler. Start-up
 * links and handlers are guarded by mutex_.
 */
#include "shell/deep_link.h"

#include "shell/link_args.h"
#include "shell/namespaces.h"

namespace workers::shell {

namespace {
constexpr const char* kNoDeepLinks = "the deep-link facility is not initialised";
}  // namespace

std::vector<std::string> deep_links_in(const std::vector<std::string>& argv, const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  for (const auto& arg : argv) {
    if (auto link = launch_link(arg, schemes)) urls.push_back(std::move(*link));
  }
  return urls;
}

DeepLinks::DeepLinks(Shell& shell) : Facility(shell) {
  shell.add_namespace("deep-link", {
      {"get_current", [this](Shell&, const NamespaceCall&) -> Result<Json> {
         auto urls = startup_urls();
         // No start-up links answers null, not an empty array.
         return urls.empty() ? Json(nullptr) : Json(urls);
       }},
  });
}

Status DeepLinks::on_build() {
  // Without the plugin, building succeeds and no start-up links are recorded.
  if (!shell().has_plugin(Plugin::DeepLink)) return {};
  auto urls = deep_links_in(process_arguments(), shell().context().deep_link_schemes);
  std::lock_guard lock(mutex_);
  startup_urls_ = std::move(urls);
  return {};
}

Status DeepLinks::register_scheme(const std::string& scheme) {
  if (!shell().has_plugin(Plugin::DeepLink)) return fail(kNoDeepLinks);
  return on_main([&] { return register_scheme_impl(scheme); });
}

std::vector<std::string> DeepLinks::startup_urls() const {
  std::lock_guard lock(mutex_);
  return startup_urls_;
}

void DeepLinks::on_new_urls(UrlsHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void DeepLinks::fire_new_urls(const std::vector<std::string>& urls) {
  std::vector<UrlsHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    // Handlers run on a copy outside the lock, so one may call on_new_urls without deadlock; a
    // handler added meanwhile misses this batch.
    handlers = handlers_;
  }
  for (auto& h : handlers) h(shell(), urls);
}

}  // namespace workers::shell
