// Where an endpoint says that something went wrong with it: one line on a stream (stderr in
// the program), "halcyone: COMn: " and what happened, its control bytes escaped.
#pragma once

#include <ostream>
#include <string>

#include "platform/sysop_text.h"

namespace platform::line {

class LineReport {
 public:
  LineReport(std::ostream& out, int com_number) : out_(&out), com_number_(com_number) {}
  void operator()(const std::string& what) const {
    *out_ << "halcyone: COM" << com_number_ << ": " << SysopText(what) << std::endl;
  }

 private:
  std::ostream* out_;
  int com_number_;
};

}  // namespace platform::line
