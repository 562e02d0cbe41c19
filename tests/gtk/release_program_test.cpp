// The program as users get it (built without the tests and installed by `make install`):
// none of the tests' hooks are in it. `make test` builds and installs that program and names
// it in WORKERS_RELEASE_PROGRAM; the build made with the tests is the control that shows
// each check would see a hook that was there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "support.h"

namespace gtk_test {
namespace {

std::string release_program() {
  const char* path = std::getenv("WORKERS_RELEASE_PROGRAM");
  return path ? path : "";
}

#define REQUIRE_RELEASE_PROGRAM()                                                                          \
  if (release_program().empty())                                                                          \
    GTEST_SKIP() << "WORKERS_RELEASE_PROGRAM is not set: `make test` sets it once it has built and installed " \
                    "the program without the tests";

// Every variable a build with the tests reads, each pointed at a loopback server of the test.
std::map<std::string, std::string> with_test_variables(std::map<std::string, std::string> env,
                                                       const HttpServer& server) {
  const std::string origin = server.origin();
  env["WORKERS_TEST_SERVICES"] =
      Json{{"authServiceUrl", origin}, {"apiBaseUrl", origin}, {"webAppUrl", origin}}.dump();
  env["WORKERS_TEST_AUTH_SERVICE_ORIGIN"] = origin;
  env["WORKERS_TEST_PREVIEW_HOSTS"] = "preview.test";
  env["WORKERS_TEST_UPDATER"] =
      Json{{"endpoints", {"https://127.0.0.1:" + std::to_string(server.port()) + "/feed"}}, {"pubkey", "RWQ="}}.dump();
  return env;
}

TEST(ReleaseProgram, CarriesNoTestVariableName) {
  REQUIRE_RELEASE_PROGRAM();
  std::ifstream in(release_program(), std::ios::binary);
  ASSERT_TRUE(in) << release_program();
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes.find("WORKERS_TEST_"), std::string::npos) << "a test hook's variable is read by the program";
  // The control: the build with the tests reads them.
  std::ifstream control(PROGRAM_PATH, std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(control), {}).find("WORKERS_TEST_"), std::string::npos);
}

// Both programs start side by side with every test variable set; the build with the tests
// fetches from the stand-in services the variables name, the release never does.
TEST(ReleaseProgram, IgnoresTheTestVariables) {
  REQUIRE_RELEASE_PROGRAM();
  TempDir control_dir, release_dir;
  Xvfb control_x, release_x;
  HttpServer control_server, release_server;
  for (HttpServer* server : {&control_server, &release_server})
    server->add("/api/addin-config", "{}", "application/json");
  const auto started = std::chrono::steady_clock::now();
  Child control({PROGRAM_PATH}, with_test_variables(session_env(control_dir, control_x.display()), control_server));
  Child release({release_program()}, with_test_variables(session_env(release_dir, release_x.display()), release_server));

  auto seen = control_server.wait_request("/", 60s);
  ASSERT_TRUE(seen.has_value()) << "the build with the tests never used its stand-in services";
  // As long again, and some, for the release to do what the control did.
  const auto took = std::chrono::steady_clock::now() - started;
  auto reached = release_server.wait_request("/", std::chrono::duration_cast<std::chrono::milliseconds>(took) + 3s);
  EXPECT_FALSE(reached.has_value()) << "the release fetched " << *reached;
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// WebKitWebDriver starts the program it drives with WEBKIT_INSPECTOR_SERVER naming the address
// it then connects to. The build with the tests opens the inspector there; the release says
// it is not available and opens nothing, so WebDriver never reaches its pages.
TEST(ReleaseProgram, RefusesWebDriverAutomation) {
  REQUIRE_RELEASE_PROGRAM();
  TempDir control_dir, release_dir;
  Xvfb control_x, release_x;
  const int control_port = free_port();
  int release_port = free_port();
  while (release_port == control_port) release_port = free_port();
  auto automated = [](const TempDir& dir, const Xvfb& x, int port) {
    auto env = session_env(dir, x.display());
    env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(port);
    return env;
  };
  const auto started = std::chrono::steady_clock::now();
  Child control({PROGRAM_PATH}, automated(control_dir, control_x, control_port));
  const auto errors = release_dir / "stderr";
  Child release({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", release_program(), errors.string()},
                automated(release_dir, release_x, release_port));

  const auto wait_for = [](const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return accepts_connections(control_port); }, 60s))
      << "the build with the tests never opened its inspector";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(wait_for([&] { return accepts_connections(release_port); }, took + 3s))
      << "the release opened an inspector for WebDriver";
  EXPECT_NE(read_text(errors).find("[workers] WebDriver automation is not available in this build\n"), std::string::npos)
      << read_text(errors);
}

}  // namespace
}  // namespace gtk_test
