// The program's host over its lines: what a line's connect comes to decides whether the run
// ends, and with which code, when the door first opens the port.
#include "main/com_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ports.h"
#include "support/recorded_lines.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(ComLines, ALineThatCannotBeConnectedEndsTheRunWith69AndNoCallerEndsNothing) {
  const testing_support::ReservedPort refused;  // bound, never listening
  const testing_support::ReservedPort quiet;    // a listen: nobody calls
  uint16_t answering = 0;
  const testing_support::UniqueFd listener = testing_support::ListenLoopback(&answering);
  struct Case {
    std::string endpoint;
    std::optional<int> stop;
  };
  const Case cases[] = {
      {"tcp:127.0.0.1:" + std::to_string(answering), std::nullopt},
      {"tcp:127.0.0.1:" + refused.str(), kEndpointUnavailableExit},
      {"listen:127.0.0.1:" + quiet.str(), std::nullopt},  // the door ends it as a carrier loss
      {"none", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    testing_support::RecordedLines diagnostics;
    platform::line::OpenSettings settings;
    settings.diagnostics = &diagnostics;
    settings.listen_timeout = 100ms;
    ComLines lines;
    ASSERT_TRUE(lines.Prepare({"none", c.endpoint, "none", "none"}, settings));
    EXPECT_EQ(lines.endpoints()[0], nullptr);
    EXPECT_EQ(lines.endpoints()[1] != nullptr, c.endpoint != "none");
    EXPECT_EQ(lines.StopRequested(), std::nullopt);
    lines.ConnectLine(0);  // nothing wired there
    lines.ConnectLine(1);
    EXPECT_EQ(lines.StopRequested(), c.stop) << diagnostics.str();
  }
}

TEST(ComLines, AnEndpointThatCannotBeOpenedAtOnceFailsThePreparation) {
  const testing_support::TempDir dir;
  testing_support::RecordedLines diagnostics;
  platform::line::OpenSettings settings;
  settings.diagnostics = &diagnostics;
  ComLines lines;
  EXPECT_FALSE(lines.Prepare({"none", "none", "capture:" + dir.Path("no/dir"), "none"}, settings));
  EXPECT_EQ(diagnostics.str(), "halcyone: COM3: cannot open capture file " + dir.Path("no/dir") +
                                   ": No such file or directory\n");
}

}  // namespace
}  // namespace app
