// The reporting address: https://<public key>@<ingest host>[:port]/<project number>.
#pragma once

#include <string>
#include <string_view>

#include "runtime/result.h"

namespace workers::crash_report {

struct Dsn {
  std::string scheme;      // "https", or "http" for a loopback host
  std::string public_key;  // 32 lower-case hexadecimal digits; a secret of the build
  std::string host;        // as written, brackets of an IPv6 literal included
  std::string port;        // empty: the scheme's default
  std::string project_id;  // decimal digits
  bool loopback = false;

  // Where envelopes are posted; it never carries the key.
  std::string envelope_url() const;
};

// Error texts describe what is wrong and never repeat any part of the address, since the
// address carries the key.
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace workers::crash_report
