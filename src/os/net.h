// Loopback sockets.
#pragma once

#include <chrono>
#include <cstdint>

namespace workers::os {

// Whether something accepts a TCP connection on 127.0.0.1:`port` within `timeout`.
// A connection made is closed at once; every failure (refused, timed out, no socket)
// answers false.
bool probe_loopback(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace workers::os
