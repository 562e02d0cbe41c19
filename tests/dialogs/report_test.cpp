// A picker that cannot open is reported to the crash-report service as a warning.
#include <gtest/gtest.h>

#include "crash_report/crash_report.h"
#include "dialogs/pick.h"
#include "sink.h"

namespace workers::dialogs {
namespace {

using crash_report::testing::items_of;
using crash_report::testing::Sink;

// Before any client exists, dialog_error still answers its input. Then a client is started with
// spool_dir emptied and install_crash_handlers off. flush waits up to 10 seconds for delivery,
// after which the sink must hold exactly one event, at warning level and carrying the message.
TEST(DialogError, WritesItsLineSendsAWarningAndAnswersTheTextUnchanged) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dialog_error("before any client"), "before any client") << "nothing to send to is no failure";
  ::testing::internal::GetCapturedStderr();

  Sink sink;
  crash_report::ClientOptions options = crash_report::build_options();
  options.dsn = sink.dsn();
  options.spool_dir.clear();
  options.install_crash_handlers = false;
  auto client = crash_report::init_crash_reporting(options);
  ASSERT_TRUE(client.ok()) << client.error();

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dialog_error("no display"), "no display");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[workers] the system file dialog could not be opened: no display\n");
  ASSERT_TRUE((*client)->flush(std::chrono::seconds(10)));
  auto events = items_of(sink.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("level"), "warning");
  // The text is searched in the dumped JSON with its quotes, so it must be a whole string value
  // and not part of a longer one.
  EXPECT_NE(events[0].payload.dump().find("\"File dialog could not be opened: no display\""), std::string::npos)
      << events[0].payload.dump();
}

}  // namespace
}  // namespace workers::dialogs
