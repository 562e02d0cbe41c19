/*
 * Tests the runtime pieces that carry work to the main thread. MainQueue runs a job inline when it
 * is posted on its bound thread and otherwise queues it until drain, and closing it refuses new
 * posts. reply_channel pairs one sender with one receiver for a single value, and WorkerPool runs
 * blocking tasks without holding up later ones. call_on_main_thread combines these on the
 * simulated shell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/main_queue.h"
#include "runtime/reply_channel.h"
#include "runtime/worker_pool.h"
#include "shell/sim/sim_shell.h"
#include "../shell/program_authority.h"

namespace workers {
namespace {

TEST(MainQueue, RunsInlineOnTheMainThreadAndQueuesFromOthers) {
  MainQueue queue;
  // Binding comes first, because whether a post runs inline depends on the thread it was bound to.
  queue.bind_to_current_thread();
  bool ran = false;
  ASSERT_TRUE(queue.post([&] { ran = true; }).ok());
  EXPECT_TRUE(ran) << "a post on the main thread runs before it returns";

  std::atomic<bool> ran_elsewhere = false;
  // The post from the other thread succeeds at once, but the job only runs when the bound thread
  // drains.
  std::thread([&] { ASSERT_TRUE(queue.post([&] { ran_elsewhere = true; }).ok()); }).join();
  EXPECT_FALSE(ran_elsewhere) << "a post from another thread waits for the loop";
  EXPECT_TRUE(queue.has_pending());
  queue.drain();
  EXPECT_TRUE(ran_elsewhere);
}

TEST(MainQueue, ClosedQueueRefusesPostsAndBreaksTheRepliesOfDroppedJobs) {
  MainQueue queue;
  queue.bind_to_current_thread();
  auto [sender, receiver] = reply_channel<int>();
  bool ran = false;
  // The queued job owns the sender. When close drops the job unrun, the sender goes with it, and
  // recv reports a closed channel instead of waiting forever.
  std::thread([&, sender = std::move(sender)]() mutable {
    ASSERT_TRUE(queue.post([&, sender = std::move(sender)]() mutable {
                       ran = true;
                       sender.send(1);
                     }).ok());
  }).join();
  queue.close();
  auto answer = receiver.recv();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "receiving on a closed channel");
  EXPECT_FALSE(ran);

  bool late = false;
  // After close, even a post from the bound thread is refused with kEventLoopGone rather than run
  // inline.
  auto posted = queue.post([&] { late = true; });
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error(), kEventLoopGone);
  EXPECT_FALSE(late);
}

TEST(ReplyChannel, DeliversOneValueAcrossThreads) {
  auto [sender, receiver] = reply_channel<std::string>();
  std::thread t([sender = std::move(sender)]() mutable {
    sender.send("first");
    sender.send("second");  // a second send is dropped
  });
  auto answer = receiver.recv();
  t.join();
  ASSERT_TRUE(answer.ok());
  // Only the first send reaches the receiver.
  EXPECT_EQ(*answer, "first");
}

TEST(WorkerPool, BlockedTasksDoNotStarveLaterOnes) {
  // Sixteen tasks block on one gate, and a seventeenth must still finish within ten seconds, which
  // fails if the pool's busy threads hold it back.
  WorkerPool pool(64);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> blocked = 0;
  for (int i = 0; i < 16; ++i)
    pool.spawn([&, gate] {
      ++blocked;
      gate.wait();
    });
  std::promise<void> done;
  pool.spawn([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Opening the gate lets the sixteen blocked tasks return.
  release.set_value();
}

TEST(CallOnMainThread, AnswersTheBodyOrTheMechanismsErrors) {
  shell::sim::SimShell sim;
  shell::ShellContext context;
  context.authority = shell::testing::program_authority();
  ASSERT_TRUE(sim.build(std::move(context)).ok());
  sim.begin([](shell::Shell&, shell::RunEvent&) {});

  // On the main thread the job runs inline: no deadlock.
  auto inline_answer = shell::call_on_main_thread<int>(sim, [](shell::Shell&) -> Result<int> { return 7; });
  ASSERT_TRUE(inline_answer.ok());
  EXPECT_EQ(*inline_answer, 7);

  // From a worker, the body's own error reaches the caller unchanged.
  auto from_worker = std::async(std::launch::async, [&] {
    return shell::call_on_main_thread<int>(sim, [](shell::Shell&) -> Result<int> { return fail("No display available"); });
  });
  while (from_worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) sim.pump();
  auto answer = from_worker.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "No display available");

  // After the loop has ended, posting fails and the body never runs.
  sim.request_exit(0);
  sim.pump();
  EXPECT_EQ(sim.end(), 0);
  bool ran = false;
  auto late = std::async(std::launch::async, [&] {
    return shell::call_on_main_thread<int>(sim, [&](shell::Shell&) -> Result<int> {
      ran = true;
      return 1;
    });
  }).get();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kEventLoopGone);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace workers
