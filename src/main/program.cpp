#include "main/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "door/session_state.h"
#include "main/door_units.h"
#include "main/name_restore.h"
#include "main/session_dump.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_files.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/options.h"
#include "platform/host/screen_dump.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_view.h"
#include "platform/host/text_console.h"
#include "platform/line/endpoints.h"
#include "platform/pc/pc.h"

namespace app {

namespace {

using platform::host::ConsoleMode;
using platform::host::HostOptions;

// How long the lines may take at exit to hand the caller what the door sent.
constexpr uint64_t kLineDrainMicros = 5'000'000;

void Complain(const std::string& what) {
  std::cerr << "halcyone: " << what << std::endl;
}

platform::pc::Environment EnvironmentFor(platform::host::OsKind os) {
  switch (os) {
    case platform::host::OsKind::Os2:
      return platform::pc::Environment::Os2;
    case platform::host::OsKind::Windows:
      return platform::pc::Environment::Windows;
    case platform::host::OsKind::DesqView:
      return platform::pc::Environment::DesqView;
    case platform::host::OsKind::Dos:
      break;
  }
  return platform::pc::Environment::Dos;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Closes a descriptor this function opened, on every way out.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the door's command line asks for its help screen (an option with the letter ?).
bool AsksForHelp(const platform::CommandLine& command_line) {
  for (const std::string& word : command_line.params) {
    if (word.size() >= 2 && word[1] == '?') return true;
  }
  return false;
}

// For a BBS's log: why a run ended without restoring the name, in the one line the door's own
// exits (all with code 0 or 66, and shown only on the local screen) do not give. Empty when
// the exit code or the door's own output already says it.
std::string WhyItEnded(int code, const door::Session& session,
                       const platform::CommandLine& command_line, const HostOptions& options,
                       const std::array<std::unique_ptr<platform::line::LazyLine>, 4>& lines,
                       bool shown_live) {
  if (code == 66) {
    return "started as '" + command_line.invocation_name +
           "' without a /! option, so the invocation-name check ended the run (give one, "
           "quoted for a shell: '/!HALCYONE.CFG')";
  }
  if (code != 0) return "";
  if (AsksForHelp(command_line)) {
    return shown_live ? "" : "the help screen (/?) was shown on the local screen; nothing restored";
  }
  const int port = session.Com_port;
  if (!session.Local && session.baud_rate > 0) {
    const std::string com = "COM" + std::to_string(port);
    if (port < 1 || port > 4) return "carrier lost: there is no port " + com + "; nothing restored";
    const std::size_t i = static_cast<std::size_t>(port - 1);
    const std::string option = "--com" + std::to_string(port);
    if (!lines[i]) {
      return com + ": no carrier: nothing is wired to the port (" + option + "=" + options.com[i] +
             "); nothing restored";
    }
    if (!lines[i]->Lines(0).dcd) {
      return com +
             (lines[i]->connected() ? ": carrier lost: the caller hung up"
                                    : ": no carrier: no caller was there") +
             "; nothing restored";
    }
  }
  return "the caller's time ran out (the time limit); nothing restored";
}

}  // namespace

std::vector<std::string> SplitCommandTail(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&]() {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (const std::string& arg : args) {
    for (char c : arg) {
      if (static_cast<unsigned char>(c) <= 32) {
        flush();
      } else {
        word.push_back(c);
      }
    }
    flush();
  }
  return words;
}

int RunProgram(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  std::string error;
  const std::optional<HostOptions> parsed = platform::host::ParseHostOptions(args, &error);
  if (!parsed) {
    Complain(error);
    return kUsageExit;
  }
  const HostOptions& options = *parsed;
  if (options.help || options.version) {
    std::cout << (options.help ? platform::host::HostHelpText() : platform::host::HostVersionText())
              << std::flush;
    return 0;
  }
  bool stdio_line = false;
  for (std::size_t i = 0; i < options.com.size(); ++i) {
    if (!platform::line::ValidateEndpoint(options.com[i], &error)) {
      Complain("--com" + std::to_string(i + 1) + ": " + error);
      return kUsageExit;
    }
    stdio_line = stdio_line || StartsWith(options.com[i], "stdio");
  }

  platform::host::InstallSignalHandlers();

  // The host side of the PC.
  platform::host::DosPaths paths;
  for (const auto& [letter, dir] : options.drives)
    paths.SetDrive(letter, dir);
  platform::host::HostFiles files(paths);
  platform::host::HostClock clock;
  platform::host::BudgetHeap heap(options.heap_bytes);

  // With the caller on standard input and output, the local keyboard is the controlling
  // terminal, if there is one, and nothing else may reach standard output.
  OwnedFd tty;
  int keyboard_fd = STDIN_FILENO;
  if (stdio_line) {
    tty.fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    keyboard_fd = tty.fd;
  }
  platform::host::FdKeyboard keyboard(keyboard_fd);
  platform::host::TextConsole console;
  console.SetKeyboard(&keyboard);

  // Each line opens when the session opens its port; what can be checked without a caller is
  // checked now, so a broken set-up ends before the door touches a file.
  std::array<std::unique_ptr<platform::line::LazyLine>, 4> lines;
  platform::pc::PcConfig pc_config;
  pc_config.environment = EnvironmentFor(options.os);
  pc_config.fossil_resident = options.fossil_resident;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!platform::line::PrepareEndpoint(options.com[i], static_cast<int>(i + 1), {}, &lines[i])) {
      return platform::line::kEndpointUnavailableExit;
    }
    pc_config.lines[i] = lines[i].get();
  }
  platform::pc::Pc pc(pc_config);

  platform::CommandLine command_line;
  command_line.params = SplitCommandTail(args);
  command_line.invocation_name = argv.empty() ? std::string() : argv[0];

  DoorUnits units(console, files, heap, pc, clock, command_line);
  door::Session& session = units.session;
  door::Uart& uart = units.uart;
  NameRestore restore(session, units.graph, files);

  // In the host terminal the model is drawn live and does the echo and editing of the keys.
  // Both are put back before anything else reaches standard output, and on every way out.
  const bool terminal =
      !stdio_line && (options.console == ConsoleMode::Terminal ||
                      (options.console == ConsoleMode::Auto && ::isatty(STDOUT_FILENO) == 1));
  std::optional<platform::host::TerminalKeyMode> key_mode;
  std::optional<platform::host::TerminalView> view;
  if (terminal) {
    key_mode.emplace(keyboard_fd);
    view.emplace(console, STDOUT_FILENO);
    console.SetView(&*view);
  }

  int code = 0;
  bool restored = false;
  std::string stop_message;
  try {
    // A signal that came before the start-up ends the run as a signal does.
    platform::host::ThrowIfSignalled();
    units.unit.startup();
    restore.Run();
    restored = true;
    code = 0;
  } catch (const platform::Halt& h) {
    code = h.code;
  } catch (const platform::RunError& e) {
    stop_message = platform::run_error_message(e);
    console.WriteLn(stop_message);
    code = e.number;
  }

  if (view) view->Close();
  key_mode.reset();
  if (!stop_message.empty()) {
    std::FILE* out = stdio_line ? stderr : stdout;
    std::fprintf(out, "%s\n", stop_message.c_str());
    std::fflush(out);
  }
  if (!restored) {
    const std::string why =
        WhyItEnded(code, session, command_line, options, lines, /*shown_live=*/terminal);
    if (!why.empty()) Complain(why);
  }

  try {
    uart.Release();
    // What is still in a UART or the FOSSIL driver's buffer goes out, then every line hands its
    // bytes to the caller before it closes.
    pc.FinishOutput();
  } catch (const platform::Halt&) {
  } catch (const platform::RunError&) {
  }
  for (const auto& line : lines) {
    if (line) line->Drain(kLineDrainMicros);
  }

  if (!options.screen_dump.empty() &&
      !platform::host::WriteScreenDump(console, options.screen_dump)) {
    Complain("cannot write the screen dump " + options.screen_dump);
  }
  if (!options.session_dump.empty() &&
      !platform::host::WriteWholeFile(options.session_dump, SessionAsJson(session, code))) {
    Complain("cannot write the session dump " + options.session_dump);
  }
  return code;
}

}  // namespace app
