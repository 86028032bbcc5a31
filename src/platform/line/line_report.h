// Where an endpoint says that something went wrong with it: one line of the program's
// (standard error in the program), "halcyone: COMn: " and what happened, its control bytes
// escaped.
#pragma once

#include <string>

#include "platform/diagnostics.h"
#include "platform/sysop_text.h"

namespace platform::line {

class LineReport {
 public:
  LineReport(Diagnostics& out, int com_number) : out_(&out), com_number_(com_number) {}
  void operator()(const std::string& what) const {
    out_->Line("halcyone: COM" + std::to_string(com_number_) + ": " + SysopText(what));
  }

 private:
  Diagnostics* out_;
  int com_number_;
};

}  // namespace platform::line
