/*
 * Puts the restore under load and under sudden death, with doors that are started and waited for
 * in separate steps so that they can overlap or be killed midway. One test runs 64 doors side by
 * side, each on its own directory. The other kills a door after a random delay and checks that the
 * drop file is whole, either old or new, and that a second run can finish the work.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using testing_support::SpawnDoor;
using testing_support::TempDir;
using testing_support::WaitDoor;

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
    // The leading dot keeps door.sys itself out of the list.
    if (name.rfind(".door.sys.", 0) == 0) found.push_back(name);
  }
  return found;
}

void PrepareNode(const TempDir& node) {
  node.Write("door.sys", DropFile("The Wanderer"));
  node.Write("oldname.1", "John Smith\r\n");
}

TEST(Robustness, SixtyFourNodesAtOnceAreAllRestored) {
  constexpr int kNodes = 64;
  std::vector<std::unique_ptr<TempDir>> nodes;
  std::vector<int> pids;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<TempDir>());
    PrepareNode(*nodes.back());
    // Replaces the name from PrepareNode with one of its own per node, so a mix-up between nodes
    // would show.
    nodes.back()->Write("oldname.1", "Caller " + std::to_string(i) + "\r\n");
  }
  // All doors are started before the first wait; waiting inside this loop would run them one by
  // one.
  for (int i = 0; i < kNodes; ++i)
    pids.push_back(SpawnDoor(RestoreArgs(*nodes[i]), nodes[i]->str()));
  for (int i = 0; i < kNodes; ++i) {
    EXPECT_EQ(WaitDoor(pids[i]), 0) << "node " << i;
    EXPECT_EQ(nodes[i]->Read("door.sys"), DropFile("Caller " + std::to_string(i))) << i;
    EXPECT_FALSE(nodes[i]->Exists("oldname.1")) << i;
  }
}

TEST(Robustness, AKillAtAnyMomentLeavesTheOldOrTheNewDropFile) {
  // A fixed seed keeps the moments the same from run to run.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay_us(0, 6000);
  const std::string old_file = DropFile("The Wanderer");
  const std::string new_file = DropFile("John Smith");
  int finished = 0;
  for (int round = 0; round < 60; ++round) {
    TempDir node;
    PrepareNode(node);
    const int pid = SpawnDoor(RestoreArgs(node), node.str());
    const long wait = delay_us(random);
    // At most 6000 us, or 6,000,000 ns, which stays below one second, so the seconds field can be
    // 0.
    const timespec pause{0, wait * 1000};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    const int status = WaitDoor(pid);
    if (status == 0) ++finished;
    const std::string drop = node.Read("door.sys");
    SCOPED_TRACE("killed after " + std::to_string(wait) + " us");
    EXPECT_TRUE(drop == old_file || drop == new_file);
    // The old-name file may go only once the new drop file is in place, or a kill in between would
    // lose the name.
    if (!node.Exists("oldname.1")) {
      EXPECT_EQ(drop, new_file);
    } else {
      // The next run on the node completes the restore and takes away what the killed run
      // left of its temporary file.
      EXPECT_EQ(WaitDoor(SpawnDoor(RestoreArgs(node), node.str())), 0);
      EXPECT_EQ(node.Read("door.sys"), new_file);
    }
    EXPECT_EQ(Temporaries(node), std::vector<std::string>{});
  }
  // Reported and not checked, since the count depends on the speed of the machine.
  RecordProperty("runs_that_finished_before_the_kill", finished);
}

}  // namespace
