#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/sockets.h"

namespace {

using testing_support::Process;
using testing_support::TempDir;

std::string DropFile(const std::string& name) {
  std::string s;
  for (int i = 1; i <= 52; ++i)
    s += (i == 10 ? name : "line " + std::to_string(i)) + "\r\n";
  return s;
}

std::vector<std::string> RestoreArgs(const TempDir& node) {
  return {"/DDOORSYS", "/P" + node.str() + "\\", "/N1", "/L", "/!x", "--console=headless"};
}

// The temporary drop files in the node directory.
std::vector<std::string> Temporaries(const TempDir& node) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(node.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".door.sys.", 0) == 0) found.push_back(name);
  }
  return found;
}

void PrepareNode(const TempDir& node) {
  node.Write("door.sys", DropFile("The Wanderer"));
  node.Write("oldname.1", "John Smith\r\n");
}

std::unique_ptr<Process> StartRestore(const TempDir& node,
                                      std::vector<std::string> extra_args = {}) {
  std::vector<std::string> args = RestoreArgs(node);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return std::make_unique<Process>(
      testing_support::DoorCommand(args),
      testing_support::ProcessOptions{.cwd = node.str(),
                                      .environment = testing_support::DoorEnvironment()});
}

TEST(Robustness, SixtyFourNodesAtOnceAreAllRestored) {
  constexpr int kNodes = 64;
  std::vector<std::unique_ptr<TempDir>> nodes;
  std::vector<std::unique_ptr<Process>> doors;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<TempDir>());
    PrepareNode(*nodes.back());
    nodes.back()->Write("oldname.1", "Caller " + std::to_string(i) + "\r\n");
  }
  for (int i = 0; i < kNodes; ++i)
    doors.push_back(StartRestore(*nodes[i]));
  for (int i = 0; i < kNodes; ++i) {
    EXPECT_EQ(doors[i]->Wait(), 0) << "node " << i;
    EXPECT_EQ(nodes[i]->Read("door.sys"), DropFile("Caller " + std::to_string(i))) << i;
    EXPECT_FALSE(nodes[i]->Exists("oldname.1")) << i;
  }
}

// A SIGKILL at any moment of the restore leaves the old drop file or the new one, whole, and
// the old-name file goes only after the new drop file is in; the next run on the node finishes
// the restore and leaves no temporary file. The kills are aimed at both sides of the rename that
// puts the new file in place, so both outcomes are seen whatever the load on the machine: one
// with the door held (by the tests' preloaded gate) as it is about to open the old-name file,
// having read the drop file, one with it held at the screen dump after the restore, and between
// them kills at moments drawn from a fixed seed.
TEST(Robustness, AKillAtAnyMomentLeavesTheOldOrTheNewDropFile) {
  const std::string old_file = DropFile("The Wanderer");
  const std::string new_file = DropFile("John Smith");
  int killed_before_the_rename = 0;
  int killed_after_the_rename = 0;
  int finished = 0;
  const auto check = [&](const TempDir& node, int status) {
    const std::string drop = node.Read("door.sys");
    EXPECT_TRUE(drop == old_file || drop == new_file);
    if (!node.Exists("oldname.1")) {
      EXPECT_EQ(drop, new_file) << "the old name went before the new file was in";
    }
    if (status == 0) {
      ++finished;
    } else {
      EXPECT_EQ(status, 128 + SIGKILL);
    }
    if (drop == old_file) ++killed_before_the_rename;
    if (drop == new_file && status != 0) ++killed_after_the_rename;
    if (node.Exists("oldname.1")) {
      // The next run on the node completes the restore and takes away what the killed run
      // left of its temporary file.
      EXPECT_EQ(StartRestore(node)->Wait(), 0);
      EXPECT_EQ(node.Read("door.sys"), new_file);
    }
    EXPECT_EQ(Temporaries(node), std::vector<std::string>{});
  };

  {
    SCOPED_TRACE("killed before it reads the old-name file");
    TempDir node;
    PrepareNode(node);
    int status = -1;
    {
      testing_support::DoorGate gate(node, "oldname.1");
      const std::unique_ptr<Process> door = StartRestore(node);
      ASSERT_TRUE(gate.Holding());
      door->Signal(SIGKILL);
      status = door->Wait();
    }
    EXPECT_EQ(node.Read("door.sys"), old_file);
    check(node, status);
  }
  {
    SCOPED_TRACE("killed once the new drop file is in");
    TempDir node;
    PrepareNode(node);
    int status = -1;
    {
      // The screen dump is written at the very end, after the restore.
      testing_support::DoorGate gate(node, "screen.ans");
      const std::unique_ptr<Process> door = StartRestore(node, {"--screen-dump=screen.ans"});
      ASSERT_TRUE(gate.Holding());
      door->Signal(SIGKILL);
      status = door->Wait();
    }
    EXPECT_EQ(node.Read("door.sys"), new_file);
    EXPECT_FALSE(node.Exists("oldname.1"));
    check(node, status);
  }

  // A fixed seed keeps the moments the same from run to run.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay_us(0, 6000);
  for (int round = 0; round < 60; ++round) {
    TempDir node;
    PrepareNode(node);
    const std::unique_ptr<Process> door = StartRestore(node);
    const long wait = delay_us(random);
    const timespec pause{0, wait * 1000};
    ::nanosleep(&pause, nullptr);
    door->Signal(SIGKILL);
    SCOPED_TRACE("killed after " + std::to_string(wait) + " us");
    check(node, door->Wait());
  }
  EXPECT_GE(killed_before_the_rename, 1);
  EXPECT_GE(killed_after_the_rename, 1);
  RecordProperty("killed_before_the_rename", killed_before_the_rename);
  RecordProperty("killed_after_the_rename", killed_after_the_rename);
  RecordProperty("runs_that_finished_before_the_kill", finished);
}

}  // namespace
