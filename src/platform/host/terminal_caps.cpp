/*
 * Turns one terminfo description into plain owned data and finds the character set the
 * environment's locale uses. LoadTerminalCaps makes the description current with setupterm, reads
 * it through the small readers below, and frees it before returning, so the result needs no
 * library state. WithParameters later fills in a stored string's numbers. The current terminal and
 * the locale belong to the whole process, so no other thread should be using either during a load.
 */
#include "platform/host/terminal_caps.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/host/support_libraries.h"

namespace platform::host {

namespace {

// A string capability of the description being read, without its padding; empty if absent.
std::string StringCap(const TinfoCalls& tinfo, const char* cap_name) {
  const char* s = tinfo.tigetstr(cap_name);
  // tigetstr has two failure values: null for an absent capability and (char*)-1 for a name that
  // is not a string capability.
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return WithoutPadding(s);
}

int NumberCap(const TinfoCalls& tinfo, const char* cap_name) {
  const int n = tinfo.tigetnum(cap_name);
  // tigetnum answers -1 or -2 when there is no number; both become 0, so 0 means unknown.
  return n < 0 ? 0 : n;
}

bool FlagCap(const TinfoCalls& tinfo, const char* cap_name) {
  // The comparison matters: tigetflag gives -1 for a name that is not a flag, which would convert
  // to true.
  return tinfo.tigetflag(cap_name) > 0;
}

// The key capabilities and the DOS keys they are.
struct KeyCap {
  const char* cap_name;
  uint8_t scan;
};
// F1 to F10 are counted up from kF1, while F11 and F12 have constants of their own.
constexpr KeyCap kKeyCaps[] = {
    {"kcuu1", scan::kUp},    {"kcud1", scan::kDown},    {"kcub1", scan::kLeft},
    {"kcuf1", scan::kRight}, {"khome", scan::kHome},    {"kend", scan::kEnd},
    {"kich1", scan::kIns},   {"kdch1", scan::kDel},     {"kpp", scan::kPgUp},
    {"knp", scan::kPgDn},    {"kcbt", scan::kShiftTab}, {"kf1", scan::kF1},
    {"kf2", scan::kF1 + 1},  {"kf3", scan::kF1 + 2},    {"kf4", scan::kF1 + 3},
    {"kf5", scan::kF1 + 4},  {"kf6", scan::kF1 + 5},    {"kf7", scan::kF1 + 6},
    {"kf8", scan::kF1 + 7},  {"kf9", scan::kF1 + 8},    {"kf10", scan::kF1 + 9},
    {"kf11", scan::kF11},    {"kf12", scan::kF12},
};

}  // namespace

// Padding such as "$<50/>" is an instruction to tputs and would appear as text if written
// directly. A "$<" with no ">" or with other characters inside is kept as it stands.
std::string WithoutPadding(std::string_view cap) {
  std::string out;
  out.reserve(cap.size());
  for (std::size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] == '$' && i + 1 < cap.size() && cap[i + 1] == '<') {
      const std::size_t end = cap.find('>', i + 2);
      if (end != std::string_view::npos &&
          cap.substr(i + 2, end - i - 2).find_first_not_of("0123456789.*/") ==
              std::string_view::npos) {
        // Leaves i on the ">", which the loop's own step then passes.
        i = end;
        continue;
      }
    }
    out.push_back(cap[i]);
  }
  return out;
}

// For example, a cup of "\x1B[%i%p1%d;%p2%dH" with 4 and 9 gives "\x1B[5;10H", because %i adds one
// to both.
std::string WithParameters(const std::string& cap, int p1, int p2) {
  if (cap.empty()) return {};
  // A capability comes from a description the library read, so it is loaded.
  std::string why;
  const TinfoCalls* tinfo = TinfoLibrary(&why);
  if (tinfo == nullptr) return {};
  const char* s = tinfo->tiparm(cap.c_str(), p1, p2);
  return s != nullptr ? std::string(s) : std::string();
}

std::string LocaleCodeset() {
  // The environment's locale is put in place only to be asked, then the program's own is
  // restored. (newlocale would not touch the program's, but in a statically linked program it
  // answers ASCII for every locale.)
  const char* current = ::setlocale(LC_CTYPE, nullptr);
  // Copied, because the next setlocale may overwrite the string returned here.
  const std::string saved = current != nullptr ? current : "C";
  // The answer when the environment's locale cannot be set.
  std::string codeset = "ANSI_X3.4-1968";
  if (::setlocale(LC_CTYPE, "") != nullptr) {
    const char* name = ::nl_langinfo(CODESET);
    if (name != nullptr && *name != '\0') codeset = name;
  }
  ::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

std::optional<TerminalCaps> LoadTerminalCaps(const char* term, int fd, std::string* why) {
  if (term == nullptr || *term == '\0') {
    *why = "TERM is not set: the console is headless";
    return std::nullopt;
  }
  std::string not_loaded;
  const TinfoCalls* tinfo = TinfoLibrary(&not_loaded);
  if (tinfo == nullptr) {
    *why = not_loaded + ": the console is headless";
    return std::nullopt;
  }
  // With a place for the error, setupterm returns on failure; given null it would print a message
  // and exit the program.
  int err = 0;
  if (tinfo->setupterm(term, fd, &err) != 0) {
    *why = err == 0 ? "no terminfo description of terminal '" + std::string(term) +
                          "': the console is headless"
                    : "no terminfo database: the console is headless";
    return std::nullopt;
  }
  TerminalCaps caps;
  caps.name = term;
  caps.colours = NumberCap(*tinfo, "colors");
  caps.rows = NumberCap(*tinfo, "lines");
  caps.cols = NumberCap(*tinfo, "cols");
  caps.auto_margins = FlagCap(*tinfo, "am");
  caps.margin_glitch = FlagCap(*tinfo, "xenl");
  caps.cup = StringCap(*tinfo, "cup");
  caps.cuf = StringCap(*tinfo, "cuf");
  caps.clear = StringCap(*tinfo, "clear");
  caps.csr = StringCap(*tinfo, "csr");
  caps.indn = StringCap(*tinfo, "indn");
  caps.ind = StringCap(*tinfo, "ind");
  caps.rmam = StringCap(*tinfo, "rmam");
  caps.smam = StringCap(*tinfo, "smam");
  caps.sgr0 = StringCap(*tinfo, "sgr0");
  caps.bold = StringCap(*tinfo, "bold");
  caps.blink = StringCap(*tinfo, "blink");
  caps.rev = StringCap(*tinfo, "rev");
  caps.civis = StringCap(*tinfo, "civis");
  caps.cnorm = StringCap(*tinfo, "cnorm");
  caps.bel = StringCap(*tinfo, "bel");
  caps.setaf = StringCap(*tinfo, "setaf");
  caps.setab = StringCap(*tinfo, "setab");
  // Colour needs both setaf and setab, so a description with only one counts as having none.
  if (caps.setaf.empty() || caps.setab.empty()) caps.colours = 0;
  const bool cannot_address = FlagCap(*tinfo, "hc") || FlagCap(*tinfo, "gn");
  for (const KeyCap& k : kKeyCaps) {
    std::string bytes = StringCap(*tinfo, k.cap_name);
    // Only escape sequences: a key that sends a plain control byte is that byte.
    if (bytes.size() >= 2 && bytes[0] == '\x1B') caps.keys.push_back({std::move(bytes), k.scan});
  }
  // Comes after the last read and before either return below, so both paths free the description.
  tinfo->del_curterm(tinfo->set_curterm(nullptr));
  if (caps.cup.empty() || cannot_address) {
    *why = "terminal '" + caps.name + "' cannot place the cursor: the console is headless";
    return std::nullopt;
  }
  caps.codeset = LocaleCodeset();
  return caps;
}

std::optional<TerminalCaps> LoadTerminalCapsFromEnvironment(int fd, std::string* why) {
  return LoadTerminalCaps(std::getenv("TERM"), fd, why);
}

}  // namespace platform::host
