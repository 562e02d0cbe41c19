/*
 * Checks the process layer beneath the executor. Spawn failures answer the bare system error text,
 * and environment additions replace inherited keys and move to the end. A spawned child ends once
 * its parent dies, even when the parent ignored or blocked SIGTERM, and the loopback probe detects
 * a listener.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/net.h"
#include "test_support.h"

namespace workers::os {
namespace {

using namespace std::chrono_literals;

TEST(Spawn, FailuresAnswerTheSystemErrorText) {
  SpawnOptions missing;
  missing.program = "workers-no-such-program";
  missing.env = current_environment();
  auto spawned = spawn(missing);
  ASSERT_FALSE(spawned.ok());
  // Only the strerror text, without a prefix naming the program.
  EXPECT_EQ(spawned.error(), "No such file or directory");

  SpawnOptions bad_cwd;
  bad_cwd.program = FAKE_BACKEND_PATH;
  bad_cwd.cwd = "/nonexistent/workers-folder";
  spawned = spawn(bad_cwd);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error(), "No such file or directory");
}

TEST(Spawn, EnvironmentAdditionsReplaceAndFollowInherited) {
  // A and C keep their order; B is removed from its place, then B=x and D=4 are appended in the
  // additions' order.
  auto env = with_env_additions({{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"B", "x"}, {"D", "4"}});
  EXPECT_EQ(env, (std::vector<EnvVar>{{"A", "1"}, {"C", "3"}, {"B", "x"}, {"D", "4"}}));
}

// The child is told to end when the thread that started it goes away, so a crashed
// program does not leave its backend behind, whatever the program ignored or blocked.
TEST(Spawn, ChildEndsWhenItsParentDies) {
  for (const char* how : {"plain", "SIGTERM ignored", "SIGTERM blocked"}) {
    SCOPED_TRACE(how);
  int to_test[2], to_middle[2];
  ASSERT_EQ(::pipe(to_test), 0);
  ASSERT_EQ(::pipe(to_middle), 0);
  // A middle process spawns the backend and waits on a pipe, so the test decides when the
  // backend's parent dies.
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    if (std::string(how) == "SIGTERM ignored") ::signal(SIGTERM, SIG_IGN);
    if (std::string(how) == "SIGTERM blocked") {
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &term, nullptr);
    }
    SpawnOptions options;
    options.program = FAKE_BACKEND_PATH;
    options.env = with_env_additions(current_environment(), {{"FAKE_BACKEND_LISTEN_DELAY_MS", "never"}});
    // Output goes to /dev/null; CLOEXEC keeps this copy out of the spawned program.
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.stdout_fd = devnull;
    auto child = spawn(options);
    // -1 is sent when the spawn failed and makes the ASSERT_GT fail.
    pid_t pid = child.ok() ? child->pid() : -1;
    (void)!::write(to_test[1], &pid, sizeof pid);
    char go;
    (void)!::read(to_middle[0], &go, 1);
    ::_exit(0);
  }
  pid_t grandchild = -1;
  ASSERT_EQ(::read(to_test[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ASSERT_GT(grandchild, 0);
  // Held while the middle process still owns it, so the id cannot be reused under us.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0U));
  ASSERT_GE(pidfd, 0);
  pollfd alive{pidfd, POLLIN, 0};
  // A pidfd turns readable only when its process ends, so a timeout of 0 means still running.
  EXPECT_EQ(::poll(&alive, 1, 200), 0) << "the child should run while its parent does";

  // Lets the middle process _exit; after it is reaped the grandchild must end within five seconds.
  ASSERT_EQ(::write(to_middle[1], "g", 1), 1);
  ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
  pollfd ended{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "the child outlived its parent";
  ::close(pidfd);
  for (int fd : {to_test[0], to_test[1], to_middle[0], to_middle[1]}) ::close(fd);
  }
}

TEST(Probe, AnswersWhetherSomethingListens) {
  testing::TestListener listener;
  EXPECT_TRUE(probe_loopback(listener.port(), 400ms));
  // A free port has no listener, so the probe answers false.
  EXPECT_FALSE(probe_loopback(testing::free_port(), 400ms));
}

}  // namespace
}  // namespace workers::os
