#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "door/ansi.h"
#include "main/ansi_preview.h"
#include "main/program.h"
#include "platform/host/screen_dump.h"
#include "platform/host/terminal_view.h"
#include "platform/host/text_console.h"

namespace app {

namespace {

constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kCommentLineSize = 64;
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kSauceCommentCount = 104;  // offset of the comment-line count

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Usage(const std::string& what) {
  std::cerr << "halcyone-ansi: " << what << "\n"
            << "usage: halcyone-ansi FILE [--screen-dump=FILE] [--console=terminal|headless]\n";
  return kUsageExit;
}

}  // namespace

std::string_view StripSauce(std::string_view bytes) {
  if (bytes.size() >= kSauceSize && bytes.substr(bytes.size() - kSauceSize, 7) == "SAUCE00") {
    const std::size_t sauce = bytes.size() - kSauceSize;
    const auto comments = static_cast<unsigned char>(bytes[sauce + kSauceCommentCount]);
    bytes = bytes.substr(0, sauce);
    const std::size_t block = kCommentId.size() + comments * kCommentLineSize;
    if (comments > 0 && bytes.size() >= block &&
        bytes.substr(bytes.size() - block, kCommentId.size()) == kCommentId) {
      bytes = bytes.substr(0, bytes.size() - block);
    }
    if (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
  }
  return bytes;
}

int RunAnsiPreview(const std::vector<std::string>& argv) {
  std::string file, dump;
  bool terminal = ::isatty(STDOUT_FILENO) != 0;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.rfind("--screen-dump=", 0) == 0) {
      dump = a.substr(14);
      platform::host::DumpFormat format;
      if (dump.empty() || !platform::host::DumpFormatFor(dump, &format)) {
        return Usage("--screen-dump file must end in .txt, .json or .ans, or be -");
      }
    } else if (a == "--console=terminal") {
      terminal = true;
    } else if (a == "--console=headless") {
      terminal = false;
    } else if (a.rfind("--", 0) == 0 || !file.empty()) {
      return Usage("unexpected '" + a + "'");
    } else {
      file = a;
    }
  }
  if (file.empty()) return Usage("no file given");
  std::string bytes;
  if (!ReadWholeFile(file, &bytes)) {
    std::cerr << "halcyone-ansi: cannot read " << file << "\n";
    return 66;
  }

  platform::host::TextConsole console;
  std::optional<platform::host::TerminalView> view;
  if (terminal && dump != "-") {
    view.emplace(console, STDOUT_FILENO);
    console.SetView(&*view);
  }
  door::Ansi ansi(console);
  ansi.ANSi_Write_Str(StripSauce(bytes));
  if (view) view->Close();
  if (!dump.empty() && !platform::host::WriteScreenDump(console, dump)) {
    std::cerr << "halcyone-ansi: cannot write " << dump << "\n";
    return 73;
  }
  return 0;
}

}  // namespace app
