/*
 * Checks the steps that fit an 80 x 25 CP437 screen to a real terminal: which rows and columns are
 * shown, how an attribute byte becomes colours or bold and reverse, which glyphs a character set
 * can carry, and what is read from a terminfo description. Most checks are tables of cases, each
 * row giving an input and the exact result. The terminal descriptions come from the system's
 * terminfo database, so those cases need its entries installed.
 */
#include "platform/host/terminal_caps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/terminal_view.h"

namespace platform::host {
namespace {

TEST(ViewLayout, ClipsASmallTerminalAndPlacesALargeOneAtTheTopLeft) {
  struct Case {
    int rows, cols;
    // Terminal row of screen rows 1, 19, 20, 24, 25; terminal column of screen columns 60, 61,
    // 80.
    int row_of[5];
    // In both arrays 0 stands for a row or column that is not shown, since terminal positions
    // count from 1.
    int col_of[3];
    int last_row;
  };
  const int ys[5] = {1, 19, 20, 24, 25};
  const int xs[3] = {60, 61, 80};
  // Screen row 25 keeps the terminal's last row, and what does not fit is cut from the rows above
  // it. With 24 rows, screen rows 1 to 23 stay in place, row 24 is hidden and row 25 moves to 24;
  // with a single row only row 25 is left. Columns are simply cut at the right.
  const std::vector<Case> cases = {
      {25, 80, {1, 19, 20, 24, 25}, {60, 61, 80}, 25},
      {43, 132, {1, 19, 20, 24, 25}, {60, 61, 80}, 25},
      {20, 60, {1, 19, 0, 0, 20}, {60, 0, 0}, 20},
      {24, 80, {1, 19, 20, 0, 24}, {60, 61, 80}, 24},
      {2, 10, {1, 0, 0, 0, 2}, {0, 0, 0}, 2},
      {1, 80, {0, 0, 0, 0, 1}, {60, 61, 80}, 1},
      {0, 0, {1, 19, 20, 24, 25}, {60, 61, 80}, 25},  // size unknown: 80 x 25
  };
  for (const Case& c : cases) {
    const ViewLayout layout = LayoutFor(c.rows, c.cols);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(layout.RowOf(ys[i]), c.row_of[i])
          << c.rows << "x" << c.cols << ": screen row " << ys[i];
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(layout.ColumnOf(xs[i]), c.col_of[i])
          << c.rows << "x" << c.cols << ": screen column " << xs[i];
    EXPECT_EQ(layout.LastRow(), c.last_row) << c.rows << "x" << c.cols;
  }
}

TEST(Rendition, FollowsTheTerminalsColours) {
  struct Case {
    const char* what;
    // The low four bits are the foreground, the next three the background and the top bit is
    // blink. 0xCF is foreground 15, background 4 and blink; VGA red 4 is ANSI 1, which gives {15,
    // 1, false, true}.
    uint8_t attr;
    int colours;
    // The values stand in the order foreground, background, bold, blink, reverse; -1 means that no
    // colour is set.
    Rendition shown;
  };
  // 0x1E shows the difference between depths. Its foreground 14 is brown 6 plus the bright 8, and
  // ANSI has brown at 3, so 16 colours give 3 + 8 = 11 and 8 colours give 3 with bold. Background
  // 1 becomes ANSI 4 in both. A terminal with 2 colours is treated like one with none.
  const std::vector<Case> cases = {
      // 16 colours: the ANSI numbers (red and blue change places), bright ones 8 to 15.
      {"grey on black", 0x07, 16, {7, 0}},
      {"blue on black", 0x01, 16, {4, 0}},
      {"brown on black", 0x06, 16, {3, 0}},
      {"yellow on blue", 0x1E, 16, {11, 4}},
      {"bright white on red, blinking", 0xCF, 16, {15, 1, false, true}},
      {"dark grey on cyan", 0x38, 16, {8, 6}},
      // 8 colours: bright is bold.
      {"yellow on blue, 8", 0x1E, 8, {3, 4, true}},
      {"grey on black, 8", 0x07, 8, {7, 0}},
      {"blink, 8", 0x84, 8, {1, 0, false, true}},
      // 256 colours: the VGA palette's nearest, brown as brown.
      {"grey on black, 256", 0x07, 256, {248, 16}},
      {"brown, 256", 0x06, 256, {130, 16}},
      {"yellow on blue, 256", 0x1E, 256, {227, 19}},
      {"dark grey, 256", 0x08, 256, {240, 16}},
      {"white on magenta, 256", 0x5F, 256, {231, 127}},
      // No colours: bold and reverse.
      {"plain, none", 0x07, 0, {-1, -1}},
      {"bright, none", 0x0F, 0, {-1, -1, true}},
      {"a coloured background, none", 0x17, 0, {-1, -1, false, false, true}},
      {"a blinking one, 2 colours", 0x87, 2, {-1, -1, false, true}},
  };
  for (const Case& c : cases) {
    const Rendition r = RenditionFor(c.attr, c.colours);
    EXPECT_EQ(r.fg, c.shown.fg) << c.what;
    EXPECT_EQ(r.bg, c.shown.bg) << c.what;
    EXPECT_EQ(r.bold, c.shown.bold) << c.what;
    EXPECT_EQ(r.blink, c.shown.blink) << c.what;
    EXPECT_EQ(r.reverse, c.shown.reverse) << c.what;
  }
}

TEST(Cp437Glyphs, UseTheCharacterSetOrAnAsciiStandIn) {
  const auto utf8 = Cp437GlyphsIn("UTF-8");
  // ANSI_X3.4-1968 is the name glibc's locales give for plain ASCII.
  const auto ascii = Cp437GlyphsIn("ANSI_X3.4-1968");
  const auto latin1 = Cp437GlyphsIn("ISO-8859-1");
  const auto unknown = Cp437GlyphsIn("NO-SUCH-CHARSET");
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(utf8[b], Cp437ToUtf8(std::string(1, static_cast<char>(b)))) << b;
    // An unknown character set has to meet the same rule as ASCII: one printable byte for each
    // code, so that a glyph fills exactly one column and no control byte reaches the terminal.
    for (const auto* set : {&ascii, &unknown}) {
      ASSERT_EQ((*set)[b].size(), 1u) << b;
      const auto c = static_cast<uint8_t>((*set)[b][0]);
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b << " shows as " << int{c};
    }
    ASSERT_FALSE(latin1[b].empty()) << b;
    for (char c : latin1[b])
      EXPECT_TRUE(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) != 0x7F) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(ascii[b], std::string(1, static_cast<char>(b)));
    }
    (void)byte;
  }
  struct Case {
    uint8_t byte;
    const char* ascii;
    const char* latin1;
  };
  // Line and block characters have no place in Latin-1, so both sets fall back to the same ASCII
  // sign. Where Latin-1 has the character it is used: 0x82 is e with an acute accent, "\xE9" there
  // and a bare "e" in ASCII.
  const std::vector<Case> cases = {
      {0xDA, "+", "+"},    {0xC4, "-", "-"},    {0xB3, "|", "|"},    {0xCD, "=", "="},
      {0xBA, "|", "|"},    {0xDB, "#", "#"},    {0xB0, "#", "#"},    {0x82, "e", "\xE9"},
      {0x9A, "U", "\xDC"}, {0xE1, "B", "\xDF"}, {0xF8, "o", "\xB0"}, {0xFF, " ", "\xA0"},
      {0x00, " ", " "},    {0x1B, "<", "<"},    {0x01, "@", "@"},    {0x14, "P", "\xB6"},
      {0x7F, "^", "^"},    {0xAE, "<", "\xAB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii[c.byte], c.ascii) << "byte " << int{c.byte};
    EXPECT_EQ(latin1[c.byte], c.latin1) << "byte " << int{c.byte};
  }
}

TEST(Cp437Glyphs, EachUpperGlyphLeadsBackToItsCode) {
  // The loop starts at 0x7F because the codes below 0x20 have pictures that must not map back, as
  // U+263A shows below; printable ASCII is sampled with 'A'.
  for (int b = 0x7F; b < 256; ++b)
    EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  EXPECT_EQ(Cp437FromUnicode(U'A'), 'A');
  EXPECT_EQ(Cp437FromUnicode(U'\u263A'), -1) << "a control's picture is no character to type";
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), -1);
}

TEST(TerminalCaps, WithoutPaddingDropsOnlyDelays) {
  // A terminfo delay is "$<", a number, optional "*" and "/" marks, then ">". The last case keeps
  // its text since x is no number and the final "$<" has no end.
  EXPECT_EQ(WithoutPadding("\x1B[H\x1B[J$<50>"), "\x1B[H\x1B[J");
  EXPECT_EQ(WithoutPadding("\x1B[%i%p1%d;%p2%dH$<5>"), "\x1B[%i%p1%d;%p2%dH");
  EXPECT_EQ(WithoutPadding("$<2*/>\x1B[m"), "\x1B[m");
  EXPECT_EQ(WithoutPadding("a$b$<x>c$<"), "a$b$<x>c$<") << "not delays";
}

TEST(TerminalCaps, ReadsTheDescriptionsOfCommonTerminals) {
  struct Case {
    const char* term;
    int colours;
    bool has_scroll_region;
  };
  const std::vector<Case> cases = {
      {"xterm-256color", 256, true},
      {"screen", 8, true},
      {"tmux-256color", 256, true},
      {"linux", 8, true},
      {"vt100", 0, true},
      {"ansi", 8, false},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<TerminalCaps> caps = LoadTerminalCaps(c.term, -1, &why);
    ASSERT_TRUE(caps.has_value()) << c.term << ": " << why;
    EXPECT_EQ(caps->colours, c.colours) << c.term;
    EXPECT_EQ(!caps->csr.empty(), c.has_scroll_region) << c.term;
    // WithParameters takes positions from 0 and the %i in cup adds one to each, so 4 and 9 come
    // out as row 5, column 10.
    EXPECT_EQ(WithParameters(caps->cup, 4, 9), "\x1B[5;10H") << c.term;
    EXPECT_EQ(caps->cup.find("$<"), std::string::npos) << c.term << ": padding removed";
    EXPECT_FALSE(caps->sgr0.empty()) << c.term;
    EXPECT_FALSE(caps->keys.empty()) << c.term;
  }
  std::string why;
  // The Linux console sends ESC [ [ A for F1, unlike xterm, so finding it paired with kF1 shows
  // that the key list follows the description.
  const std::optional<TerminalCaps> linux_console = LoadTerminalCaps("linux", -1, &why);
  ASSERT_TRUE(linux_console.has_value());
  bool f1 = false;
  for (const TerminalKey& key : linux_console->keys)
    f1 = f1 || (key.bytes == "\x1B[[A" && key.scan == scan::kF1);
  EXPECT_TRUE(f1) << "the Linux console's F1 from its description";
}

TEST(TerminalCaps, ATerminalThatCannotPlaceTheCursorHasNone) {
  struct Case {
    const char* term;
    const char* why;
  };
  // The messages tell the causes apart: "dumb" has a description but no cursor placement, an unset
  // and an empty TERM count as the same, and an unknown name has no description.
  const std::vector<Case> cases = {
      {"dumb", "terminal 'dumb' cannot place the cursor: the console is headless"},
      {nullptr, "TERM is not set: the console is headless"},
      {"", "TERM is not set: the console is headless"},
      {"no-such-terminal",
       "no terminfo description of terminal 'no-such-terminal': the console is headless"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(LoadTerminalCaps(c.term, -1, &why).has_value()) << (c.term ? c.term : "unset");
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace platform::host
