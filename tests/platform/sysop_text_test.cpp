#include "platform/sysop_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(SysopText, EscapesWhatATerminalActsOnAndKeepsText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // A title change and a colour, as a planted DropFile held them.
      {"OPEN C:\\\x1B]2;owned\x07\x1B[31m\\DOOR.SYS",
       "OPEN C:\\\\x1b]2;owned\\x07\\x1b[31m\\DOOR.SYS"},
      {"a\tb\nc\rd\x08\x7F\x00"
       "e"s,
       "a\\x09b\\x0ac\\x0dd\\x08\\x7f\\x00e"},
      // C1 controls: CSI as a raw byte and encoded as UTF-8.
      {"x\x9B"
       "2Jy\xC2\x9B"
       "2J",
       "x\\x9b2Jy\\xc2\\x9b2J"},
      // Bidirectional override and isolate: the line would read in another order.
      {"a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c",
       "a\\xe2\\x80\\xaeb\\xe2\\x81\\xa6c"},
      // Bytes that are not UTF-8: a CP437 letter, an overlong slash, a surrogate, a cut end.
      {"M\x81ller \xC0\xAF \xED\xA0\x80 \xE2\x86",
       "M\\x81ller \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x86"},
      // UTF-8 text as a host path has it stays as it is, four-byte forms included.
      {"/srv/bbs/n\xC3\xB6"
       "de \xE2\x86\x92 \xF0\x9F\x93\x9E",
       "/srv/bbs/n\xC3\xB6"
       "de \xE2\x86\x92 \xF0\x9F\x93\x9E"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SysopText(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace platform
