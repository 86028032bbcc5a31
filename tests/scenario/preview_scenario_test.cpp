// halcyone-ansi as a sysop runs it, and the picture screen dump of it and of the door.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "main/ansi_preview.h"
#include "platform/host/text_console.h"
#include "support/ansi_corpus.h"
#include "support/scenario.h"
#include "support/screen_picture.h"

#ifdef HALCYONE_ANSI_BIN

namespace {

using testing_support::Picture;
using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

RunResult RunPreview(const std::vector<std::string>& args, const std::string& cwd) {
  return RunHalcyone(args, {.cwd = cwd, .binary = HALCYONE_ANSI_BIN});
}

TEST(Preview, TextEndsAtTheSub) {
  TempDir dir;
  dir.Write("x.ans", "hi\x1A");
  const RunResult r = RunPreview({"x.ans", "--screen-dump=-"}, dir.str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "hi" + std::string(78, ' '));
  EXPECT_EQ(r.out.find("\u2192"), std::string::npos);
}

TEST(Preview, ATerminalThatCannotPlaceTheCursorGetsOneLineInsteadOfAView) {
  TempDir dir;
  dir.Write("x.ans", "hi");
  const char* old = std::getenv("TERM");
  const std::string saved = old != nullptr ? old : "";
  for (const char* term : {"dumb", ""}) {
    if (*term != '\0') {
      ::setenv("TERM", term, 1);
    } else {
      ::unsetenv("TERM");
    }
    const RunResult r = RunPreview({"x.ans", "--console=terminal"}, dir.str());
    EXPECT_EQ(r.exit_code, 0) << term;
    EXPECT_EQ(r.out, "") << term;
    EXPECT_EQ(r.err.rfind("halcyone-ansi: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("headless"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  if (old != nullptr) {
    ::setenv("TERM", saved.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
}

TEST(Preview, AFileThatCannotBeReadIsReported) {
  TempDir dir;
  for (const char* file : {"missing.ans", "."}) {
    const RunResult r = RunPreview({file, "--screen-dump=-"}, dir.str());
    EXPECT_EQ(r.exit_code, 66) << file;
    EXPECT_EQ(r.err.rfind("halcyone-ansi: cannot read ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << file;
  }
}

// A file name with a title change and a bell in it is shown escaped in the line.
TEST(Preview, ControlBytesInAFileNameAreShownEscaped) {
  TempDir dir;
  const RunResult r = RunPreview({"x\x1B]2;owned\x07.ans", "--screen-dump=-"}, dir.str());
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_EQ(r.err,
            "halcyone-ansi: cannot read x\\x1b]2;owned\\x07.ans: No such file or directory\n");
}

// Every corpus file: nothing of a SUB, a SAUCE record or its comments reaches the screen, and
// the screen is the interpreter's rendering of the file's text.
TEST(Preview, OnEveryCorpusFileShowsTheArtAlone) {
  const auto files = testing_support::AnsiCorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the tree";
  TempDir dir;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const RunResult r =
        RunPreview({path.string(), "--screen-dump=screen.json", "--console=headless"}, dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto screen = nlohmann::json::parse(dir.Read("screen.json"));
    std::string text;
    for (const auto& row : screen["rows"])
      text += row.get<std::string>() + "\n";
    EXPECT_EQ(text.find("SAUCE00"), std::string::npos);
    EXPECT_EQ(text.find("COMNT"), std::string::npos);
    EXPECT_EQ(text.find("\u2192"), std::string::npos) << "a SUB was drawn";

    platform::host::TextConsole console;
    door::Ansi ansi(console);
    ansi.ANSi_Write_Str(app::ShownText(testing_support::ReadFile(path)));
    for (int y = 1; y <= 25; ++y) {
      EXPECT_EQ(screen["rows"][y - 1].get<std::string>(),
                platform::host::Cp437ToUtf8(console.RowBytes(y)))
          << "row " << y;
    }
  }
}

// The picture against the font file, cell by cell, with the screen a JSON dump of the same
// run gives; blink as --ice chooses.
void ExpectPictureOfTheScreen(const std::string& png, const std::string& json, bool ice) {
  testing_support::PsfFont font;
  ASSERT_TRUE(testing_support::LoadPsfFont(HALCYONE_VGA_FONT, &font));
  Picture picture;
  ASSERT_TRUE(testing_support::DecodePng(png, &picture)) << "not a PNG that libpng reads";
  const auto j = nlohmann::json::parse(json);
  testing_support::Screen screen;
  ASSERT_TRUE(testing_support::ScreenFromRows(j["rows"], j["attrs"], &screen));
  EXPECT_EQ(PictureMismatches(picture, font, screen, j["cursor"][0], j["cursor"][1], ice), "");
}

TEST(Preview, APictureOfACorpusFileIsTheFontsGlyphs) {
  const std::filesystem::path corpus = testing_support::AnsiCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside the tree";
  const std::filesystem::path art = corpus / "mi-google.ans";  // ends on a screen of blinking cells
  ASSERT_TRUE(std::filesystem::exists(art));
  TempDir dir;
  for (const bool ice : {false, true}) {
    SCOPED_TRACE(ice ? "--ice" : "blinking");
    std::vector<std::string> args{art.string(), "--console=headless"};
    if (ice) args.push_back("--ice");
    args.push_back("--screen-dump=screen.png");
    ASSERT_EQ(RunPreview(args, dir.str()).exit_code, 0);
    args.back() = "--screen-dump=screen.json";
    ASSERT_EQ(RunPreview(args, dir.str()).exit_code, 0);
    const std::string json = dir.Read("screen.json");
    int blinking = 0;
    const auto screen = nlohmann::json::parse(json);
    for (const auto& row : screen["attrs"]) {
      const std::string attrs = row;
      for (std::size_t i = 0; i < attrs.size(); i += 2)
        blinking += attrs[i] >= '8';
    }
    ASSERT_GT(blinking, 0) << "the file shows no blinking cell";
    ExpectPictureOfTheScreen(dir.Read("screen.png"), json, ice);
  }
}

// The door's local login: the name typed at the keyboard on the status line. The door runs
// twice, once for each dump; a second that ticks between the two runs can change the time
// shown, so a mismatch is tried again before it counts.
TEST(Preview, APictureOfTheDoorsLocalLoginIsTheFontsGlyphs) {
  TempDir node;
  std::string door_sys;
  for (int i = 1; i <= 52; ++i)
    door_sys += (i == 1    ? "COM1:"
                 : i == 2  ? "38400"
                 : i == 10 ? ""
                           : "x" + std::to_string(i)) +
                std::string("\r\n");
  node.Write("DROP.INI", testing_support::ReadExample("DROP.INI"));
  std::string png, json;
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const char* dump : {"--screen-dump=login.png", "--screen-dump=login.json"}) {
      node.Write("door.sys", door_sys);
      node.Write("oldname.1", "John Smith\r\n");
      const RunResult r = RunHalcyone({"/L", "/N1", "/P" + node.str(), "/!x", dump},
                                      {.cwd = node.str(), .stdin_data = "Ann Example\n"});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    png = node.Read("login.png");
    json = node.Read("login.json");
    ASSERT_NE(json.find("Ann Example"), std::string::npos) << json;
    Picture picture;
    testing_support::PsfFont font;
    testing_support::Screen screen;
    const auto j = nlohmann::json::parse(json);
    if (testing_support::DecodePng(png, &picture) &&
        testing_support::LoadPsfFont(HALCYONE_VGA_FONT, &font) &&
        testing_support::ScreenFromRows(j["rows"], j["attrs"], &screen) &&
        PictureMismatches(picture, font, screen, j["cursor"][0], j["cursor"][1], false).empty()) {
      break;
    }
  }
  ExpectPictureOfTheScreen(png, json, false);
}

}  // namespace

#endif  // HALCYONE_ANSI_BIN
