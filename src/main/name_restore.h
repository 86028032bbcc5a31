// The door's own work: put the caller's saved name back into the node's drop file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/graph.h"
#include "door/session_state.h"
#include "door/str.h"
#include "platform/files.h"

namespace app {

class NameRestore {
 public:
  NameRestore(door::Session& session, door::Graph& graph, platform::Files& files)
      : s_(session), graph_(graph), files_(files) {}

  // A BBS type other than DOORSYS, DORINFO1 or TRIBBS halts with kSetUpWrongExit before
  // anything is reset, read or written. Otherwise resets the caller's colours and screen,
  // rewrites the drop file with the saved name on its name line and deletes the old-name
  // file. Throws RunError when a file operation fails; the
  // drop file is then either the old one or the new one, whole. One run at a time restores a
  // node: the old-name file is held locked from its reading to its deletion, and a run that
  // waited for it finds it gone (2) before it writes anything.
  void Run();

  // What Run selected and read; kept for tests and the dumps.
  int16_t line = 0;
  door::String dropfile;
  std::vector<std::string> s;  // the drop file's lines in file order, each whole
  // The whole node number: cut to three digits, node 1000 would take node 100's saved name.
  door::String usernum;
  door::String oldnamef;
  door::String name1;

 private:
  door::Session& s_;
  door::Graph& graph_;
  platform::Files& files_;
};

}  // namespace app
