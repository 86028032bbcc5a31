#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "door/ansi.h"
#include "main/ansi_preview.h"
#include "main/program.h"
#include "platform/host/screen_dump.h"
#include "platform/host/terminal_caps.h"
#include "platform/host/terminal_view.h"
#include "platform/host/text_console.h"
#include "platform/host/usage.h"
#include "platform/sysop_text.h"

namespace app {

namespace {

constexpr std::size_t kSauceSize = 128;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::size_t kSauceCommentCount = 104;  // offset of the comment-line count
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kCommentLineSize = 64;
constexpr char kSub = '\x1A';

constexpr std::string_view kSynopsis =
    "usage: halcyone-ansi FILE [--screen-dump=FILE] [--console=terminal|headless] [--ice]\n";

// One "halcyone-ansi: " line; a file name in it shows its control bytes escaped.
void Complain(const std::string& what) {
  std::cerr << "halcyone-ansi: " << platform::SysopText(what) << "\n";
}

int Usage(const std::string& what) {
  Complain(what);
  std::cerr << kSynopsis;
  return kUsageExit;
}

}  // namespace

std::string PreviewHelpText() {
  return std::string(kSynopsis) +
         "\nShows FILE as the halcyone door's local ANSI interpreter renders it on the 80x25\n"
         "console, live in this terminal, and writes the screen dump. Options:\n\n" +
         platform::host::OptionsHelp(platform::host::kPreviewProgram) + "\nExit codes:\n" +
         platform::host::ExitCodesHelp(platform::host::kPreviewProgram) +
         "\nSee halcyone-ansi(1).\n";
}

std::size_t SauceStart(std::string_view bytes) {
  if (bytes.size() < kSauceSize) return bytes.size();
  const std::size_t sauce = bytes.size() - kSauceSize;
  if (bytes.substr(sauce, kSauceId.size()) != kSauceId) return bytes.size();
  const auto comments = static_cast<unsigned char>(bytes[sauce + kSauceCommentCount]);
  const std::size_t block = kCommentId.size() + comments * kCommentLineSize;
  // A count that does not match what stands before the record leaves those bytes as text.
  if (comments > 0 && sauce >= block &&
      bytes.substr(sauce - block, kCommentId.size()) == kCommentId)
    return sauce - block;
  return sauce;
}

std::string_view ShownText(std::string_view bytes) {
  bytes = bytes.substr(0, SauceStart(bytes));
  return bytes.substr(0, bytes.find(kSub));
}

ArtReader::ArtReader(int fd, std::size_t block)
    : fd_(fd), block_(std::max<std::size_t>(block, 1)), buffer_(block_ + kMaxSauceBlock) {}

bool ArtReader::Next(std::string_view* piece) {
  *piece = {};
  while (!done_) {
    const std::size_t total = base_ + held_;
    // Bytes within a metadata block's length of the end read so far may still turn out to be
    // the record; only at the end of the file is it known where the text stops.
    std::size_t limit = 0;
    if (eof_) {
      const std::size_t tail = std::min(total, kMaxSauceBlock);
      limit = total - tail + SauceStart(std::string_view(buffer_.data() + held_ - tail, tail));
    } else if (total > kMaxSauceBlock) {
      limit = total - kMaxSauceBlock;
    }
    if (sub_ != std::string_view::npos) limit = std::min(limit, sub_);
    if (shown_ < limit) {
      *piece = std::string_view(buffer_.data() + (shown_ - base_), limit - shown_);
      shown_ = limit;
      return true;
    }
    // A SUB that far from the end read so far stands before any record: the text is over,
    // and the rest of the file is not read.
    if (eof_ || (sub_ != std::string_view::npos && sub_ + kMaxSauceBlock <= total)) {
      done_ = true;
      break;
    }
    if (!Fill()) return false;
  }
  return true;
}

bool ArtReader::Fill() {
  // What has been shown goes, except the last metadata block's length, which the record test
  // at the end needs.
  const std::size_t total = base_ + held_;
  std::size_t keep_from = std::min(shown_, total > kMaxSauceBlock ? total - kMaxSauceBlock : 0);
  keep_from = std::max(keep_from, base_);
  held_ = total - keep_from;
  std::memmove(buffer_.data(), buffer_.data() + (keep_from - base_), held_);
  base_ = keep_from;

  ssize_t n = 0;
  for (;;) {
    n = ::read(fd_, buffer_.data() + held_, std::min(block_, buffer_.size() - held_));
    if (n >= 0 || errno != EINTR) break;
    if (while_waiting_) while_waiting_();
  }
  if (n < 0) return false;
  if (n == 0) {
    eof_ = true;
    return true;
  }
  if (sub_ == std::string_view::npos) {
    const void* sub = std::memchr(buffer_.data() + held_, kSub, static_cast<std::size_t>(n));
    if (sub != nullptr)
      sub_ = base_ + static_cast<std::size_t>(static_cast<const char*>(sub) - buffer_.data());
  }
  held_ += static_cast<std::size_t>(n);
  return true;
}

int RunAnsiPreview(const std::vector<std::string>& argv) {
  std::string file, dump;
  bool terminal = ::isatty(STDOUT_FILENO) != 0;
  bool ice = false;
  // --help and --version answer on standard output, whatever else the line says.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--help" || argv[i] == "--version") {
      std::cout << (argv[i] == "--help" ? PreviewHelpText()
                                        : "halcyone-ansi " HALCYONE_VERSION "\n")
                << std::flush;
      return 0;
    }
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--screen-dump=", 0) == 0) {
      dump = a.substr(14);
      platform::host::DumpFormat format;
      if (dump.empty() || !platform::host::DumpFormatFor(dump, &format)) {
        return Usage("--screen-dump file must end in .txt, .json, .ans or .png, or be -");
      }
    } else if (a == "--console=terminal") {
      terminal = true;
    } else if (a == "--console=headless") {
      terminal = false;
    } else if (a == "--ice") {
      ice = true;
    } else if (a.rfind("--", 0) == 0 || !file.empty()) {
      return Usage("unexpected '" + a + "'");
    } else {
      file = a;
    }
  }
  if (file.empty()) return Usage("no file given");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Complain("cannot read " + file + ": " + std::strerror(errno));
    return 66;
  }

  platform::host::TextConsole console;
  console.SetBlinkEnabled(!ice);
  std::optional<platform::host::TerminalView> view;
  if (terminal && dump != "-") {
    // As in the door: a terminal whose description cannot place the cursor gets no view, and
    // one line says why instead of a silent empty screen.
    std::string why;
    std::optional<platform::host::TerminalCaps> caps =
        platform::host::LoadTerminalCapsFromEnvironment(STDOUT_FILENO, &why);
    if (caps) {
      view.emplace(console, STDOUT_FILENO, std::move(*caps));
      console.SetView(&*view);
    } else {
      Complain(why);
    }
  }
  door::Ansi ansi(console);
  ArtReader reader(fd);
  // A pipe may keep the reader waiting: a resize meanwhile is drawn at once.
  if (view) reader.SetWhileWaiting([&view] { view->Idle(); });
  std::string_view piece;
  bool read_ok = true;
  while ((read_ok = reader.Next(&piece)) && !piece.empty()) {
    ansi.ANSi_Write_Str(piece);
    console.ForgetSoundEvents();  // heard already, or nowhere to be heard
  }
  const int read_errno = errno;
  ::close(fd);
  if (view) view->Close();
  if (!read_ok) {
    Complain("cannot read " + file + ": " + std::strerror(read_errno));
    return 66;
  }
  std::string why;
  if (!dump.empty() && !platform::host::WriteScreenDump(console, dump, &why)) {
    Complain("cannot write " + dump + ": " + why);
    return 73;
  }
  return 0;
}

}  // namespace app
