// Golden screens over the corpus of real ANSI art: every file rendered by the interpreter, as
// the door does (the status line on row 25, the window at rows 1 to 24) and on the whole
// screen, in pieces of changing size. After every piece the whole screen, the cursor, the
// window and the colours are folded into a digest, and at the end the sounds and the
// interpreter's own state too; the test holds each file's two digests. A change inside the
// interpreter that is meant to keep its behaviour must keep them; when the rendering changes
// on purpose, the failure prints the new line to put in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "platform/host/text_console.h"
#include "support/ansi_corpus.h"
#include "support/status_line.h"
#include "support/temp_dir.h"

namespace {

using platform::host::TextConsole;

// 64-bit FNV-1a over bytes; numbers go in as four little-endian bytes.
class Digest {
 public:
  void Bytes(std::string_view bytes) {
    for (char c : bytes)
      Byte(static_cast<uint8_t>(c));
  }
  void Number(int v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
      Byte(static_cast<uint8_t>(u >> (8 * i)));
  }
  void Byte(uint8_t b) {
    h_ ^= b;
    h_ *= 0x100000001B3u;
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325u;
};

void Screen(const TextConsole& c, Digest* d) {
  for (const platform::host::Cell& cell : c.Cells()) {
    d->Byte(cell.ch);
    d->Byte(cell.attr);
  }
  const platform::host::Rect& w = c.CurrentWindow();
  for (int v : {c.CursorScreenX(), c.CursorScreenY(), w.x1, w.y1, w.x2, w.y2,
                static_cast<int>(c.TextAttr()), static_cast<int>(c.SoundEvents().size())})
    d->Number(v);
}

void InterpreterState(const door::Ansi& a, Digest* d) {
  d->Bytes(a.ANSI_St());
  const door::Ansi::State& s = a.state();
  for (int v : {s.ANSI_SCPL, s.ANSI_SCPC, s.ANSI_FG, s.ANSI_BG, s.p, s.x, s.y})
    d->Number(v);
  for (bool v : {s.ANSI_C, s.ANSI_I, s.ANSI_B, s.ANSI_R})
    d->Number(v ? 1 : 0);
}

// The file through the interpreter in pieces of 1 to max_piece bytes, their sizes from a fixed
// sequence, so that sequences are split in every way the file allows.
uint64_t Render(std::string_view art, bool status_line, std::size_t max_piece) {
  TextConsole console;
  if (status_line)
    testing_support::ShowStatusLine(console, " Status line: caller, node, speed and time left");
  door::Ansi ansi(console);
  Digest d;
  uint32_t seed = 12345;
  std::size_t at = 0;
  while (at < art.size()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>((seed >> 16) % max_piece + 1, art.size() - at);
    ansi.ANSi_Write_Str(art.substr(at, n));
    at += n;
    Screen(console, &d);
  }
  for (const platform::host::SoundEvent& e : console.SoundEvents()) {
    d.Number(static_cast<int>(e.kind));
    d.Number(e.value);
  }
  InterpreterState(ansi, &d);
  return d.value();
}

struct Golden {
  uint64_t door;   // with the status line
  uint64_t whole;  // on the whole screen
};

// File name, then the two digests.
const std::map<std::string, Golden>& CorpusGoldens() {
  static const std::map<std::string, Golden> table{
      {"005_-_B7_-_INFORMATION.ans", {0x65f1047db5829584u, 0x756d166a437891e2u}},
      {"2m-history.ans", {0xbb0c998dbd46b13eu, 0x485e3be0597d7f31u}},
      {"70-twilight.ans", {0xf1411cb08ef434b5u, 0x26e52eaf87f076c3u}},
      {"ANSINUL.ANS", {0x25c80b5779fbfc02u, 0x0506b4badb916bedu}},
      {"APAM-EXOTICAADD.ANS", {0x9f3a2ae87a1e3127u, 0x17ced6a68617751eu}},
      {"BF-TUTOR.ANS", {0x39700f121a7b2c74u, 0x20c0ff176845fb97u}},
      {"DRM-TUTO.ANS", {0x82e8d463946defeeu, 0x9d08efb18f330ae7u}},
      {"ELM.ANS", {0x8c0f65d5cf581398u, 0xce88cc1558068cdcu}},
      {"INN.ANS", {0x1b21dd0488d891d1u, 0xf69e7e42573cb12bu}},
      {"LO-LES4.ANS", {0x48a9b1c3254e155eu, 0xe036f9359a2619ccu}},
      {"NAUWH-VN.ANS", {0x462991f259bc2c6au, 0xde9d9379772f3c21u}},
      {"PM-TUT.ANS", {0xe76f71513de8acc6u, 0x843fa87650baa0d4u}},
      {"SVX-GAME.VII.ans", {0x727facf83d5acb18u, 0x9be9e47f613382aeu}},
      {"TCF_-_08_-_Pharcyde.ans", {0xd30c5eb224a3d278u, 0x5d2b9fb0a99a06d1u}},
      {"TCF_-_11_-_TOOL.ans", {0x7f0cdb02c839067au, 0xfe8bf3c473451af4u}},
      {"XTC2.ANS", {0xcc2f25e02ec66fe6u, 0xba07d38026fba8aau}},
      {"acid-100_ANSC-100.ANS", {0xac0f5083f7948f3au, 0x9a3cb762476b6468u}},
      {"acid-100_ANSI-100.ANS", {0x4166e08f1e4ea69fu, 0x8b55ca2f134ddfa7u}},
      {"acid-100_GO-EAST.ANS", {0xfaf3ba634d005316u, 0x27374e2d1900f5f3u}},
      {"acid-50a_ANS-50A.ANS", {0x3d9eeac4e2cd718au, 0xd27d2d09a400feadu}},
      {"acid-50a_GS-SHAD1.ANS", {0xdb0bd507d6793e57u, 0x6a7391a3fab179f0u}},
      {"acid-50a_KM-FIFTY.ANS", {0xd13f169c2a03c2d1u, 0x384263b38987e061u}},
      {"acid-50a_NI-SKULL.ANS", {0xac34c753e4429750u, 0x068cc54e3e5be869u}},
      {"acid-50a_PH-MOOSE.ANS", {0x50a75db48f89498du, 0xc26367f52c264798u}},
      {"acid-50a_RA-FIFTY.ANS", {0x426cea0b278a294au, 0xdd1f0c4740b8bd46u}},
      {"acid-50a_SE-JELLO.ANS", {0xda6e815932c387f5u, 0x9c699cf9ad869ae8u}},
      {"acid-50a_SE-LIME.ANS", {0xbd731c37c5d5de4eu, 0x21a22cef027ccf0au}},
      {"acid-56_GS-ACID.ANS", {0x72f54ad79be8b3bcu, 0x7577bc9f0620d8ebu}},
      {"acid-56_KT-ABRAX.ANS", {0x6adbebe0374e3846u, 0x08233fbaa7bfa0ceu}},
      {"acid-56_MD-SKULL.ANS", {0x4ef9b73bd91abe48u, 0x8f9e5832109430fcu}},
      {"acid-56_NEWS-56.ANS", {0x5290ff8108f3b805u, 0xc8e028a53f93e02cu}},
      {"avg-xtr1.ans", {0x660b10afeaefff94u, 0x90a8385cb66ae3eeu}},
      {"blocktronics_16colors.ans", {0x742ac22eab723caeu, 0x14a4d38d1ed66770u}},
      {"blocktronics_acid_trip.ans", {0x90f4111e2c8865e2u, 0x2b0cdf8afeece9cbu}},
      {"bw-piranha_2.ans", {0xa7cc4e31a9d3be7bu, 0xedb0890b1bc9e9fdu}},
      {"capture_blademaster_door.ans", {0x8385531e40bf260cu, 0x8b2ec63af381207cu}},
      {"cx-moonlit_dance.ans", {0xc980dd639a1f77dfu, 0xaedf8ef5cf619ea9u}},
      {"fil-farm.ans", {0x3d5b43af9efe0a8au, 0x3b0c679fa6f6da52u}},
      {"fil-girauds.ans", {0xac9542159b6b26e7u, 0x4157ddd858516d48u}},
      {"gs-sense.ans", {0x77bb34a3280ee47cu, 0xd7b2b02781295260u}},
      {"h7-agora.ans", {0x07b6115cf5038cf7u, 0x89d74811d0bfc2cdu}},
      {"h7-k1ice.ans", {0x3fb863b323344574u, 0x45ed712750642b98u}},
      {"k1-agora.ans", {0x1d82672e1c8f1331u, 0xc8d9fd3662845253u}},
      {"k1-cia.ans", {0x93c3f2435c4b037eu, 0xee81ec7221cf172au}},
      {"k1-miser.ans", {0xa08de0b87bc1a433u, 0xc2236f83f6de055eu}},
      {"k1-pablo.ans", {0xfffb25361841a055u, 0xd398c0f20d156d23u}},
      {"k1-pharc.ans", {0x6446ea816398b3bbu, 0xa7eefa5d00e59cedu}},
      {"k1-remix.ans", {0x1cf3983cb0b69b09u, 0x6fd6f3f3ecdc7491u}},
      {"k1-shack.ans", {0x1aa15465b7cece7cu, 0x242a89125becd2c7u}},
      {"k1-sleep.ans", {0x20216a856cdbb55bu, 0x8eb5a6c642430195u}},
      {"mi-google.ans", {0xd181efb75f46f8afu, 0x3d63d2672b694146u}},
      {"rad-ACID2013.ANS", {0x82a118252f0aace5u, 0x0e58c90713f2ac55u}},
      {"rad-HACIEND.ANS", {0x0e6735b52c92ebcbu, 0xe31ef7b5ffd40c7du}},
      {"rad-INK2.ANS", {0x4ac18a940a306d42u, 0xdcef5b06df62fe69u}},
      {"rad-PIRANHA.ANS", {0x2dd2d6c63a373dd6u, 0x1d881608bd7dbc53u}},
      {"sm-acidblue.ans", {0x55b190091b7a706cu, 0xd600c2db6d7932deu}},
      {"we-blink.ans", {0x973dbb65e8b0b34du, 0x187bbfc891c76733u}},
      {"we-pablo.ans", {0x33008868705a002bu, 0x1122d36e840798b7u}},
      {"we-zombies_in_space.ans", {0x8579046f26d95aa2u, 0xdcddc8b8ff90a84fu}},
      {"zv-anchorman.ans", {0x06c532e01faf0215u, 0x9edc5ff42af6f52du}},
  };
  return table;
}

const std::map<std::string, Golden>& SeedGoldens() {
  static const std::map<std::string, Golden> table{
      {"attributes_at_line_ends", {0xc6844795dfc0b416u, 0x889aa42e5d58c445u}},
      {"bottom_edge", {0xa71ab0e1eb1e19c9u, 0xdf8a689578332629u}},
      {"colours", {0x421a4dcf25e18830u, 0xf9cfc0348e5b008au}},
      {"controls", {0xb1fb635613e36a48u, 0x8ffccc3f7ba65548u}},
      {"erases", {0x09dbb2b6265e07a4u, 0x817f325369fe7384u}},
      {"literals", {0xd95a082dcc74ea85u, 0x67f94d849f08b19du}},
      {"moves", {0x84cf061803f28a94u, 0x464597c474201d87u}},
      {"save_restore", {0x163c7ebc1209a466u, 0x554b61d325533b84u}},
      {"scroll", {0xf7398d104f840418u, 0x2ee9f1f0cc2c5d36u}},
      {"split_clear", {0x609297131c68a5b6u, 0xda9d25beca437d80u}},
  };
  return table;
}

// Each file renders as its golden digests say; every file has a line and every line a file.
void ExpectGoldens(const std::vector<std::filesystem::path>& files,
                   const std::map<std::string, Golden>& goldens, std::size_t max_piece) {
  std::set<std::string> seen;
  std::string new_lines;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    seen.insert(name);
    const std::string art = testing_support::ReadFile(path);
    const Golden got{Render(art, true, max_piece), Render(art, false, max_piece)};
    const auto it = goldens.find(name);
    if (it == goldens.end() || it->second.door != got.door || it->second.whole != got.whole) {
      ADD_FAILURE() << name << " renders differently from its golden screens";
      char line[160];
      std::snprintf(line, sizeof line, "      {\"%s\", {0x%016" PRIx64 "u, 0x%016" PRIx64 "u}},\n",
                    name.c_str(), got.door, got.whole);
      new_lines += line;
    }
  }
  for (const auto& [name, golden] : goldens)
    EXPECT_TRUE(seen.count(name) == 1) << name << " is in the table but has no file";
  EXPECT_EQ(new_lines, "") << "the new lines for the table";
}

TEST(AnsiGolden, EveryCorpusFileRendersAsItsGoldenScreens) {
  const auto files = testing_support::AnsiCorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the tree";
  ExpectGoldens(files, CorpusGoldens(), 256);
}

// The fuzz target's seeds hold the broken and unknown sequences; they are small, so the
// screen is taken after every byte.
TEST(AnsiGolden, EveryFuzzSeedRendersAsItsGoldenScreens) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(HALCYONE_SOURCE_DIR "/fuzz/seeds/ansi"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  ExpectGoldens(files, SeedGoldens(), 1);
}

}  // namespace
