// The single-instance guard's frames and socket, and the URL-handler desktop entry.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "shell/gtk/desktop_entry.h"
#include "shell/gtk/single_instance.h"
#include "support.h"

namespace gtk_test {
namespace {

using workers::shell::gtk::InstanceGuard;
using workers::shell::gtk::Launch;
namespace g = workers::shell::gtk;

// Each case is encoded, its four-byte prefix dropped and the rest decoded; the cases include an
// empty argv and cwd, a 70000-byte argument, bytes that are not UTF-8 and embedded NULs, so
// decoding can neither stop at a NUL nor insist on valid text.
TEST(LaunchFrame, RoundTripsArgumentsAsBytes) {
  const std::vector<Launch> cases = {
      {{}, ""},
      {{"/usr/bin/workers"}, "/"},
      {{"/p", "workers://channel/4 2?x=\"y\"", std::string("\xff\xfe not utf-8", 13), std::string(70000, 'a')}, "/h/é"},
      {{"", std::string("nul\0inside", 10)}, std::string("\0", 1)},
  };
  for (const auto& launch : cases) {
    auto frame = g::encode_launch(launch);
    ASSERT_GE(frame.size(), 4u);
    auto decoded = g::decode_launch(frame.data() + 4, frame.size() - 4);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, launch);
  }
}

// Cutting the payload at 0, 3, 9 or one byte short must fail, and so must one extra trailing byte,
// so decode_launch accepts only a payload it consumes exactly.
TEST(LaunchFrame, RefusesTruncatedOrPaddedPayloads) {
  auto frame = g::encode_launch({{"/p", "workers://x"}, "/cwd"});
  std::vector<uint8_t> payload(frame.begin() + 4, frame.end());
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{9}, payload.size() - 1})
    EXPECT_FALSE(g::decode_launch(payload.data(), cut).ok()) << cut;
  payload.push_back(0);
  EXPECT_FALSE(g::decode_launch(payload.data(), payload.size()).ok());
  // A count far beyond what the bytes could hold.
  std::vector<uint8_t> huge = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_FALSE(g::decode_launch(huge.data(), huge.size()).ok());
}

class GuardTest : public ::testing::Test {
 protected:
  // acquire creates this folder itself; the first guard test checks that it comes out with mode
  // 0700.
  std::filesystem::path folder() const { return dir_ / "guard"; }

  // Connects to the guard's socket and sends raw bytes; answers the acknowledgement, if any.
  static std::optional<char> send_raw(const std::filesystem::path& socket_path, const std::vector<uint8_t>& bytes) {
    // Returns nullopt when connect fails or when the guard closes without writing a byte back, so
    // nullopt means either nobody listened or nobody acknowledged.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size-1 bytes are copied, so sun_path always ends in a NUL; a
    // longer path is cut short rather than overrunning.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return std::nullopt;
    }
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char answer;
    ssize_t n = read(fd, &answer, 1);
    close(fd);
    if (n == 1) return answer;
    return std::nullopt;
  }

  // The primary's side of one connection: accept, read, acknowledge when the launch is whole.
  static std::optional<Launch> serve_one(const InstanceGuard& guard) {
    // Polls for up to 500 × 10 ms, about 5 s, and serves only the first peer accepted: it returns
    // after that peer whether the launch decoded or not, acknowledging only a whole one.
    for (int i = 0; i < 500; ++i) {
      for (auto& peer : guard.accept_peers()) {
        auto launch = InstanceGuard::receive(peer.fd(), 5s);
        if (launch.ok()) InstanceGuard::acknowledge(peer.fd());
        if (launch.ok()) return *launch;
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  TempDir dir_;
};

TEST_F(GuardTest, SecondGuardHandsItsLaunchToTheFirst) {
  InstanceGuard first;
  ASSERT_EQ(first.acquire(folder()).value(), InstanceGuard::Role::Primary);
  struct stat st {};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  InstanceGuard second;
  ASSERT_EQ(second.acquire(folder()).value(), InstanceGuard::Role::Secondary);
  Launch launch{{"/bin/prog", "workers://worker/1"}, "/somewhere"};
  std::optional<Launch> received;
  // The primary serves on its own thread because hand_over waits, up to 10 s, for the
  // acknowledgement.
  std::thread primary([&] { received = serve_one(first); });
  auto handed = second.hand_over(launch, 10s);
  primary.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(received, launch);

  // Released, the guard goes to the next comer, which then listens itself.
  first.release();
  InstanceGuard third;
  EXPECT_EQ(third.acquire(folder()).value(), InstanceGuard::Role::Primary);
}

// The first frame announces a length of kMaxLaunchMessage + 1, written big-endian into four bytes;
// the second announces four bytes of payload that decode_launch refuses.
TEST_F(GuardTest, OversizedOrMalformedLaunchesAreNotAcknowledged) {
  InstanceGuard guard;
  ASSERT_EQ(guard.acquire(folder()).value(), InstanceGuard::Role::Primary);
  const uint32_t too_big = g::kMaxLaunchMessage + 1;
  const std::vector<std::vector<uint8_t>> bad = {
      {static_cast<uint8_t>(too_big >> 24), static_cast<uint8_t>(too_big >> 16), static_cast<uint8_t>(too_big >> 8),
       static_cast<uint8_t>(too_big)},
      {0, 0, 0, 4, 0, 0, 0, 9},
  };
  for (const auto& bytes : bad) {
    // received starts non-empty, so finding it empty afterwards proves serve_one ran and rejected
    // the frame instead of never being reached.
    std::optional<Launch> received = Launch{{"unset"}, ""};
    std::thread primary([&] { received = serve_one(guard); });
    auto answer = send_raw(guard.socket_path(), bytes);
    primary.join();
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(received.has_value());
  }
}

TEST_F(GuardTest, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  InstanceGuard guard;
  ASSERT_EQ(guard.acquire(folder()).value(), InstanceGuard::Role::Primary);
  // Let the other user reach the socket, so only the peer check stands in the way.
  chmod(dir_.path().c_str(), 0755);
  chmod(folder().c_str(), 0755);
  chmod(guard.socket_path().c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    // The child exits with 3 if it cannot change identity, with 0 if its launch was acknowledged
    // and with 1 if not; the parent expects 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    auto frame = g::encode_launch({{"/p", "workers://evil"}, "/"});
    auto answer = send_raw(guard.socket_path(), frame);
    _exit(answer ? 0 : 1);
  }
  // The parent keeps accepting for up to 200 × 10 ms while the child runs; any peer that
  // accept_peers returns counts against the guard, because the other user's connection must be
  // refused before it is handed out.
  std::size_t accepted = 0;
  for (int i = 0; i < 200; ++i) {
    accepted += guard.accept_peers().size();
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's launch was acknowledged";
      child = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // child is set to -1 only once it has been reaped, so a child still running after the polling
  // fails here.
  EXPECT_EQ(child, -1);
  EXPECT_EQ(accepted, 0u);
}

// Connects without sending anything, as a stalled peer does.
int idle_connection(const std::filesystem::path& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(GuardTest, StalledPeersHoldOnlyTheirSlotsAndALaunchWaitsForOne) {
  InstanceGuard first;
  ASSERT_EQ(first.acquire(folder()).value(), InstanceGuard::Role::Primary);
  std::vector<int> idle;
  // Twelve stalled peers against a bound of 8 must leave 8 held and the other 4 closed.
  for (int i = 0; i < 12; ++i) idle.push_back(idle_connection(first.socket_path()));
  auto held = first.accept_peers(8);
  EXPECT_EQ(held.size(), 8u);
  // The four beyond the bound were closed at once: their side reads the end.
  int closed = 0;
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // A zero timeout keeps the check from blocking: a held peer has nothing to read, while a
    // closed one polls readable and read returns 0 for end of stream.
    if (poll(&p, 1, 0) == 1 && read(fd, &c, 1) == 0) ++closed;
  }
  EXPECT_EQ(closed, 4);

  // A real launch while every slot is taken is closed unread, sends again, and is delivered
  // once, when a slot frees.
  InstanceGuard second;
  ASSERT_EQ(second.acquire(folder()).value(), InstanceGuard::Role::Secondary);
  const Launch launch{{"/bin/prog", "workers://channel/9"}, "/"};
  workers::Status handed;
  std::thread secondary([&] { handed = second.hand_over(launch, 10s); });
  std::vector<Launch> received;
  const auto freed_at = std::chrono::steady_clock::now() + 300ms;
  // The loop stops at the first launch received or 5 s after the slots free; once held is empty,
  // clearing it again on later passes changes nothing.
  while (received.empty() && std::chrono::steady_clock::now() < freed_at + 5s) {
    if (std::chrono::steady_clock::now() >= freed_at) held.clear();  // their deadline passed
    for (auto& peer : first.accept_peers(8)) {
      auto got = InstanceGuard::receive(peer.fd(), 2s);
      if (got.ok()) {
        received.push_back(*got);
        InstanceGuard::acknowledge(peer.fd());
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  secondary.join();
  EXPECT_TRUE(handed.ok()) << handed.error();
  // Exactly one launch must arrive, so the secondary's repeated sends after each refused attempt
  // yield no duplicate.
  EXPECT_EQ(received, std::vector<Launch>{launch});
  for (int fd : idle) close(fd);
}

TEST_F(GuardTest, FolderOpenToOthersIsRefused) {
  std::filesystem::create_directories(folder());
  // The folder already exists but is writable by everyone, and acquire must refuse it instead of
  // using it.
  chmod(folder().c_str(), 0777);
  InstanceGuard guard;
  auto role = guard.acquire(folder());
  ASSERT_FALSE(role.ok());
  EXPECT_NE(role.error().find("open to other users"), std::string::npos) << role.error();
}

TEST(DesktopEntry, QuotesExecArgumentsOnlyWhenNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/workers", "/usr/bin/workers"},
      {"/opt/My App/workers", "\"/opt/My App/workers\""},
      {"/a\"b$c`d\\e", "\"/a\\\"b\\$c\\`d\\\\e\""},
      {"/100%/x", "/100%%/x"},
      {"/x y/50%", "\"/x y/50%%\""},
      {"", "\"\""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(g::quote_exec_argument(input), want) << input;
}

// The launcher's own parser is the judge: a program at an awkward path gets the link as its one
// argument. (GLib refuses any entry whose program path holds a "%", so none is tried here.)
TEST(DesktopEntry, LauncherRunsTheProgramWithTheLink) {
  TempDir dir;
  // The folder name holds a space, $, backquotes, single and double quotes and a backslash, each
  // of which must reach the program unaltered.
  auto folder = dir / "odd dir $HOME `x` 'q' \"d\" back\\slash";
  std::filesystem::create_directories(folder);
  auto program = folder / "prog";
  auto out = dir / "argv.txt";
  // The script writes $0, the argument count and the first argument, one per line, to argv.txt.
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$1\" > '" + out.string() + "'\n");
  chmod(program.c_str(), 0755);
  auto entry = dir / "handler.desktop";
  write_file(entry, g::url_handler_entry("Tavix", program.string(), "workers"));

  // The output of gio launch is read from the pipe and ignored; only what the program writes is
  // checked.
  std::string command = "gio launch '" + entry.string() + "' 'workers://channel/42?a=1&b=%20' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  pclose(pipe);
  std::string text;
  // The program can still be running after gio returns, so the file is polled for up to 200 × 25
  // ms, about 5 s.
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::ifstream file(out);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (text.empty()) std::this_thread::sleep_for(25ms);
  }
  // The expected count of 1 and the link with its %20 intact show the link arrived as one
  // argument, with no splitting and no decoding.
  EXPECT_EQ(text, program.string() + "\n1\nworkers://channel/42?a=1&b=%20\n");
}

}  // namespace
}  // namespace gtk_test
