#include "main/name_restore.h"

#include <memory>

namespace app {

void NameRestore::Run() {
  graph_.set_foreground(7);
  graph_.set_background(0);
  graph_.sclrscr();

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
  }
  dropfile = s_.dropfilepath;
  dropfile += file_name;
  if (file_name.empty()) dropfile = "";

  // Every line is kept, however many there are. A file without any CR comes from a package
  // that ends lines with LF alone; it is read and written back that way. Standard input
  // (no drop file selected) is copied with DOS line ends.
  const platform::LineEnds ends =
      dropfile.empty() ? platform::LineEnds::Dos : platform::LineEnds::DosOrLf;
  const std::unique_ptr<platform::TextReader> in = files_.OpenRead(dropfile, ends);
  while (!in->Eof())
    s.push_back(in->ReadLn(door::String::kCapacity));
  const bool lf_only = in->LfOnly();
  in->Close();

  usernum = door::Int_To_Str(s_.Node_Num);
  oldnamef = "oldname.";
  oldnamef += usernum;

  // An old-name file written with LF line ends must not carry its LF into the drop file.
  const std::unique_ptr<platform::TextReader> old =
      files_.OpenRead(oldnamef, platform::LineEnds::DosOrLf);
  name1 = old->Eof() ? std::string() : old->ReadLn(door::String::kCapacity);
  old->Close();

  const std::string_view line_end = lf_only ? "\n" : "\r\n";
  const std::unique_ptr<platform::TextWriter> out = files_.Replace(dropfile);
  for (std::size_t k = 1; k <= s.size(); ++k) {
    out->WriteLn(static_cast<int>(k) == line ? name1.view() : std::string_view(s[k - 1]), line_end);
  }
  out->Close();

  files_.Erase(oldnamef);
}

}  // namespace app
