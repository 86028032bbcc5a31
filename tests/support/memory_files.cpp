/*
 * Keeps DOS files as a map from folded name to bytes and hands out readers and writers over it.
 * Opens, rewrites, replaces, erases, writes and commits pass through Record before they touch the
 * map, so an injected failure leaves the stored bytes as they were. Writers share that count and
 * refer back to the MemoryFiles, which must outlive them. Add, Read and Exists are not counted.
 */
#include "support/memory_files.h"

#include <utility>

#include "platform/halt.h"
#include "platform/host/host_files.h"

namespace testing_support {

namespace {

using platform::TextWriter;

[[noreturn]] void Fail(int dos_error, std::string_view op, const std::string& name) {
  platform::run_error(dos_error, std::string(op) + " " + name);
}

// Writes into a buffer; Rewrite's file changes as it is written, Replace's only on Close.
class MemoryWriter : public TextWriter {
 public:
  // The name arrives already folded; an empty one means standard output.
  MemoryWriter(MemoryFiles& files, std::string name, bool replacing)
      : files_(files), name_(std::move(name)), replacing_(replacing) {}

  void Write(std::string_view bytes) override {
    if (closed_) return;
    if (const int e = files_.Record(MemoryFiles::Op::Write, name_)) Fail(e, "write", name_);
    pending_.append(bytes);
    if (!replacing_) Flush();
  }
  void Close() override {
    if (closed_) return;
    // Set before the commit is recorded, so a commit that fails is not tried again by a later
    // Close. A replacing writer destroyed without Close leaves the old file in place.
    closed_ = true;
    // A rewritten file has no commit step: one write and a close make two operations with Rewrite,
    // but three with Replace.
    if (!replacing_) return;
    if (const int e = files_.Record(MemoryFiles::Op::Commit, name_)) Fail(e, "close", name_);
    Flush();
  }

 private:
  void Flush() {
    if (name_.empty()) {
      files_.standard_output += pending_;
    } else {
      // Rewrite emptied the file on opening, so what is read back here comes from earlier writes:
      // "ab" and then "c" give "abc".
      std::string whole = replacing_ ? std::string() : files_.Read(name_);
      files_.Add(name_, whole + pending_);
    }
    pending_.clear();
  }

  MemoryFiles& files_;
  std::string name_;
  bool replacing_;
  bool closed_ = false;
  std::string pending_;
};

}  // namespace

// Slashes and case are settled first, so the prefix tests need only one spelling: "c:/door/a.txt"
// becomes "DOOR\A.TXT". Another drive's letter stays in the name.
std::string MemoryFiles::Fold(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  if (out.size() >= 2 && out[1] == ':' && out[0] == 'C') out.erase(0, 2);
  if (!out.empty() && out[0] == '\\') out.erase(0, 1);
  return out;
}

void MemoryFiles::Add(std::string_view name, std::string bytes) {
  files_[Fold(name)] = std::move(bytes);
}

bool MemoryFiles::Exists(std::string_view name) const {
  return files_.contains(Fold(name));
}

std::string MemoryFiles::Read(std::string_view name) const {
  const auto it = files_.find(Fold(name));
  return it == files_.end() ? std::string() : it->second;
}

std::vector<std::string> MemoryFiles::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_)
    names.push_back(name);
  return names;
}

// The operation is logged even when it fails. With fail_at_ 3, the third push makes the size 3 and
// failed_ 2, its index. The count runs from the object's creation, not from the FailAt call, and 0
// never matches.
int MemoryFiles::Record(Op::Kind kind, const std::string& name) {
  ops_.push_back(Op{kind, name});
  if (static_cast<int>(ops_.size()) != fail_at_) return 0;
  failed_ = static_cast<int>(ops_.size()) - 1;
  return fail_error_;
}

std::unique_ptr<platform::TextReader> MemoryFiles::TryOpenRead(std::string_view name,
                                                               platform::LineEnds ends,
                                                               int* error) {
  const std::string folded = Fold(name);
  int e = Record(Op::Open, folded);
  // An injected error takes precedence over a missing file. A file that is merely missing leaves
  // failed() null, since only Record sets it.
  if (e == 0 && !folded.empty() && !files_.contains(folded)) e = platform::kFileNotFound;
  if (e != 0) {
    if (error != nullptr) *error = e;
    return nullptr;
  }
  if (error != nullptr) *error = 0;
  return platform::host::MakeMemoryReader(folded.empty() ? standard_input : files_[folded], ends);
}

std::unique_ptr<platform::TextReader> MemoryFiles::OpenRead(std::string_view name,
                                                            platform::LineEnds ends) {
  int error = 0;
  std::unique_ptr<platform::TextReader> reader = TryOpenRead(name, ends, &error);
  if (reader == nullptr) Fail(error, "open", std::string(name));
  return reader;
}

std::unique_ptr<TextWriter> MemoryFiles::Rewrite(std::string_view name) {
  const std::string folded = Fold(name);
  if (const int e = Record(Op::Rewrite, folded)) Fail(e, "create", folded);
  // Creates the file if need be and empties it at once, before any write.
  if (!folded.empty()) files_[folded].clear();
  return std::make_unique<MemoryWriter>(*this, folded, false);
}

std::unique_ptr<TextWriter> MemoryFiles::Replace(std::string_view name) {
  const std::string folded = Fold(name);
  // Standard output has no old content to keep, so this is logged as a Rewrite and its writes show
  // immediately.
  if (folded.empty()) return Rewrite(name);
  if (const int e = Record(Op::Replace, folded)) Fail(e, "create", folded);
  return std::make_unique<MemoryWriter>(*this, folded, true);
}

void MemoryFiles::Erase(std::string_view name) {
  const std::string folded = Fold(name);
  int e = Record(Op::Erase, folded);
  if (e == 0 && !files_.contains(folded)) e = platform::kFileNotFound;
  if (e != 0) Fail(e, "erase", folded);
  files_.erase(folded);
}

}  // namespace testing_support
