// Simulated deep links: registered schemes, and links the system hands over.
#pragma once

#include "shell/deep_link.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

class SimDeepLinks final : public DeepLinks {
 public:
  explicit SimDeepLinks(Shell& shell) : DeepLinks(shell) {}

  // The system hands over links while the program runs.
  void open(const std::vector<std::string>& urls) { fire_new_urls(urls); }
  std::vector<std::string> registered() const { return registered_; }

 protected:
  std::vector<std::string> process_arguments() override;
  Status register_scheme_impl(const std::string& scheme) override;

 private:
  std::vector<std::string> registered_;
};

inline SimDeepLinks& deep_links(SimShell& sim) { return static_cast<SimDeepLinks&>(shell::deep_links(sim)); }

}  // namespace workers::shell::sim
