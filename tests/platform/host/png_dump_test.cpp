/*
 * Compares the PNG made from a TextConsole with a picture worked out separately from the packaged
 * PSF font and the VGA colours. The built-in glyph table is checked against that font first; then
 * consoles are filled, encoded by ScreenAsPng or WriteScreenDump, decoded again and compared by
 * pixel or by cell.
 */
#include "platform/host/png_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/screen_dump.h"
#include "platform/host/vga_font.h"
#include "support/screen_picture.h"

namespace platform::host {
namespace {

using testing_support::Picture;
using testing_support::PictureMismatches;
using testing_support::PsfFont;

// The font is loaded on the first call and shared by the tests after it. The check inside is
// EXPECT_TRUE because gtest's ASSERT macros need a function that returns void.
const PsfFont& PackagedFont() {
  static const PsfFont font = [] {
    PsfFont f;
    EXPECT_TRUE(testing_support::LoadPsfFont(HALCYONE_VGA_FONT, &f)) << HALCYONE_VGA_FONT;
    return f;
  }();
  return font;
}

testing_support::Screen ScreenOf(const TextConsole& console) {
  testing_support::Screen screen;
  for (std::size_t i = 0; i < screen.size(); ++i)
    screen[i] = console.Cells()[i];
  return screen;
}

TEST(VgaFont, HasAGlyphOfItsOwnForEveryByte) {
  for (int b = 0; b < 256; ++b)
    EXPECT_TRUE(VgaFontHas(static_cast<uint8_t>(b))) << b;
  // The table the build made holds the packaged font's shapes.
  for (int b = 0; b < 256; ++b) {
    // The packaged font is indexed by Unicode, so a byte goes through its code point to a glyph
    // number and then to the glyph's rows.
    const auto it = PackagedFont().unicode.find(Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_NE(it, PackagedFont().unicode.end()) << b;
    const auto& want = PackagedFont().glyphs[it->second];
    EXPECT_TRUE(std::equal(want.begin(), want.end(), VgaGlyph(static_cast<uint8_t>(b)).begin()))
        << b;
  }
}

// Every byte in every foreground on every background, blinking and not, and the cursor: the
// picture is the font's glyphs in the VGA's colours, cell by cell, in both blink settings.
TEST(ScreenPicture, IsTheFontsGlyphsInTheTextColours) {
  TextConsole console;
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x) {
      // Cells are numbered from 0 along the rows. With 80 columns, column 61 of row 4 is n = 300:
      // foreground 300 % 32 = 12, background (300 / 32) % 8 = 1, character 300 % 256 = 44, a
      // comma.
      const int n = (y - 1) * kScreenColumns + (x - 1);
      console.TextColor(static_cast<uint8_t>(n % 32));  // 16 and above blink
      console.TextBackground(static_cast<uint8_t>((n / 32) % 8));
      console.PokeText(x, y, std::string(1, static_cast<char>(n % 256)));
    }
  }
  // The comparison below is given this same cursor position and expects the cursor drawn there.
  console.GotoXY(17, 9);
  for (const bool ice : {false, true}) {
    SCOPED_TRACE(ice ? "blink bit as bright background" : "blink bit blinks");
    console.SetBlinkEnabled(!ice);
    Picture picture;
    ASSERT_TRUE(testing_support::DecodePng(ScreenAsPng(console), &picture));
    EXPECT_EQ(PictureMismatches(picture, PackagedFont(), ScreenOf(console), 17, 9, ice), "");
  }
}

TEST(ScreenPicture, TheBlinkBitIsABrightBackgroundOnlyWithBlinkingOff) {
  TextConsole console;
  console.TextColor(14 + 16);
  console.TextBackground(1);
  console.Write(" ");
  // Moves the cursor to the far corner, away from the first cell, whose first pixel is read below
  // and has to be plain background.
  console.GotoXY(80, 25);
  for (const bool ice : {false, true}) {
    console.SetBlinkEnabled(!ice);
    Picture picture;
    ASSERT_TRUE(testing_support::DecodePng(ScreenAsPng(console), &picture));
    // With blinking off the blink bit adds 8 to background 1, giving colour 9; with blinking on
    // the background stays 1.
    const auto& want = testing_support::kVgaColours[ice ? 9 : 1];
    EXPECT_EQ(picture.rgb[0], want[0]);
    EXPECT_EQ(picture.rgb[1], want[1]);
    EXPECT_EQ(picture.rgb[2], want[2]);
  }
}

TEST(ScreenPicture, IsWrittenByTheScreenDump) {
  TextConsole console;
  console.Write("Hello");
  const std::string path = ::testing::TempDir() + "screen_picture_test.png";
  ASSERT_TRUE(WriteScreenDump(console, path));
  Picture picture;
  ASSERT_TRUE(testing_support::DecodePng(testing_support::ReadWholeFile(path), &picture));
  // Five letters written from column 1 leave the cursor at column 6 of row 1.
  EXPECT_EQ(PictureMismatches(picture, PackagedFont(), ScreenOf(console), 6, 1, false), "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace platform::host
