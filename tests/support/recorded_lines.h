// The program's own lines as a test sees them: each line with its line end, in one text.
#pragma once

#include <string>
#include <string_view>

#include "platform/diagnostics.h"

namespace testing_support {

class RecordedLines final : public platform::Diagnostics {
 public:
  void Line(std::string_view line) override {
    text_.append(line);
    text_.push_back('\n');
  }
  const std::string& str() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace testing_support
