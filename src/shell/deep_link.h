// Deep links: registering the program as the handler of its URL schemes, the links it was
// started with, and links handed over while it runs. Carries the "deep-link" namespace.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace workers::shell {

using UrlsHandler = std::function<void(Shell&, const std::vector<std::string>& urls)>;

// The launch links (launch_link) among the arguments, in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& argv, const std::vector<std::string>& schemes);

class DeepLinks : public Facility {
 public:
  Status register_scheme(const std::string& scheme);
  std::vector<std::string> startup_urls() const;
  void on_new_urls(UrlsHandler handler);

  // Picks the start-up links out of the process's arguments.
  Status on_build() override;

 protected:
  explicit DeepLinks(Shell& shell);
  virtual std::vector<std::string> process_arguments() = 0;
  virtual Status register_scheme_impl(const std::string& scheme) = 0;
  // Links the system handed over while the program runs.
  void fire_new_urls(const std::vector<std::string>& urls);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> startup_urls_;
  std::vector<UrlsHandler> handlers_;
};

inline DeepLinks& deep_links(Shell& shell) { return shell.facility<DeepLinks>(); }

}  // namespace workers::shell
