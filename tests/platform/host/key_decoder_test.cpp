/*
 * Checks how the bytes a terminal sends become DOS keys, first in KeyDecoder by itself and then
 * through the readers built on it. The table tests feed a new decoder for each case through Decode
 * and compare the string of keys that comes out. An ESC can be a key or the start of a sequence,
 * so a decoder may hold bytes back until more arrive or Pause is called. LineInput runs
 * TextConsole over scripted keys, and the FdKeyboard tests use a pipe as the terminal, where a
 * wait without further bytes takes the place of the Pause call.
 */
#include "platform/host/key_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_keyboard.h"
#include "platform/host/text_console.h"
#include "support/door_fixture.h"

namespace platform::host {
namespace {

// An extended key is two bytes, a zero and then the scan code: Ext(0x3B) is 00 3B. The string is
// built from a list of characters because one made from a C string would end at the zero.
std::string Ext(uint8_t scan_code) {
  return std::string{'\0', static_cast<char>(scan_code)};
}

// Feeds every byte, then a pause, as a keyboard that stops typing does.
std::string Decode(KeyDecoder& decoder, const std::string& bytes, bool pause = true) {
  std::string keys;
  // The cast keeps bytes from 0x80 up positive where char is signed.
  for (char c : bytes)
    decoder.Feed(static_cast<uint8_t>(c), &keys);
  // Callers pass false for pause to see what came out on the bytes alone.
  if (pause) decoder.Pause(&keys);
  return keys;
}

// Both strings are built from literals in most cases, and a plain literal stops at its first zero
// byte. Keys with a zero in them therefore come from Ext or from a string with its length given.
struct SequenceCase {
  const char* what;
  std::string bytes;
  std::string keys;
};

TEST(KeyDecoder, TerminalSequencesBecomeDosKeys) {
  // Some literals are split because a hex escape takes every hex digit that follows: ESC and the
  // letter a written as one literal would be read as the single number 0x1BA. The modifier
  // parameter is one more than a sum of Shift 1, Alt 2 and Ctrl 4, so the 7 in the Ctrl-Alt-F1
  // case is 1 + 2 + 4, and the expected key shows that Alt wins.
  const std::vector<SequenceCase> cases = {
      // xterm, normal and application cursor mode; tmux and screen send the same.
      {"Up", "\x1B[A", Ext(scan::kUp)},
      {"Down", "\x1B[B", Ext(scan::kDown)},
      {"Right", "\x1B[C", Ext(scan::kRight)},
      {"Left", "\x1B[D", Ext(scan::kLeft)},
      {"Up, application mode", "\x1BOA", Ext(scan::kUp)},
      {"Left, application mode", "\x1BOD", Ext(scan::kLeft)},
      {"Home, xterm", "\x1B[H", Ext(scan::kHome)},
      {"End, xterm", "\x1B[F", Ext(scan::kEnd)},
      {"Home, application mode", "\x1BOH", Ext(scan::kHome)},
      {"End, application mode", "\x1BOF", Ext(scan::kEnd)},
      {"Home, Linux console and tmux", "\x1B[1~", Ext(scan::kHome)},
      {"End, Linux console and tmux", "\x1B[4~", Ext(scan::kEnd)},
      {"Home, rxvt", "\x1B[7~", Ext(scan::kHome)},
      {"End, rxvt", "\x1B[8~", Ext(scan::kEnd)},
      {"Insert", "\x1B[2~", Ext(scan::kIns)},
      {"Delete", "\x1B[3~", Ext(scan::kDel)},
      {"PgUp", "\x1B[5~", Ext(scan::kPgUp)},
      {"PgDn", "\x1B[6~", Ext(scan::kPgDn)},
      {"Shift-Tab", "\x1B[Z", Ext(scan::kShiftTab)},
      // Function keys: xterm's SS3 forms for F1-F4, the VT220 numbers for all.
      {"F1, xterm", "\x1BOP", Ext(0x3B)},
      {"F2, xterm", "\x1BOQ", Ext(0x3C)},
      {"F3, xterm", "\x1BOR", Ext(0x3D)},
      {"F4, xterm", "\x1BOS", Ext(0x3E)},
      {"F1, VT220 number", "\x1B[11~", Ext(0x3B)},
      {"F4, VT220 number", "\x1B[14~", Ext(0x3E)},
      {"F5", "\x1B[15~", Ext(0x3F)},
      {"F6", "\x1B[17~", Ext(0x40)},
      {"F7", "\x1B[18~", Ext(0x41)},
      {"F8", "\x1B[19~", Ext(0x42)},
      {"F9", "\x1B[20~", Ext(0x43)},
      {"F10", "\x1B[21~", Ext(0x44)},
      {"F11", "\x1B[23~", Ext(scan::kF11)},
      {"F12", "\x1B[24~", Ext(scan::kF12)},
      // The Linux console's F1 to F5.
      {"F1, Linux console", "\x1B[[A", Ext(0x3B)},
      {"F5, Linux console", "\x1B[[E", Ext(0x3F)},
      // xterm's modifiers: 2 Shift, 3 Alt, 5 Ctrl.
      {"Ctrl-Up", "\x1B[1;5A", Ext(0x8D)},
      {"Alt-Left", "\x1B[1;3D", Ext(0x9B)},
      {"Shift-Up is Up", "\x1B[1;2A", Ext(scan::kUp)},
      {"Ctrl-Home", "\x1B[1;5H", Ext(0x77)},
      {"Ctrl-Delete", "\x1B[3;5~", Ext(0x93)},
      {"Alt-PgDn", "\x1B[6;3~", Ext(0xA1)},
      {"Shift-F1", "\x1B[1;2P", Ext(0x54)},
      {"Ctrl-F5", "\x1B[15;5~", Ext(0x62)},
      {"Alt-F10", "\x1B[21;3~", Ext(0x71)},
      {"Shift-F12", "\x1B[24;2~", Ext(0x88)},
      {"Ctrl-Alt-F1 is Alt-F1", "\x1B[1;7P", Ext(0x68)},
      // Alt with a key: ESC and the key.
      {"Alt-X", "\x1Bx", Ext(0x2D)},
      {"Alt-Shift-X", "\x1BX", Ext(0x2D)},
      {"Alt-Q", "\x1Bq", Ext(0x10)},
      {"Alt-A",
       "\x1B"
       "a",
       Ext(0x1E)},
      {"Alt-M", "\x1Bm", Ext(0x32)},
      {"Alt-1",
       "\x1B"
       "1",
       Ext(0x78)},
      {"Alt-0",
       "\x1B"
       "0",
       Ext(0x81)},
      {"Alt-=", "\x1B=", Ext(0x83)},
      // The application keypad's keys are the characters on them.
      {"keypad 7", "\x1BOw", "7"},
      {"keypad Enter", "\x1BOM", "\r"},
      {"keypad minus", "\x1BOm", "-"},
      // What is no key is dropped whole.
      {"a cursor position report", "\x1B[24;80R", ""},
      {"a device attributes answer", "\x1B[?1;2c", ""},
      {"a focus report", "\x1B[I", ""},
      {"an unknown number", "\x1B[99~", ""},
      {"too many parameters", "\x1B[1;5;7A", ""},
      {"an unknown SS3 key", "\x1BOZ", ""},
      {"keypad 5 (no DOS key)", "\x1B[E", ""},
      {"a huge parameter", "\x1B[99999999999~", ""},
  };
  for (const SequenceCase& c : cases) {
    KeyDecoder decoder;
    // No pause here: a whole sequence must give its key on its last byte, or a key press would lag
    // by the length of the wait. Sequences that are no key must also leave nothing held back.
    EXPECT_EQ(Decode(decoder, c.bytes, false), c.keys) << c.what;
    EXPECT_FALSE(decoder.Pending()) << c.what << ": complete without a pause";
  }
}

TEST(KeyDecoder, OrdinaryKeysAndTheEscKey) {
  // These cases do end in a pause, which the lone ESC and the unfinished sequence need. In the
  // broken-off case, ESC [ 1 is dropped when the CR arrives, but the CR itself still counts as a
  // key, and X after it is plain text.
  const std::vector<SequenceCase> cases = {
      {"text passes", "John Smith\r", "John Smith\r"},
      {"DEL is the Backspace key", "ab\x7F", "ab\b"},
      {"BS stays", "ab\b", "ab\b"},
      {"code page characters pass", "\x82\xE1", "\x82\xE1"},
      {"a lone ESC after a pause", "\x1B", "\x1B"},
      {"two ESCs are two keys", "\x1B\x1B", "\x1B\x1B"},
      {"ESC and a key without an Alt code", "\x1B.", "\x1B."},
      {"ESC and Enter", "\x1B\r", "\x1B\r"},
      {"an unfinished sequence at the pause is dropped", "\x1B[1;", ""},
      {"a control byte breaks a sequence off", "\x1B[1\rX", "\rX"},
      {"ESC inside a sequence starts a new one", "\x1B[1\x1B[A", Ext(scan::kUp)},
  };
  for (const SequenceCase& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.bytes), c.keys) << c.what;
  }
}

TEST(KeyDecoder, CharactersComeFromTheTerminalsCharacterSet) {
  struct Case {
    const char* what;
    const char* codeset;
    std::string bytes;
    std::string keys;
  };
  // The UTF-8 cases go through Unicode to code page 437: C3 A9 is U+00E9, which is 0x82 there. A
  // character cut short loses only its own bytes, so the A that interrupts C3 is kept. C1 81 would
  // work out to 0x41, the letter A, but an overlong form is dropped and not read as that letter.
  const std::vector<Case> cases = {
      {"UTF-8 letters", "UTF-8", "Ren\xC3\xA9 M\xC3\xBCller", "Ren\x82 M\x81ller"},
      {"UTF-8 box and Greek", "UTF-8", "\xE2\x94\x8C\xCE\xB1", "\xDA\xE0"},
      {"UTF-8 no-break space", "UTF-8", "\xC2\xA0", "\xFF"},
      {"a character the code page lacks", "UTF-8",
       "a\xE2\x82\xAC"
       "b",
       "ab"},
      {"a four-byte character", "UTF-8",
       "a\xF0\x9F\x98\x80"
       "b",
       "ab"},
      {"a character cut short", "UTF-8",
       "\xC3"
       "A\xE2\x94"
       "B",
       "AB"},
      {"a stray continuation byte", "UTF-8",
       "\xA9"
       "C",
       "C"},
      {"an overlong ASCII", "UTF-8",
       "\xC1\x81"
       "D",
       "D"},
      {"Alt with a UTF-8 letter", "UTF-8", "\x1B\xC3\xA9", "\x1B\x82"},
      {"Latin-1", "ISO-8859-1", "Ren\xE9 \xA3", "Ren\x82 \x9C"},
      {"Latin-1 without a CP437 glyph", "ISO-8859-1",
       "a\xAE"
       "b",
       "ab"},
      {"ASCII drops the high bytes", "ANSI_X3.4-1968",
       "a\xE9"
       "b",
       "ab"},
      {"no character set: code page 437 as it comes", "", "Ren\x82", "Ren\x82"},
  };
  for (const Case& c : cases) {
    // The empty list means no key sequences of the terminal's own; only the character set varies
    // here.
    KeyDecoder decoder({}, c.codeset);
    EXPECT_EQ(Decode(decoder, c.bytes), c.keys) << c.what;
  }
}

TEST(KeyDecoder, LoneEscWaitsForThePause) {
  KeyDecoder decoder;
  std::string keys;
  decoder.Feed(0x1B, &keys);
  EXPECT_EQ(keys, "");
  // Pending tells the caller that bytes are held back and that a Pause call is needed if nothing
  // more arrives.
  EXPECT_TRUE(decoder.Pending());
  decoder.Pause(&keys);
  EXPECT_EQ(keys, "\x1B");
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, ASequenceTooLongToBeAKeyIsSkippedToItsEnd) {
  KeyDecoder decoder;
  // Twice kMaxSequence digits are more than the decoder takes as one key. None of them may leak
  // out as text: the skip lasts through the ~, then b is a letter again, and the Up key after it
  // shows that the decoder has recovered.
  const std::string bytes =
      "a\x1B[" + std::string(KeyDecoder::kMaxSequence * 2, '1') + "~b" + "\x1B[A";
  EXPECT_EQ(Decode(decoder, bytes), "ab" + Ext(scan::kUp));
}

TEST(KeyDecoder, TheTerminalsOwnKeysComeFirst) {
  // A terminal whose description gives F1 a sequence of its own, and Home one that the common
  // table knows as something else.
  KeyDecoder decoder({{"\x1B[99~", 0x3B}, {"\x1B[11~", scan::kHome}});
  EXPECT_EQ(Decode(decoder, "\x1B[99~\x1B[11~\x1B[A"),
            Ext(0x3B) + Ext(scan::kHome) + Ext(scan::kUp));
}

TEST(LineInput, TakesOnlyOrdinaryCharacters) {
  // Both bytes of an extended key have to go. If only the zero were skipped, Ext('K') would type a
  // K and Ext('\r') would end the line before the B.
  const std::vector<SequenceCase> cases = {
      {"extended keys between letters",
       "J" + Ext(scan::kUp) + "o" + Ext(scan::kHome) + "h" + Ext(0x3B) + "n" + Ext(0x2D) + "\r",
       "John"},
      {"an extended key whose code is a letter or CR", "A" + Ext('K') + Ext('\r') + "B\r", "AB"},
      {"control keys",
       "A\x1B\t\x01\x1A"
       "B\r",
       "AB"},
      {"Backspace and DEL erase", "Jox\b\x7Fohn\r", "John"},
      {"erasing past the start", "\b\bJo\r", "Jo"},
      {"code page characters", "Ren\x82\r", "Ren\x82"},
      {"the end of input", "Jo", "Jo"},
      {"an extended key cut off by the end of input", std::string("Jo\0", 3), "Jo"},
  };
  for (const SequenceCase& c : cases) {
    TextConsole console;
    testing_support::TypedKeyboard keys(c.bytes);
    console.SetKeyboard(&keys);
    EXPECT_EQ(console.ReadLn(), c.keys) << c.what;
    // Only as many bytes as the result has are compared, so what the row holds after them is not
    // checked.
    EXPECT_EQ(console.RowBytes(1).substr(0, c.keys.size()), c.keys) << c.what << ": the echo";
  }
}

TEST(FdKeyboard, DecodesTheTerminalsBytesForTheLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Up, Home, F1, Alt-X and Delete stand between the letters, so only J, o, h, n and the CR may
  // reach the line.
  const std::string typed = "J\x1B[Ao\x1B[1~h\x1BOPn\x1Bx\x1B[3~\r";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  FdKeyboard keyboard(fds[0], KeyDecoder());
  TextConsole console;
  console.SetKeyboard(&keyboard);
  EXPECT_EQ(console.ReadLn(), "John");
  ::close(fds[0]);
}

TEST(FdKeyboard, ALoneEscIsTheEscKeyOnceTheTypingPauses) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdKeyboard keyboard(fds[0], KeyDecoder());
  ASSERT_EQ(::write(fds[1], "\x1B", 1), 1);
  // The write end is still open, so it is the wait running out, and not the end of input, that
  // turns the ESC into a key.
  EXPECT_EQ(keyboard.ReadKey(), 0x1B) << "no more bytes came within the wait";
  // An escape sequence split across two writes inside the wait is still one key.
  std::thread rest([&] {
    ASSERT_EQ(::write(fds[1], "\x1B[", 2), 2);
    // A quarter of the wait leaves room for a slow scheduler; a gap longer than the wait would
    // make the ESC a key of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(FdKeyboard::kEscapeWaitMs / 4));
    ASSERT_EQ(::write(fds[1], "A", 1), 1);
  });
  // An extended key takes two calls: the first returns 0 and the next the scan code.
  EXPECT_EQ(keyboard.ReadKey(), 0);
  EXPECT_EQ(keyboard.ReadKey(), scan::kUp);
  // The thread must be done with fds[1] before it is closed below.
  rest.join();
  ::close(fds[1]);
  // With the write end closed and the pipe empty, the input has ended, which ReadKey reports as
  // -1.
  EXPECT_EQ(keyboard.ReadKey(), -1);
  ::close(fds[0]);
}

}  // namespace
}  // namespace platform::host
