#include "main/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <exception>
#include <functional>
#include <utility>

#include "main/com_lines.h"
#include "main/door_units.h"
#include "main/line_notes.h"
#include "main/name_restore.h"
#include "main/session_dump.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_files.h"
#include "platform/host/host_time.h"
#include "platform/host/log_sink.h"
#include "platform/host/options.h"
#include "platform/host/screen_dump.h"
#include "platform/host/signals.h"
#include "platform/line/endpoints.h"
#include "platform/sysop_text.h"

namespace app {

namespace {

using platform::host::ConsoleMode;
using platform::host::HostOptions;

// How long the lines may take at exit to hand the caller what the door sent.
constexpr uint64_t kLineDrainMicros = 5'000'000;

// One "halcyone: " line for the sysop; names in it from files or the caller show their control
// bytes escaped.
void Complain(platform::Diagnostics& out, const std::string& what) {
  out.Line("halcyone: " + platform::SysopText(what));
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

// One step of the program's end. It runs when its scope ends, however it ends, and is told
// whether an exception is passing through. A step that fails does not keep the later ones
// from running.
class AtExit {
 public:
  explicit AtExit(std::function<void(bool unwinding)> step)
      : step_(std::move(step)), exceptions_(std::uncaught_exceptions()) {}
  ~AtExit() {
    const bool unwinding = std::uncaught_exceptions() > exceptions_;
    try {
      step_(unwinding);
    } catch (...) {
    }
  }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void(bool)> step_;
  int exceptions_;
};

// How the run ended, as far as it is known.
struct Ending {
  int code = 0;
  bool restored = false;     // the name restore ran to its end
  std::string stop_message;  // "Runtime error N at PLACE.", for after the terminal is back
  std::string stop_reason;   // why the stop came, for a "halcyone: " line beside it, or empty
  std::string failure;       // what went wrong, for a "halcyone: " line at the very end
  // Why the door ended the run, as the place that ended it said, for a BBS's log.
  std::string why;
  bool why_shown_on_local_screen = false;
};

// The start-up and the name restore; the door's own ends give the exit code.
void RunSession(DoorUnits& units, NameRestore& restore, DoorHost& host, Ending& ending) {
  try {
    // A stop requested while a line was being opened (a listen or a connect waiting for its
    // peer) ends the run as a signal does, before the start-up takes the line for one whose
    // caller dropped carrier and ends normally.
    if (const std::optional<int> code = host.control.StopRequested()) platform::halt(*code);
    units.unit.startup();
    restore.Run();
    ending.restored = true;
    ending.code = 0;
  } catch (const platform::Halt& h) {
    ending.code = h.code;
    ending.why = h.why;
    ending.why_shown_on_local_screen = h.shown_on_local_screen;
  } catch (const platform::RunError& e) {
    ending.stop_message = platform::run_error_message(e);
    ending.stop_reason = e.reason;
    host.console.WriteLn(ending.stop_message);
    ending.code = e.number;
  }
}

void RunGuarded(DoorHost& host, const DoorRun& run, Ending& ending) {
  platform::Diagnostics& diagnostics = *host.diagnostics;
  const EndpointNotes notes_from_lines(host.lines);
  DoorUnits units(host.console, host.files, host.heap, host.pc, host.time_of_day, run.command_line,
                  host.notes != nullptr ? *host.notes : notes_from_lines);
  NameRestore restore(units.session, units.graph, host.files);

  // What every end does, in this order (the guards run in the reverse of their declaration):
  // the terminal is put back, the stop message printed, the port released, what the caller is
  // owed drains, a line that failed says so, a Halt's reason is printed, and the dumps are
  // written.
  const AtExit dumps([&](bool unwinding) {
    const int code = unwinding ? kInternalFailureExit : ending.code;
    std::string why;
    if (!run.screen_dump.empty() &&
        !platform::host::WriteScreenDump(host.console, run.screen_dump, &why)) {
      Complain(diagnostics, "cannot write the screen dump " + run.screen_dump + ": " + why);
    }
    if (!run.session_dump.empty() &&
        !platform::host::WriteWholeFile(run.session_dump, SessionAsJson(units.session, code),
                                        &why)) {
      Complain(diagnostics, "cannot write the session dump " + run.session_dump + ": " + why);
    }
  });
  // The one place a Halt's reason is printed: the door's own ends say why where they happen.
  const AtExit explain([&](bool unwinding) {
    if (unwinding || ending.why.empty()) return;
    if (ending.why_shown_on_local_screen && host.terminal.Shown()) return;
    Complain(diagnostics, ending.why);
  });
  // A line that failed on a write (its carrier dropped, so the door ended as on carrier loss)
  // ends the run as the failure it is, once the drain has had its last try.
  const AtExit line_failure([&](bool unwinding) {
    if (unwinding) return;
    for (std::size_t i = 0; i < host.lines.size(); ++i) {
      const std::string failure = host.lines[i] != nullptr ? host.lines[i]->Failure() : "";
      if (failure.empty()) continue;
      if (ending.code == 0) ending.code = platform::line::kLineFailedExit;
      Complain(diagnostics,
               "COM" + std::to_string(i + 1) + ": " + failure +
                   (ending.restored ? "; the name was restored" : "; nothing restored"));
    }
  });
  const AtExit drain([&](bool) {
    // What is still in a UART or the FOSSIL driver's buffer goes out, then every line hands
    // its bytes to the caller before it closes.
    host.pc.FinishOutput();
    for (platform::line::Endpoint* line : host.lines) {
      if (line != nullptr) line->Drain(kLineDrainMicros);
    }
  });
  const AtExit release([&](bool) {
    try {
      units.uart.Release();
    } catch (const platform::Halt&) {
      // A stop during the release's wait for the output: the port is put back all the same.
    } catch (const platform::RunError&) {
    } catch (const std::exception& e) {
      ending.code = kInternalFailureExit;
      ending.failure = e.what();
    }
  });
  const AtExit stop_message([&](bool) {
    if (ending.stop_message.empty()) return;
    const std::string stop_text = platform::SysopText(ending.stop_message);
    if (host.stop_messages != nullptr) {
      std::fprintf(host.stop_messages, "%s\n", stop_text.c_str());
      std::fflush(host.stop_messages);
    }
    if (host.stop_text_to_diagnostics) Complain(diagnostics, ending.stop_message);
    if (!ending.stop_reason.empty()) Complain(diagnostics, ending.stop_reason);
    if (!units.session.dropfilepath_cut.empty()) {
      Complain(diagnostics,
               "the drop-file path " + std::string(units.session.dropfilepath_cut.view()) +
                   " is longer than the 60 characters a DOS path may have; "
                   "--drive-X=DIR maps a long host directory to a short DOS path X:\\");
    }
  });
  const AtExit terminal([&](bool) { host.terminal.Restore(); });

  RunSession(units, restore, host, ending);
}

bool HasStdioLine(const HostOptions& options) {
  for (const std::string& com : options.com)
    if (StartsWith(com, "stdio")) return true;
  return false;
}

// Whether a --comN option names stdio, read before the options are checked (a bad one is
// reported where the checked ones would be).
bool AnyStdioOption(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (StartsWith(arg, "--com") && arg.find("=stdio") != std::string::npos) return true;
  }
  return false;
}

// Whether standard error is the very connection standard input is: a super-server (inetd,
// systemd's Accept=yes) hands the caller's socket over as all three.
bool StderrIsTheCallers() {
  struct stat in {};
  struct stat err {};
  return ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         platform::host::SameFile(in, err);
}

// The node the BBS named (the last /N option's text), for the log's lines; 1 without one, as
// the door's default.
std::string NodeOf(const std::vector<std::string>& words) {
  std::string node = "1";
  for (const std::string& word : words) {
    if (word.size() > 2 && (word[1] == 'N' || word[1] == 'n')) node = word.substr(2);
  }
  // Bytes past ASCII would reach the log as they are; the words hold none below 33.
  for (char& c : node) {
    if (static_cast<unsigned char>(c) > 126) c = '?';
  }
  return node;
}

// Where the local screen is shown: in the host terminal, or nowhere.
bool UseTerminal(const HostOptions& options, bool stdio_line) {
  return !stdio_line && (options.console == ConsoleMode::Terminal ||
                         (options.console == ConsoleMode::Auto && ::isatty(STDOUT_FILENO) == 1));
}

// The platform over the host, then the run.
int RunOnHost(const std::vector<std::string>& argv, const std::vector<std::string>& args,
              const HostOptions& options, platform::host::LogSink& log) {
  platform::Diagnostics& diagnostics = log;
  const bool stdio_line = HasStdioLine(options);

  platform::host::InstallSignalHandlers();
  // The signals' stop, and the lines: each opens when the session opens its port; what can be
  // checked without a caller is checked now, so a broken set-up ends before the door touches a
  // file.
  ComLines control;
  platform::line::OpenSettings line_settings;
  line_settings.diagnostics = &diagnostics;
  if (!control.Prepare(options.com, line_settings)) return kEndpointUnavailableExit;

  // The host side of the PC.
  platform::host::DosPaths paths;
  for (const auto& [letter, dir] : options.drives)
    paths.SetDrive(letter, dir);
  platform::host::HostTime time_of_day;
  platform::host::BudgetHeap heap(options.heap_bytes);
  platform::host::HostFiles files(paths, nullptr, &heap);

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

  platform::pc::PcConfig pc_config;
  pc_config.environment = EnvironmentFor(options.os);
  pc_config.fossil_resident = options.fossil_resident;
  pc_config.host = &control;
  pc_config.lines = control.endpoints();
  platform::pc::Pc pc(pc_config);

  // In the host terminal the model is drawn live and does the echo and editing of the keys.
  // A terminal whose description cannot place the cursor (TERM dumb or unset) gets no view:
  // the console is headless, and one line says why.
  std::optional<platform::host::TerminalCaps> term_caps;
  if (UseTerminal(options, stdio_line)) {
    std::string why;
    term_caps = platform::host::LoadTerminalCapsFromEnvironment(STDOUT_FILENO, &why);
    if (!term_caps) Complain(diagnostics, why);
  }
  std::optional<HostTerminal> terminal;
  if (term_caps) {
    terminal.emplace(console, keyboard_fd, STDOUT_FILENO, std::move(*term_caps));
  } else {
    terminal.emplace();
  }
  // A resize while a line waits in the host (a listen for its caller) is drawn then, not at
  // the end of the wait; the step goes before the terminal does.
  control.SetWhileWaiting([&terminal] { terminal->Idle(); });
  const AtExit forget_terminal([&control](bool) { control.SetWhileWaiting(nullptr); });

  // The stop text goes where the local screen's text goes once the terminal is back, except
  // onto the caller's connection; and into the log as well where that is not standard error.
  std::FILE* stop_messages = stdout;
  if (stdio_line) stop_messages = log.stderr_is_callers() ? nullptr : stderr;
  DoorHost host{files, time_of_day,     heap,      console,       control,
                pc,    pc_config.lines, *terminal, stop_messages, &diagnostics};
  host.stop_text_to_diagnostics = !log.OnStderr() || stop_messages == nullptr;
  DoorRun run;
  run.command_line.params = SplitCommandTail(args);
  run.command_line.invocation_name = argv.empty() ? std::string() : argv[0];
  run.screen_dump = options.screen_dump;
  run.session_dump = options.session_dump;
  files.SetNotes([&host](const std::string& note) { Complain(*host.diagnostics, note); });
  const LineNotes notes(control.lines(), options.com, paths);
  host.notes = &notes;
  return RunDoor(host, run);
}

}  // namespace

HostTerminal::HostTerminal(platform::host::TextConsole& console, int keyboard_fd, int out_fd,
                           platform::host::TerminalCaps caps)
    : console_(&console) {
  key_mode_.emplace(keyboard_fd);
  view_ = std::make_unique<platform::host::TerminalView>(console, out_fd, std::move(caps));
  console.SetView(view_.get());
}

HostTerminal::~HostTerminal() {
  Restore();
  if (console_ != nullptr) console_->SetView(nullptr);
}

void HostTerminal::Idle() {
  if (view_) view_->Idle();
}

void HostTerminal::Restore() {
  if (view_) view_->Close();
  key_mode_.reset();
}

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

namespace {

// Runs body for its exit code. Anything but the door's own ways of ending still unwinds, so
// whatever was built is put back, and then leaves one line and the internal-failure exit.
template <typename Body>
int ExitCodeOf(platform::Diagnostics& diagnostics, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Complain(diagnostics, e.what());
  } catch (...) {
    Complain(diagnostics, "unexpected failure");
  }
  return kInternalFailureExit;
}

}  // namespace

int RunDoor(DoorHost& host, const DoorRun& run) {
  platform::Diagnostics& diagnostics =
      host.diagnostics != nullptr ? *host.diagnostics : platform::StderrLines();
  host.diagnostics = &diagnostics;
  return ExitCodeOf(diagnostics, [&] {
    Ending ending;
    RunGuarded(host, run, ending);
    if (!ending.failure.empty()) Complain(diagnostics, ending.failure);
    return ending.code;
  });
}

int RunProgram(const std::vector<std::string>& argv) {
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  // The program's own lines go to standard error until the options say otherwise; never onto
  // a caller's connection.
  platform::host::LogSink log;
  log.SetNode(NodeOf(SplitCommandTail(args)));
  if (AnyStdioOption(args) && StderrIsTheCallers()) log.StderrIsCallers();
  platform::Diagnostics& diagnostics = log;

  // The host options, checked before anything else happens.
  std::string error;
  const std::optional<HostOptions> parsed = platform::host::ParseHostOptions(args, &error);
  if (!parsed) {
    Complain(diagnostics, error);
    return kUsageExit;
  }
  const HostOptions& options = *parsed;
  if (options.help || options.version) {
    const std::string text =
        options.help ? platform::host::HostHelpText() : platform::host::HostVersionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (options.log == platform::host::LogKind::Syslog) log.UseSyslog();
  for (std::size_t i = 0; i < options.com.size(); ++i) {
    if (!platform::line::ValidateEndpoint(options.com[i], &error)) {
      Complain(diagnostics, "--com" + std::to_string(i + 1) + ": " + error);
      return kUsageExit;
    }
  }
  // The directory first, so that a relative log file is in it too.
  if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) {
    Complain(diagnostics, "--dir: cannot change to " + options.dir + ": " + std::strerror(errno));
    return kUsageExit;
  }
  if (options.log == platform::host::LogKind::File && !log.UseFile(options.log_file, &error)) {
    Complain(diagnostics, "--log: cannot append to " + options.log_file + ": " + error);
    return kUsageExit;
  }

  return ExitCodeOf(diagnostics, [&] { return RunOnHost(argv, args, options, log); });
}

}  // namespace app
