/*
 * Parses the reporting address strictly, one component after another, and answers either a Dsn
 * (scheme, key, host, port, project number and a loopback flag) or the first failure found.
 * envelope_url rebuilds a posting address from those parts and leaves the key out.
 */
#include "crash_report/dsn.h"

#include <algorithm>
#include <cctype>

namespace workers::crash_report {
namespace {

// Answers false on empty text, so an empty key, host, port or project id fails whichever check
// uses it.
bool all_of(std::string_view text, bool (*pred)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_host_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}
bool is_ipv6_char(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }

// Lower-cases first, so LOCALHOST counts. IPv6 loopback is recognised only as written "[::1]", and
// a name like 127.example is not loopback, since every character must be a digit or a dot.
bool is_loopback_host(std::string_view host) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost" || lower == "[::1]") return true;
  // The whole 127.0.0.0/8 block is loopback.
  return lower.rfind("127.", 0) == 0 && std::all_of(lower.begin(), lower.end(), [](char c) {
           return is_digit(c) || c == '.';
         });
}

}  // namespace

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + "/api/" + project_id + "/envelope/";
}

Result<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail("missing scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return fail("unsupported scheme");
  std::string_view rest = text.substr(scheme_end + 3);
  // Checked on everything after the scheme, the key included, before any splitting.
  if (rest.find_first_of("?#") != std::string_view::npos) return fail("unexpected query or fragment");

  auto at = rest.find('@');
  if (at == std::string_view::npos) return fail("missing public key");
  std::string_view user = rest.substr(0, at);
  // A key:secret user part is refused outright.
  if (user.find(':') != std::string_view::npos) return fail("unexpected secret key");
  if (user.size() != 32 || !all_of(user, is_lower_hex)) {
    return fail("the public key is not 32 lower-case hexadecimal digits");
  }
  dsn.public_key = std::string(user);
  rest = rest.substr(at + 1);

  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("missing project id");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 literal keeps its brackets in host; only a colon and a port may follow the
  // closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos || !all_of(authority.substr(1, close - 1), is_ipv6_char)) {
      return fail("invalid host");
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid host");
      port = after.substr(1);
      if (port.empty()) return fail("invalid port");
    }
  } else {
    // The first colon splits host from port, so an unbracketed name with more colons leaves them
    // in the port, which then fails the digit check.
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return fail("invalid port");
    }
    if (host.empty()) return fail("missing host");
    if (!all_of(host, is_host_char)) return fail("invalid host");
  }
  if (!port.empty()) {
    // The length limit is tested first, so stoul never sees a value too large for it; 0 and
    // anything above 65535 are refused.
    if (port.size() > 5 || !all_of(port, is_digit) || std::stoul(std::string(port)) == 0 ||
        std::stoul(std::string(port)) > 65535) {
      return fail("invalid port");
    }
  }
  dsn.host = std::string(host);
  dsn.port = std::string(port);
  dsn.loopback = is_loopback_host(host);
  if (dsn.scheme == "http" && !dsn.loopback) return fail("plain http is allowed for loopback hosts only");

  if (path.empty()) return fail("missing project id");
  // Everything after the first slash must be digits, so a trailing slash or a deeper path fails.
  if (!all_of(path, is_digit)) return fail("the project id is not a decimal number");
  dsn.project_id = std::string(path);
  return dsn;
}

}  // namespace workers::crash_report
