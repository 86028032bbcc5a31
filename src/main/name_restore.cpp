#include "main/name_restore.h"

#include <limits>
#include <memory>
#include <string>

#include "platform/halt.h"

namespace app {

void NameRestore::Run() {
  usernum = door::Int_To_Str(s_.Node_Num);
  oldnamef = "oldname.";
  oldnamef += usernum;

  // The type is compared exactly, letter case and blanks included. One the restore has no name
  // line for can restore nothing: the saved name is kept for a run set up right, and nothing is
  // read or written.
  const std::string_view type = s_.BBSType;
  std::string_view file_name;
  if (type == "DOORSYS") {
    file_name = "door.sys";
    line = 10;
  } else if (type == "DORINFO1") {
    file_name = "dorinfo1.def";
    line = 7;
  } else if (type == "TRIBBS") {
    file_name = "tribbs.sys";
    line = 2;
  } else {
    platform::halt(platform::kSetUpWrongExit,
                   "BBS type '" + std::string(type) +
                       "' has no name line to restore (the types are DOORSYS, DORINFO1 and "
                       "TRIBBS, in capitals); " +
                       oldnamef.str() + " kept, nothing written");
  }

  graph_.set_foreground(7);
  graph_.set_background(0);
  graph_.sclrscr();

  dropfile = s_.dropfilepath;
  dropfile += file_name;

  // Every line is kept, however many there are. A file without any CR comes from a package
  // that ends lines with LF alone; it is read and written back that way. Each line is written back
  // as long as it was read: only the name line is the door's to change, and a line cut to 255 would
  // lose the rest of it (or of the file, when a stray CR makes an LF file one line).
  std::unique_ptr<platform::TextReader> in = files_.OpenRead(dropfile, platform::LineEnds::DosOrLf);
  while (!in->Eof())
    s.push_back(in->ReadLn(std::numeric_limits<std::size_t>::max()));
  const bool lf_only = in->LfOnly();
  in->Close();
  in.reset();

  // Held until it is deleted, so a second run on this node waits and then finds it gone.
  // An old-name file written with LF line ends must not carry its LF into the drop file.
  const std::unique_ptr<platform::TextReader> old =
      files_.OpenReadLocked(oldnamef, platform::LineEnds::DosOrLf);
  name1 = old->Eof() ? std::string() : old->ReadLn(door::String::kCapacity);
  old->Close();
  // The name is one line of the drop file: a CR, LF or Ctrl-Z in it would end that line and
  // add lines of the caller's making (an access level, say) after it.
  const std::size_t end = name1.view().find_first_of("\r\n\x1A");
  if (end != std::string_view::npos) name1 = name1.view().substr(0, end);

  const std::string_view line_end = lf_only ? "\n" : "\r\n";
  const std::unique_ptr<platform::TextWriter> out = files_.Replace(dropfile);
  for (std::size_t k = 1; k <= s.size(); ++k) {
    out->WriteLn(static_cast<int>(k) == line ? name1.view() : std::string_view(s[k - 1]), line_end);
  }
  out->Close();

  try {
    files_.Erase(oldnamef);
  } catch (platform::RunError& e) {
    // The new drop file is in: what the log needs to know is that the name is not lost.
    if (!e.reason.empty()) {
      e.reason +=
          "; the name was restored, but the old-name file is still there and the next "
          "run restores it again";
    }
    throw;
  }
}

}  // namespace app
