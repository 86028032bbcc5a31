// The ANSI preview tool: a file through the door's local ANSI interpreter onto the console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// The longest metadata block at the end of an art file: the SAUCE record (128 bytes) after
// "COMNT" and its up to 255 comment lines of 64 bytes.
inline constexpr std::size_t kMaxSauceBlock = 128 + 5 + 255 * 64;

// Where the metadata block at the end of bytes begins: the SAUCE record, with its comment
// block when one stands before it; bytes.size() when there is no record.
std::size_t SauceStart(std::string_view bytes);

// What the preview shows of a file: the text before the first SUB (Ctrl-Z), which ends a text
// file as DOS TYPE and art viewers read it, and never the SAUCE record or its comment block.
std::string_view ShownText(std::string_view bytes);

// Reads what ShownText would give of a file, a block at a time, so that no more than a block
// and the possible metadata block at its end are held, whatever the file's size. Works on
// pipes as well as on files.
class ArtReader {
 public:
  static constexpr std::size_t kDefaultBlock = 64 * 1024;

  explicit ArtReader(int fd, std::size_t block = kDefaultBlock);

  // The next piece of shown text, valid until the next call; empty once the text has ended.
  // False when reading fails (errno tells why).
  bool Next(std::string_view* piece);
  // Run when a read is interrupted by a signal (a resize of the terminal while a pipe keeps the
  // reader waiting), before it reads again.
  void SetWhileWaiting(std::function<void()> step) { while_waiting_ = std::move(step); }

 private:
  // Reads one more block behind what is held; false on a read error.
  bool Fill();

  int fd_;
  std::size_t block_;
  std::vector<char> buffer_;  // the held bytes: the file from offset base_ on
  std::size_t base_ = 0;      // the file offset of buffer_[0]
  std::size_t held_ = 0;      // bytes in buffer_
  std::size_t shown_ = 0;     // the file offset up to which text has been handed out
  std::size_t sub_ = std::string_view::npos;  // the file offset of the first SUB, once seen
  bool eof_ = false;
  bool done_ = false;
  std::function<void()> while_waiting_;
};

// What halcyone-ansi --help prints.
std::string PreviewHelpText();

int RunAnsiPreview(const std::vector<std::string>& argv);

}  // namespace app
