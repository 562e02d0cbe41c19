// Posting one envelope to the service over HTTP(S).
#pragma once

#include <chrono>
#include <string>

#include "crash_report/dsn.h"

namespace workers::crash_report {

struct TransportTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{15000};
};

enum class Delivery {
  Sent,
  Refused,  // the service will never take it (a 4xx other than 429): do not try again
  Failed,   // no answer, 429 or a server error: worth another try later
};

struct DeliveryResult {
  Delivery outcome = Delivery::Failed;
  std::string error;  // empty when sent; never carries the key
};

// The header that authenticates an envelope with the project's public key.
std::string auth_header(const Dsn& dsn, const std::string& client_name);

// Blocks for at most the total timeout. Redirects are not followed and only http and
// https are spoken; certificates are verified.
DeliveryResult post_envelope(const Dsn& dsn, const std::string& client_name, const std::string& body,
                             const TransportTimeouts& timeouts);

}  // namespace workers::crash_report
