// DOS files held in memory, for the door units' tests: nothing touches the disk or the
// process's working directory. Every open, replace and erase is recorded, and any one of them
// can be made to fail with a chosen DOS error, so a test can show what a unit does when the
// disk lets it down at each step.
//
// Names are folded as DOS folds them: letter case does not matter, "/" and "\" are alike, and
// a name without a drive (or with C:) is on drive C, whose current directory is its root.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace testing_support {

class MemoryFiles : public platform::Files {
 public:
  // One file operation, in the order the unit made them.
  struct Op {
    enum Kind { Open, Rewrite, Replace, Write, Commit, Erase } kind;
    std::string name;  // as folded
    bool operator==(const Op&) const = default;
  };

  void Add(std::string_view name, std::string bytes);
  bool Exists(std::string_view name) const;
  // The file's bytes; empty when there is no such file.
  std::string Read(std::string_view name) const;
  // Every name held, folded, in order.
  std::vector<std::string> Names() const;

  // What the empty name reads (standard input) and what writing to it gave (standard output).
  std::string standard_input;
  std::string standard_output;

  // The operations so far, and how many there were.
  const std::vector<Op>& ops() const { return ops_; }
  // Operation number n (counting from 1) fails with the DOS error; 0 is none.
  void FailAt(int n, int dos_error) {
    fail_at_ = n;
    fail_error_ = dos_error;
  }
  // The operation that failed, if one did.
  const Op* failed() const {
    return failed_ >= 0 ? &ops_[static_cast<std::size_t>(failed_)] : nullptr;
  }

  // The folded name DOS would see.
  static std::string Fold(std::string_view name);

  // platform::Files.
  std::unique_ptr<platform::TextReader> TryOpenRead(std::string_view name, platform::LineEnds ends,
                                                    int* error) override;
  std::unique_ptr<platform::TextReader> OpenRead(std::string_view name,
                                                 platform::LineEnds ends) override;
  std::unique_ptr<platform::TextWriter> Rewrite(std::string_view name) override;
  std::unique_ptr<platform::TextWriter> Replace(std::string_view name) override;
  void Erase(std::string_view name) override;

  // For the writers: records the operation; the DOS error when it is the one to fail, else 0.
  int Record(Op::Kind kind, const std::string& name);

 private:
  std::map<std::string, std::string> files_;
  std::vector<Op> ops_;
  int fail_at_ = 0;
  int fail_error_ = 0;
  int failed_ = -1;
};

}  // namespace testing_support
