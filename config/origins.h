// The window shell's own schemes and the origins the policies and the authority name.
#pragma once

#include <cstdint>
#include <string_view>

namespace workers::config {

// The embedded interface is served under "<scheme>://localhost".
inline constexpr std::string_view kAppScheme = "workers-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "workers-app://localhost";
// Commands are POSTed to "ipc://localhost/<command>".
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

// The local backend's loopback port (EXECUTOR_PORT), which the pages may reach.
inline constexpr uint16_t kExecutorPort = 18751;

}  // namespace workers::config
