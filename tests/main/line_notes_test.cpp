#include "main/line_notes.h"

#include <gtest/gtest.h>

#include "platform/line/scripted_peer.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace app {
namespace {

using platform::LineState;
using platform::line::LazyLine;
using platform::line::OpenResult;
using platform::line::ScriptedPeer;

// Each state the host can be in when the door asks: a line that failed, a line whose caller
// never came, a caller still there and one who hung up; and, in the second test, ports with
// nothing wired.
TEST(LineNotes, SaysWhatEachPortIsWiredToAndWhetherItsCallerIsThere) {
  testing_support::RecordedLines reports;
  std::array<std::unique_ptr<LazyLine>, 4> lines;
  const std::array<std::string, 4> wiring{"capture:full", "listen:2323", "fd:3", "fd:4"};
  lines[1] = std::make_unique<LazyLine>(
      [] {
        return OpenResult{nullptr, "no caller", platform::line::Connection::NoCaller};
      },
      platform::line::LineReport(reports, 2));
  auto caller = [](bool carrier) {
    return [carrier] {
      auto peer = std::make_unique<ScriptedPeer>();
      peer->SetDcd(0, carrier);
      return OpenResult{std::move(peer), "", platform::line::Connection::Made};
    };
  };
  // A line whose writes fail, as a capture file on a full disk does.
  struct FailedLine final : ScriptedPeer {
    std::string Failure() const override { return "cannot write"; }
  };
  lines[0] = std::make_unique<LazyLine>(
      [] {
        return OpenResult{std::make_unique<FailedLine>(), "", platform::line::Connection::Made};
      },
      platform::line::LineReport(reports, 1));
  lines[2] = std::make_unique<LazyLine>(caller(true), platform::line::LineReport(reports, 3));
  lines[3] = std::make_unique<LazyLine>(caller(false), platform::line::LineReport(reports, 4));
  const platform::host::DosPaths paths;
  const LineNotes notes(lines, wiring, paths);

  EXPECT_EQ(notes.Line(2), LineState::NoCaller) << "not yet opened";
  for (auto& line : lines) {
    if (line) line->Connect();
  }
  EXPECT_EQ(notes.Line(1), LineState::Failed);
  EXPECT_EQ(notes.Line(2), LineState::NoCaller);
  EXPECT_EQ(notes.Line(3), LineState::Caller);
  EXPECT_EQ(notes.Line(4), LineState::HungUp);
  EXPECT_EQ(notes.Line(5), LineState::Unknown);
  EXPECT_EQ(notes.Wiring(1), "--com1=capture:full");
  EXPECT_EQ(notes.Wiring(2), "--com2=listen:2323");
}

TEST(LineNotes, NamesTheHostDirectoryOfADosDirectory) {
  testing_support::TempDir dir;
  dir.Write("Node1/x", "");
  platform::host::DosPaths paths;
  paths.SetDrive('D', dir.str());
  const std::array<std::unique_ptr<LazyLine>, 4> lines;
  const std::array<std::string, 4> wiring{"none", "none", "none", "none"};
  const LineNotes notes(lines, wiring, paths);
  EXPECT_EQ(notes.Line(1), LineState::Unwired);
  EXPECT_EQ(notes.HostDirectory("D:\\NODE1\\"), dir.str() + "/Node1");
  EXPECT_EQ(notes.HostDirectory("\\"), "/");
  EXPECT_EQ(notes.HostDirectory(""), std::filesystem::current_path().string());
}

}  // namespace
}  // namespace app
