// The door's local screen and keyboard in a real terminal: tmux, driven with send-keys and
// read back with capture-pane, with the terminal types and locales a sysop sits at.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "support/scenario.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::RunOptions;
using testing_support::TempDir;

constexpr const char* kTmux = "/usr/bin/tmux";

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One tmux server of its own, one window, the door started in it by a small shell script
// that notes the terminal's settings before and after and the exit code, then stays.
class TmuxPane {
 public:
  explicit TmuxPane(const TempDir& dir) : dir_(dir), socket_(dir.str() + "/tmux.sock") {}
  ~TmuxPane() { Tmux({"kill-server"}); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // env: TERM and LANG for the door (an empty TERM is unset).
  void Start(const std::string& term, const std::string& lang, int cols, int rows,
             const std::vector<std::string>& door_args) {
    StartProgram(testing_support::DoorBinary(), term, lang, cols, rows, door_args);
  }
  // The same for another of the programs (halcyone-ansi).
  void StartProgram(const std::string& binary, const std::string& term, const std::string& lang,
                    int cols, int rows, const std::vector<std::string>& door_args) {
    std::string door = "exec env";
    if (term.empty()) {
      door += " -u TERM";
    } else {
      door += " TERM=" + term;
    }
    door += " LANG=" + lang + " LC_ALL=" + lang;
    for (const std::string& word : testing_support::CommandFor(binary))
      door += " " + Quoted(word);
    for (const std::string& a : door_args)
      door += " " + Quoted(a);
    // The script outlives a Ctrl-C, which the terminal sends to the door and to it alike.
    const std::string script = "trap : INT; cd " + Quoted(dir_.str()) +
                               " && stty -g > stty.before"
                               " && sh -c " +
                               Quoted("echo $$ > door.pid; " + door) +
                               " 2> door.err; echo \"exit=$?\"; stty -g > stty.after; "
                               "echo done > door.done; sleep 600";
    const auto r = Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                         std::to_string(rows), "sh -c " + Quoted(script)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The pane's rows as text; with_escapes adds the colours as tmux sends them.
  std::vector<std::string> Rows(bool with_escapes = false) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "t"};
    if (with_escapes) args.push_back("-e");
    std::istringstream in(Tmux(args).out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
      rows.push_back(line);
    return rows;
  }
  std::string Row(int y) {
    const std::vector<std::string> rows = Rows();
    return y >= 1 && y <= static_cast<int>(rows.size()) ? rows[y - 1] : std::string();
  }
  bool Shows(const std::string& text) {
    for (const std::string& row : Rows())
      if (row.find(text) != std::string::npos) return true;
    return false;
  }
  // Waits up to 20 seconds for pred.
  bool WaitFor(const std::function<bool()>& pred) {
    return testing_support::Eventually(pred, std::chrono::seconds(20));
  }
  bool WaitShows(const std::string& text) {
    return WaitFor([&] { return Shows(text); });
  }
  bool WaitEnded() {
    return WaitFor([&] { return dir_.Exists("door.done"); });
  }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_EQ(Tmux(args).exit_code, 0);
  }
  void Resize(int cols, int rows) {
    const auto r =
        Tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  int DoorPid() { return std::atoi(dir_.Read("door.pid").c_str()); }
  bool TerminalPutBack() {
    return !dir_.Read("stty.before").empty() && dir_.Read("stty.before") == dir_.Read("stty.after");
  }

 private:
  testing_support::RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-S", socket_, "-f", "/dev/null"});
    RunOptions options;
    options.binary = kTmux;
    options.timeout_seconds = 20;
    return RunHalcyone(args, options);
  }

  const TempDir& dir_;
  std::string socket_;
};

class InTmux : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed";
  }
  // A local session without a drop file: the local login asks for the name, the status line
  // shows it, and the missing drop file ends the run (exit 2).
  const std::vector<std::string> kLocalLogin{"/L", "/N1", "--session-dump=session.json"};
  TempDir node_;
  TmuxPane pane_{node_};
};

bool AllAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 128) return false;
  return true;
}

// Rows without the trailing blank ones left out.
std::vector<std::string> Trimmed(std::vector<std::string> rows) {
  while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos)
    rows.pop_back();
  return rows;
}

struct TermCase {
  const char* term;
  const char* lang;
};

void PrintTo(const TermCase& c, std::ostream* os) {
  *os << "TERM=" << c.term << " LANG=" << c.lang;
}

class InEveryTerminal : public InTmux, public testing::WithParamInterface<TermCase> {};

TEST_P(InEveryTerminal, TheLocalLoginAndTheStatusLineAreReadableOrTheConsoleIsHeadless) {
  const TermCase& c = GetParam();
  const bool utf8 = std::string(c.lang) == "C.UTF-8";
  pane_.Start(c.term, c.lang, 80, 25, kLocalLogin);
  if (std::string(c.term) == "dumb" || std::string(c.term).empty()) {
    // Nothing is drawn; the one line says why, and the keyboard still answers the login. The
    // line may reach the file in more than one write: it is read once it is whole.
    ASSERT_TRUE(pane_.WaitFor([&] {
      const std::string err = node_.Read("door.err");
      return !err.empty() && err.back() == '\n';
    }));
    const std::string why = std::string(c.term).empty()
                                ? "halcyone: TERM is not set: the console is headless\n"
                                : "halcyone: terminal 'dumb' cannot place the cursor: the "
                                  "console is headless\n";
    EXPECT_EQ(node_.Read("door.err"), why);
    EXPECT_FALSE(pane_.Shows("Local Logon"));
    pane_.Keys({"Ada", "Enter"});
    ASSERT_TRUE(pane_.WaitEnded());
    EXPECT_TRUE(pane_.Shows("exit=2"));
    EXPECT_TRUE(pane_.TerminalPutBack());
    return;
  }
  ASSERT_TRUE(pane_.WaitShows("Please enter your name")) << pane_.Row(7);
  EXPECT_EQ(pane_.Row(2),
            utf8 ? "┌───────────────────────────────┐" : "+-------------------------------+");
  EXPECT_EQ(pane_.Row(3),
            utf8 ? "│          Local Logon          │" : "|          Local Logon          |");
  EXPECT_EQ(pane_.Row(7), ">");
  pane_.Keys({"Ada Quill"});
  ASSERT_TRUE(pane_.WaitShows(">Ada Quill"));
  pane_.Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitEnded());
  // The final screen with the status line at its foot, then the run error's line and the
  // shell's, scrolled up as the terminal scrolls.
  const std::vector<std::string> rows = Trimmed(pane_.Rows());
  ASSERT_EQ(rows.size(), 24u) << "three rows scrolled up: the one below the screen, two lines";
  EXPECT_EQ(rows[23], "exit=2");
  EXPECT_EQ(rows[22], "Runtime error 2 at OPEN \\door.sys.");
  EXPECT_EQ(rows[21].rfind("Ada Quill    Halcyone Name Restore Door", 0), 0u) << rows[21];
  EXPECT_TRUE(pane_.TerminalPutBack());
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find('\x1B'), std::string::npos) << "a stray escape: " << row;
    EXPECT_EQ(row.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement glyph: " << row;
    if (!utf8) {
      EXPECT_TRUE(AllAscii(row)) << row;
    }
  }
  // The status line in colour: bright white on blue, as the VGA's nearest of 256 colours or as
  // bold on the ANSI blue of an 8-colour terminal.
  const std::string blue = std::string(c.term) == "xterm-256color" ? "\x1B[48;5;19m" : "\x1B[44m";
  const std::string white = std::string(c.term) == "xterm-256color" ? "\x1B[38;5;231m" : "\x1B[1m";
  bool status_in_colour = false;
  for (const std::string& row : pane_.Rows(true)) {
    const std::size_t name = row.find("Ada Quill    Halcyone");
    if (name == std::string::npos) continue;
    const std::string before = row.substr(0, name);
    status_in_colour =
        before.find(blue) != std::string::npos && before.find(white) != std::string::npos;
    EXPECT_TRUE(status_in_colour) << before;
  }
  EXPECT_TRUE(status_in_colour);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, InEveryTerminal,
    testing::Values(TermCase{"xterm-256color", "C.UTF-8"}, TermCase{"xterm-256color", "C"},
                    TermCase{"screen", "C.UTF-8"}, TermCase{"screen", "C"},
                    TermCase{"linux", "C.UTF-8"}, TermCase{"linux", "C"},
                    TermCase{"dumb", "C.UTF-8"}, TermCase{"dumb", "C"}, TermCase{"", "C.UTF-8"}),
    [](const testing::TestParamInfo<TermCase>& param) {
      std::string name = std::string(param.param.term).empty() ? "unset" : param.param.term;
      name += std::string("_") + param.param.lang;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Up, Home, F1 and Alt+X (and the other keys a terminal sends as sequences) typed between
// letters leave only the letters; Backspace erases; a lone ESC is a key the line passes over.
// In a headless console the terminal's own line editing hands the door the whole line at
// Enter, key sequences included; they are taken out all the same.
TEST_P(InEveryTerminal, KeysTypedBetweenLettersLeaveOnlyTheLetters) {
  const TermCase& c = GetParam();
  const bool headless = std::string(c.term) == "dumb" || std::string(c.term).empty();
  pane_.Start(c.term, c.lang, 80, 25, kLocalLogin);
  if (headless) {
    ASSERT_TRUE(pane_.WaitFor([&] { return !node_.Read("door.err").empty(); }));
  } else {
    ASSERT_TRUE(pane_.WaitShows("Please enter your name"));
  }
  pane_.Keys({"J", "Up", "o", "Home", "h", "F1", "n", "M-x", "Z", "BSpace"});
  pane_.Keys({"D", "End", "Delete", "IC", "PPage", "NPage", "F5", "F12", "Left", "Right", "Down",
              "C-Up", "M-a", "S-F3", "BTab", "Tab"});
  pane_.Keys({"o"});
  if (!headless) {
    // A lone ESC is a key of its own once nothing follows it for a moment (a line edited by
    // the terminal arrives at once, so there it would be Alt with the next letter). It is typed
    // once the door has shown what came before it.
    ASSERT_TRUE(pane_.WaitShows(">JohnDo")) << pane_.Row(7);
    pane_.Keys({"Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  pane_.Keys({"e"});
  if (!headless) {
    ASSERT_TRUE(pane_.WaitShows(">JohnDoe")) << pane_.Row(7);
    EXPECT_EQ(pane_.Row(7), ">JohnDoe");
  }
  pane_.Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitEnded());
  const std::string session = node_.Read("session.json");
  EXPECT_NE(session.find("\"user_last_name\": \"JohnDoe\""), std::string::npos) << session;
  EXPECT_NE(session.find("\"user_first_name\": \"\""), std::string::npos) << session;
}

// A name typed with letters beyond ASCII in a UTF-8 terminal is the code page's letters.
TEST_F(InTmux, LettersBeyondAsciiBecomeTheCodePagesLetters) {
  pane_.Start("xterm-256color", "C.UTF-8", 80, 25, kLocalLogin);
  ASSERT_TRUE(pane_.WaitShows("Please enter your name"));
  pane_.Keys({"Jos\u00e9 M\u00fcller\u20ac"});
  ASSERT_TRUE(pane_.WaitShows(">Jos\u00e9 M\u00fcller")) << pane_.Row(7);
  EXPECT_EQ(pane_.Row(7), ">Jos\u00e9 M\u00fcller")
      << "the euro sign has no place in the code page";
  pane_.Keys({"Enter"});
  ASSERT_TRUE(pane_.WaitEnded());
  const std::string session = node_.Read("session.json");
  EXPECT_NE(session.find("\"user_first_name\": \"Jos\u00e9\""), std::string::npos) << session;
  EXPECT_NE(session.find("\"user_last_name\": \"M\u00fcller\""), std::string::npos) << session;
}

// A sysop whose name makes the login's prompt 77 characters wide.
constexpr const char* kLongSysop = "SysopFirst Marmaduke\r\nSysopLast Featherstonehaugh\r\n";
const std::string kPrompt =
    "Please enter your name below (or leave blank for Marmaduke Featherstonehaugh):";

// At 60x20 the screen is clipped, never folded: rows 1 to 19 and columns 1 to 60 at their own
// places, the status line on the bottom row. A resize while the login waits redraws at once.
TEST_F(InTmux, ASmallTerminalShowsTheScreenClippedAndFollowsAResize) {
  node_.Write("HALCYONE.CTL", kLongSysop);
  pane_.Start("xterm-256color", "C.UTF-8", 60, 20, kLocalLogin);
  ASSERT_TRUE(pane_.WaitShows("Please enter your name"));
  EXPECT_EQ(pane_.Row(6), kPrompt.substr(0, 60));
  EXPECT_EQ(pane_.Row(7), ">");

  pane_.Resize(132, 43);
  ASSERT_TRUE(pane_.WaitFor([&] { return pane_.Row(6) == kPrompt; }))
      << "the columns beyond 60 drawn after the resize: " << pane_.Row(6);
  EXPECT_EQ(pane_.Row(2).rfind("┌──", 0), 0u);
  EXPECT_EQ(pane_.Row(7), ">");
  for (int y = 8; y <= 43; ++y)
    EXPECT_EQ(pane_.Row(y).find_first_not_of(' '), std::string::npos) << "row " << y;

  pane_.Resize(60, 20);
  ASSERT_TRUE(pane_.WaitFor([&] { return pane_.Row(6) == kPrompt.substr(0, 60); }));
  pane_.Keys({"Ada Quill", "Enter"});
  ASSERT_TRUE(pane_.WaitEnded());
  // The final screen, then the run error's line and the shell's below it, scrolled up as the
  // terminal scrolls.
  const std::vector<std::string> rows = Trimmed(pane_.Rows());
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows[18], "exit=2");
  EXPECT_EQ(rows[17], "Runtime error 2 at OPEN \\door.sys.");
  const std::string& status = rows[16];
  EXPECT_EQ(status.rfind("Ada Quill    Halcyone Name Restore Door", 0), 0u) << status;
  EXPECT_EQ(status.find(":5"), std::string::npos) << "the time left, past column 60, not shown";
  int with_name = 0;
  for (const std::string& row : rows)
    with_name += row.find("Ada Quill") != std::string::npos ? 1 : 0;
  EXPECT_EQ(with_name, 1) << "the status line once, nothing of it folded onto another row";
  EXPECT_TRUE(pane_.TerminalPutBack());
}

// A resize while the program waits in the host, not for a key, is drawn then: the status line
// moves from the bottom row of a 60x20 terminal to row 25 of a 100x30 one while the door waits
// for its listen: caller, and halcyone-ansi's last row while it waits on a pipe.
TEST_F(InTmux, AResizeWhileTheDoorWaitsForItsCallerIsDrawnAtOnce) {
  for (const char* f : {"DROP.INI", "HALCYONE.CTL", "door.sys", "oldname.1"})
    node_.Write(f, testing_support::ReadExample(std::filesystem::path("node1") / f));
  const testing_support::ReservedPort port;
  pane_.Start("xterm-256color", "C.UTF-8", 60, 20,
              {"/N1", "/P" + node_.str(), "--com1=listen:127.0.0.1:" + port.str()});
  ASSERT_TRUE(pane_.WaitFor([&] {
    return testing_support::Listening(port.port()) &&
           pane_.Row(20).find("Halcyone Name Restore Door") != std::string::npos;
  })) << pane_.Row(20);
  pane_.Resize(100, 30);
  EXPECT_TRUE(pane_.WaitFor([&] {
    return pane_.Row(25).find("Halcyone Name Restore Door") != std::string::npos;
  })) << "row 25 after the resize: "
      << pane_.Row(25);
  EXPECT_EQ(pane_.Row(20).find_first_not_of(' '), std::string::npos) << pane_.Row(20);
}

#ifdef HALCYONE_ANSI_BIN
TEST_F(InTmux, AResizeWhileThePreviewWaitsOnAPipeIsDrawnAtOnce) {
  const std::string fifo = node_.Path("art.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing by the test (read and write, so the open does not wait), so the
  // preview's read waits until the test closes it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Row 25, then enough invisible bytes after it that the preview draws it before the end
  // (it holds back a SAUCE record's length until the file ends).
  std::string art = "\x1b[25;1HBOTTOM";
  for (int i = 0; i < 5000; ++i)
    art += "\x1b[0m";
  ASSERT_EQ(::write(writer, art.data(), art.size()), static_cast<ssize_t>(art.size()));
  pane_.StartProgram(HALCYONE_ANSI_BIN, "xterm-256color", "C.UTF-8", 60, 20, {"art.fifo"});
  ASSERT_TRUE(pane_.WaitFor([&] { return pane_.Row(20) == "BOTTOM"; })) << pane_.Row(20);
  pane_.Resize(100, 30);
  EXPECT_TRUE(pane_.WaitFor([&] { return pane_.Row(25) == "BOTTOM"; }))
      << "row 25 after the resize: " << pane_.Row(25);
  ::close(writer);
  ASSERT_TRUE(pane_.WaitEnded());
  EXPECT_TRUE(pane_.WaitShows("exit=0"));
  EXPECT_TRUE(pane_.TerminalPutBack());
}
#endif

// At 132x43 the screen sits at the top left, the rest of the terminal blank.
TEST_F(InTmux, ALargeTerminalShowsTheScreenAtTheTopLeft) {
  node_.Write("HALCYONE.CTL", kLongSysop);
  pane_.Start("screen", "C.UTF-8", 132, 43, kLocalLogin);
  ASSERT_TRUE(pane_.WaitShows("Please enter your name"));
  EXPECT_EQ(pane_.Row(6), kPrompt);
  pane_.Keys({"Ada Quill", "Enter"});
  ASSERT_TRUE(pane_.WaitEnded());
  const std::vector<std::string> rows = Trimmed(pane_.Rows());
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows[26], "exit=2");
  EXPECT_EQ(rows[25], "Runtime error 2 at OPEN \\door.sys.");
  EXPECT_EQ(rows[24].rfind("Ada Quill    Halcyone Name Restore Door", 0), 0u) << rows[24];
  EXPECT_GT(rows[24].size(), 70u) << "the whole status line, the time left at its end";
  for (int y = 8; y < 24; ++y)
    if (rows[y].find("Runtime error") == std::string::npos) {
      EXPECT_EQ(rows[y].find_first_not_of(' '), std::string::npos) << "row " << y + 1;
    }
  EXPECT_TRUE(pane_.TerminalPutBack());
}

// Ctrl-C and SIGTERM while the login waits: the box stays, the terminal's settings are back,
// and the shell carries on below the screen, its typing echoed as before.
struct StopCase {
  const char* name;
  const char* term;
  const char* lang;
  bool typed;  // Ctrl-C at the keyboard rather than SIGTERM from elsewhere
  int exit_code;
  const char* box_row;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StoppedInTmux : public InTmux, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedInTmux, PutsTheTerminalBack) {
  const StopCase& c = GetParam();
  pane_.Start(c.term, c.lang, 80, 25, kLocalLogin);
  ASSERT_TRUE(pane_.WaitShows("Please enter your name"));
  pane_.Keys({"Half"});
  ASSERT_TRUE(pane_.WaitShows(">Half"));
  if (c.typed) {
    pane_.Keys({"C-c"});
  } else {
    ASSERT_EQ(::kill(pane_.DoorPid(), SIGTERM), 0);
  }
  ASSERT_TRUE(pane_.WaitEnded());
  EXPECT_TRUE(pane_.Shows("exit=" + std::to_string(c.exit_code)));
  EXPECT_TRUE(pane_.Shows(c.box_row));
  EXPECT_TRUE(pane_.Shows(">Half"));
  EXPECT_TRUE(pane_.TerminalPutBack());
  pane_.Keys({"echoed"});
  EXPECT_TRUE(pane_.WaitShows("echoed"));
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedInTmux,
                         testing::Values(StopCase{"CtrlC", "xterm-256color", "C.UTF-8", true, 130,
                                                  "│          Local Logon          │"},
                                         StopCase{"Sigterm", "linux", "C", false, 143,
                                                  "|          Local Logon          |"}),
                         [](const testing::TestParamInfo<StopCase>& param) {
                           return param.param.name;
                         });

}  // namespace
