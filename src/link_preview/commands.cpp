#include "link_preview/commands.h"

#include "link_preview/link_preview.h"

#ifdef WORKERS_PREVIEW_TEST_HOSTS
#include <cstdlib>
#include <set>
#endif

namespace workers::link_preview {

using commands::Args;
using commands::Runs;

LinkPreviewArgs LinkPreviewArgs::read(const Args& a) { return {a.text("url")}; }

namespace {

PreviewOptions preview_options() {
  PreviewOptions options;
#ifdef WORKERS_PREVIEW_TEST_HOSTS
  // Test builds only: end-to-end checks name loopback pages by hosts listed here
  // (comma-separated); each resolves to 127.0.0.1 and may be contacted. Every other host
  // meets the real resolver and the real guard.
  if (const char* listed = std::getenv("WORKERS_TEST_PREVIEW_HOSTS")) {
    std::set<std::string> hosts;
    std::string text(listed);
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t comma = std::min(text.find(',', start), text.size());
      if (comma > start) hosts.insert(text.substr(start, comma - start));
      start = comma + 1;
    }
    const IpAddress loopback = *parse_ip("127.0.0.1");
    options.resolve = [hosts, loopback](const std::string& host, uint16_t port) -> Result<std::vector<IpAddress>> {
      if (hosts.count(host)) return std::vector<IpAddress>{loopback};
      return system_resolve(host, port);
    };
    options.allow = [hosts](const std::string& host, const IpAddress& address) {
      return hosts.count(host) > 0 || is_public_address(address);
    };
  }
#endif
  return options;
}

}  // namespace

commands::Table commands() {
  return {
      // The lookups block: the worker pool grows, so a slow one holds up no other command.
      commands::command<LinkPreviewArgs>("link_preview", Runs::Async,
                                         [](shell::Shell&, LinkPreviewArgs args) -> Result<nlohmann::ordered_json> {
                                           auto preview = link_preview(args.url, preview_options());
                                           if (!preview) return std::move(preview).take_error();
                                           return link_preview_json(*preview);
                                         }),
  };
}

}  // namespace workers::link_preview
