// DOS text files. Names are DOS names: "\" separates directories, "X:" selects a drive, and
// letter case does not matter. An empty name is the standard input (reading) or the standard
// output (writing). A failing operation that the caller did not ask to fail quietly throws
// RunError with the DOS error number.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// How a reader finds the end of a line.
enum class LineEnds {
  // CR ends a line and swallows one LF right after it; a bare LF stays in the line.
  Dos,
  // As Dos, but a file that holds no CR at all is read with LF as its line end.
  DosOrLf,
};

class TextReader {
 public:
  virtual ~TextReader() = default;
  // True at the end of the data, or at a Ctrl-Z.
  virtual bool Eof() = 0;
  // The next line without its end. A line longer than `capacity` is cut there and the rest
  // of the line is skipped.
  std::string ReadLn(std::size_t capacity) {
    std::string line;
    ReadLnInto(&line, capacity);
    return line;
  }
  // The same into *line, in the room it already has: a reader of many lines allocates once.
  virtual void ReadLnInto(std::string* line, std::size_t capacity) = 0;
  // With LineEnds::DosOrLf: true when the file held no CR and LF was taken as the line end.
  virtual bool LfOnly() const = 0;
  virtual void Close() = 0;
};

class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual void Write(std::string_view bytes) = 0;
  void WriteLn(std::string_view bytes, std::string_view line_end = "\r\n") {
    Write(bytes);
    Write(line_end);
  }
  // Flushes and closes. For a replacement (Files::Replace) this is the moment the new
  // contents take the old file's place; until then the old file is untouched.
  virtual void Close() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // nullptr when the file cannot be opened; *error (when given) receives the DOS error.
  virtual std::unique_ptr<TextReader> TryOpenRead(std::string_view name, LineEnds ends,
                                                  int* error) = 0;
  std::unique_ptr<TextReader> TryOpenRead(std::string_view name) {
    return TryOpenRead(name, LineEnds::Dos, nullptr);
  }
  // As TryOpenRead, but a failure is the run-time error stop.
  virtual std::unique_ptr<TextReader> OpenRead(std::string_view name, LineEnds ends) = 0;
  // As OpenRead, and the file stays held under an exclusive advisory lock until the reader is
  // destroyed (Close does not end it): one holder at a time. A file that was deleted or
  // replaced while this run waited for the lock is not found (2).
  virtual std::unique_ptr<TextReader> OpenReadLocked(std::string_view name, LineEnds ends) {
    return OpenRead(name, ends);
  }
  // Creates or truncates the file at once.
  virtual std::unique_ptr<TextWriter> Rewrite(std::string_view name) = 0;
  // New contents for an existing or new file, written beside it and put in its place on
  // Close; a failure at any step leaves the old file whole. An empty name is Rewrite("").
  virtual std::unique_ptr<TextWriter> Replace(std::string_view name) = 0;
  virtual void Erase(std::string_view name) = 0;
};

}  // namespace platform
