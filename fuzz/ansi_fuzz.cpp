// The local ANSI interpreter on the console model, with the status line on row 25 and the
// window at rows 1 to 24, as the door runs it. The fuzzer's bytes are what the door sends.
//
// Checked on every console operation the interpreter makes: the window stays on the screen and
// spans the full width, the cursor stays inside the window, and row 25 does not change while
// the window ends above it (only the erases to the end or the start of the screen widen the
// window to all 25 rows, and only they may then touch row 25). Checked after every character:
// ANSI_St is empty, ESC, or ESC "[" with at most 48 digits and ";", and the colour and saved
// cursor state are in range. Finally the same bytes fed at once, character by character and in
// random pieces must leave the same screen, console state and interpreter state, and so must
// the slow model of the interpreter's rules (ansi_model.h).
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ansi_model.h"
#include "door/ansi.h"
#include "fuzz_support.h"
#include "platform/host/text_console.h"
#include "support/status_line.h"

namespace {

using platform::host::TextConsole;

constexpr std::string_view kStatusLine =
    " Status line: caller, node, speed and time left                 F2 F3 F7 F8 F10 ";

std::string Cells(const TextConsole& c, int y) {
  std::string out;
  for (int x = 1; x <= platform::kScreenColumns; ++x) {
    out += static_cast<char>(c.At(x, y).ch);
    out += static_cast<char>(c.At(x, y).attr);
  }
  return out;
}

// Forwards to the console model and checks what each operation leaves.
class CheckedConsole : public platform::Console {
 public:
  explicit CheckedConsole(TextConsole& c) : c_(c), status_(StatusRow()) {}

  void Window(int x1, int y1, int x2, int y2) override {
    Around("Window", [&] { c_.Window(x1, y1, x2, y2); });
  }
  void GotoXY(int x, int y) override {
    Around("GotoXY", [&] { c_.GotoXY(x, y); });
  }
  int WhereX() const override { return c_.WhereX(); }
  int WhereY() const override { return c_.WhereY(); }
  void ClrScr() override {
    Around("ClrScr", [&] { c_.ClrScr(); });
  }
  void ClrEol() override {
    Around("ClrEol", [&] { c_.ClrEol(); });
  }
  void TextColor(uint8_t n) override { c_.TextColor(n); }
  void TextBackground(uint8_t n) override { c_.TextBackground(n); }
  void Write(std::string_view bytes) override {
    Around("Write", [&] { c_.Write(bytes); });
  }
  void PokeText(int, int, std::string_view) override {
    fuzz::Fail("PokeText called", __FILE__, __LINE__, "the interpreter wrote to video memory");
  }
  std::string ReadLn() override {
    fuzz::Fail("ReadLn called", __FILE__, __LINE__, "the interpreter read the keyboard");
  }
  void Sound(uint16_t hz) override { c_.Sound(hz); }
  void NoSound() override { c_.NoSound(); }
  void Delay(uint16_t ms) override { c_.Delay(ms); }

 private:
  using Row = std::array<platform::host::Cell, platform::kScreenColumns>;
  // The cells of a row lie side by side in the model.
  Row StatusRow() const {
    Row row;
    std::memcpy(row.data(), &c_.At(1, platform::kScreenRows), sizeof row);
    return row;
  }

  template <typename F>
  void Around(const char* what, F&& op) {
    const bool status_protected = c_.CurrentWindow().y2 < platform::kScreenRows;
    op();
    const platform::host::Rect& w = c_.CurrentWindow();
    const auto where = [&] {
      return std::string(what) + ": window " + std::to_string(w.x1) + "," + std::to_string(w.y1) +
             "-" + std::to_string(w.x2) + "," + std::to_string(w.y2) + ", cursor " +
             std::to_string(c_.CursorScreenX()) + "," + std::to_string(c_.CursorScreenY());
    };
    FUZZ_CHECK(w.x1 == 1 && w.x2 == platform::kScreenColumns && 1 <= w.y1 && w.y1 <= w.y2 &&
                   w.y2 <= platform::kScreenRows,
               where());
    FUZZ_CHECK(w.x1 <= c_.CursorScreenX() && c_.CursorScreenX() <= w.x2 &&
                   w.y1 <= c_.CursorScreenY() && c_.CursorScreenY() <= w.y2,
               where());
    // Row 25 as it was when the window last excluded it.
    const Row now = StatusRow();
    if (status_protected)
      FUZZ_CHECK(std::memcmp(now.data(), status_.data(), sizeof now) == 0,
                 "row 25 changed; " + where());
    status_ = now;
  }

  TextConsole& c_;
  Row status_;
};

void CheckState(const door::Ansi& ansi, std::size_t at) {
  const std::string_view st = ansi.ANSI_St();
  const door::Ansi::State& a = ansi.state();
  bool well_formed = st.size() <= 50;
  if (!st.empty()) well_formed = well_formed && st[0] == 27;
  if (st.size() >= 2) well_formed = well_formed && st[1] == '[';
  for (std::size_t i = 2; i < st.size(); ++i)
    well_formed = well_formed && ((st[i] >= '0' && st[i] <= '9') || st[i] == ';');
  FUZZ_CHECK(well_formed, "after byte " + std::to_string(at) + ": ANSI_St " + fuzz::Quote(st));
  FUZZ_CHECK(0 <= a.ANSI_FG && a.ANSI_FG <= 31 && 0 <= a.ANSI_BG && a.ANSI_BG <= 31,
             "after byte " + std::to_string(at) + ": colours " + std::to_string(a.ANSI_FG) + "/" +
                 std::to_string(a.ANSI_BG));
  const bool none_saved = a.ANSI_SCPL == -1 && a.ANSI_SCPC == -1;
  const bool saved = 1 <= a.ANSI_SCPL && a.ANSI_SCPL <= 25 && 1 <= a.ANSI_SCPC && a.ANSI_SCPC <= 80;
  FUZZ_CHECK(none_saved || saved, "after byte " + std::to_string(at) + ": saved position " +
                                      std::to_string(a.ANSI_SCPC) + "," +
                                      std::to_string(a.ANSI_SCPL));
}

// The screen, the console's state and the interpreter's, as one text.
std::string State(const TextConsole& c, std::string_view pending,
                  std::initializer_list<int> numbers, std::initializer_list<bool> flags) {
  std::string out;
  for (int y = 1; y <= platform::kScreenRows; ++y)
    out += Cells(c, y);
  const platform::host::Rect& w = c.CurrentWindow();
  for (int v : {w.x1, w.y1, w.x2, w.y2, c.CursorScreenX(), c.CursorScreenY(),
                static_cast<int>(c.TextAttr())})
    out += "," + std::to_string(v);
  out += "|sounds";
  for (const platform::host::SoundEvent& e : c.SoundEvents())
    out += " " + std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.value);
  out += "|" + std::string(pending);
  for (int v : numbers)
    out += "," + std::to_string(v);
  for (bool v : flags)
    out += v ? "T" : "F";
  return out;
}

std::string State(const TextConsole& c, const door::Ansi& ansi) {
  const door::Ansi::State& a = ansi.state();
  return State(c, ansi.ANSI_St(), {a.ANSI_SCPL, a.ANSI_SCPC, a.ANSI_FG, a.ANSI_BG, a.p, a.x, a.y},
               {a.ANSI_C, a.ANSI_I, a.ANSI_B, a.ANSI_R});
}

std::string State(const TextConsole& c, const fuzz::AnsiModel& m) {
  return State(c, m.st, {m.scpl, m.scpc, m.fg, m.bg, m.p, m.x, m.y},
               {m.changed, m.bold, m.blink, m.reverse});
}

// Where two renderings first differ, for the report.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    ++i;
  const std::size_t screen = 2 * platform::kScreenColumns * platform::kScreenRows;
  if (i < screen) {
    const std::size_t cell = i / 2;
    return "cell " + std::to_string(cell % 80 + 1) + "," + std::to_string(cell / 80 + 1) +
           (i % 2 == 0 ? " character" : " attribute");
  }
  return "state: " + fuzz::Quote(a.substr(screen, 200)) + " vs " +
         fuzz::Quote(b.substr(screen, 200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Character by character, every console operation checked.
  TextConsole by_char;
  testing_support::ShowStatusLine(by_char, kStatusLine);
  CheckedConsole checked(by_char);
  door::Ansi a(checked);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    a.Display_ANSI(bytes[i]);
    CheckState(a, i);
  }

  // All at once.
  TextConsole whole;
  testing_support::ShowStatusLine(whole, kStatusLine);
  door::Ansi b(whole);
  b.ANSi_Write_Str(bytes);
  const std::string by_char_state = State(by_char, a);
  const std::string whole_state = State(whole, b);
  FUZZ_CHECK(whole_state == by_char_state, "one call and one call per character differ at " +
                                               FirstDifference(whole_state, by_char_state));

  // In pieces of 0 to 63 characters, the sizes drawn from the bytes themselves.
  TextConsole pieces;
  testing_support::ShowStatusLine(pieces, kStatusLine);
  door::Ansi c(pieces);
  uint32_t seed = 2166136261u;
  for (char ch : bytes)
    seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
  std::size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % 64, bytes.size() - at);
    c.ANSi_Write_Str(bytes.substr(at, n));
    FUZZ_CHECK(c.ANSI_St().size() <= 50,
               "ANSI_St holds " + std::to_string(c.ANSI_St().size()) + " characters between calls");
    at += n;
  }
  const std::string pieces_state = State(pieces, c);
  FUZZ_CHECK(pieces_state == whole_state,
             "pieces and one call differ at " + FirstDifference(pieces_state, whole_state));

  // The slow model of the rules.
  TextConsole modelled;
  testing_support::ShowStatusLine(modelled, kStatusLine);
  fuzz::AnsiModel model(modelled);
  model.Write(bytes);
  const std::string model_state = State(modelled, model);
  FUZZ_CHECK(whole_state == model_state, "the interpreter and the model of its rules differ at " +
                                             FirstDifference(whole_state, model_state));
  return 0;
}
