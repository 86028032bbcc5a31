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

  // Resets the caller's colours and screen, rewrites the drop file with the saved name on its
  // name line and deletes the old-name file. Throws RunError when a file operation fails; the
  // drop file is then either the old one or the new one, whole.
  void Run();

  // What Run selected and read; kept for tests and the dumps.
  int16_t line = 0;
  door::String dropfile;
  std::vector<std::string> s;  // the drop file's lines in file order
  door::ShortString<3> usernum;
  door::String oldnamef;
  door::String name1;

 private:
  door::Session& s_;
  door::Graph& graph_;
  platform::Files& files_;
};

}  // namespace app
