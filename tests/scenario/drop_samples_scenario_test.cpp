// The sample drop files of examples/drops/, as BBS packages write them for a native door (CR LF
// or LF only, upper- or lower-case names, one name on two lines or a blank last name): the
// door restores the saved name into each one of the three restored formats, with the standard
// DROP.INI, and leaves every other byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/text_lines.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ExamplesDir;
using testing_support::ReadExample;
using testing_support::ReadFile;
using testing_support::RunHalcyone;
using testing_support::TempDir;
using testing_support::WithLine;

struct Format {
  std::string file;  // upper case; the samples may spell it otherwise
  std::string type;
  int name_line;
};

const Format kFormats[] = {
    {"DOOR.SYS", "DOORSYS", 10},
    {"DORINFO1.DEF", "DORINFO1", 7},
    {"TRIBBS.SYS", "TRIBBS", 2},
};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST(DropSamples, TheNameIsRestoredIntoEverySampleOfTheRestoredFormats) {
  std::vector<fs::path> samples;
  for (const auto& entry : fs::recursive_directory_iterator(ExamplesDir() / "drops")) {
    if (entry.is_regular_file()) samples.push_back(entry.path());
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::string> restored;
  for (const fs::path& path : samples) {
    const std::string name = path.filename().string();
    const auto format = std::find_if(std::begin(kFormats), std::end(kFormats),
                                     [&](const Format& f) { return f.file == Upper(name); });
    if (format == std::end(kFormats)) continue;
    SCOPED_TRACE(path.string());
    TempDir node;
    const std::string sample = ReadFile(path);
    node.Write("DROP.INI", ReadExample("DROP.INI"));
    node.Write("drop/" + name, sample);
    node.Write("oldname.1", "Wren Saltonstall\r\n");
    const auto r = RunHalcyone({"/N1", "/L", "/D" + format->type, "/P" + node.str() + "/drop",
                                "/!x", "--console=headless"},
                               {.cwd = node.str()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(node.Read("drop/" + name), WithLine(sample, format->name_line, "Wren Saltonstall"));
    EXPECT_FALSE(node.Exists("oldname.1"));
    // The restore wrote the file it read: no second spelling beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(node.path() / "drop"), fs::directory_iterator()),
              1);
    restored.push_back(fs::relative(path, ExamplesDir() / "drops").string());
  }
  // Each kind of sample is among them.
  for (const char* kind : {"DOOR.SYS", "DORINFO1.DEF", "TRIBBS.SYS", "wwiv/door.sys",
                           "wwiv/dorinfo1.def", "enigma/DORINFO1.DEF", "maximus/DORINFO1.DEF"}) {
    EXPECT_NE(std::find(restored.begin(), restored.end(), kind), restored.end()) << kind;
  }
}

// Each package's sample has the shape of the file that package wrote (../shared/bbs): the same
// lines, line ends and fixed values; only the caller's own lines differ, invented, in the same
// letter case.
TEST(DropSamples, EachPackagesSampleHasTheShapeThatPackageWrote) {
  const fs::path written = fs::path(HALCYONE_SOURCE_DIR) / ".." / "shared" / "bbs";
  if (!fs::exists(written)) GTEST_SKIP() << "no " << written;
  struct Pair {
    std::string sample;
    std::string original;
    std::vector<int> callers_lines;
  };
  const Pair pairs[] = {
      {"synchronet/DOOR.SYS", "synchronet-3.22a-native-DOOR.SYS", {10, 11, 12, 13, 14, 36}},
      {"enigma/DOOR.SYS", "enigma-DOOR.SYS", {10, 11, 12, 13, 36}},
      {"enigma/DORINFO1.DEF", "enigma-DORINFO1.DEF", {1, 2, 3, 7, 8, 9}},
      {"wwiv/door.sys", "wwiv-5.9-door.sys", {10, 11, 12, 13, 36}},
      {"wwiv/dorinfo1.def", "wwiv-5.9-dorinfo1.def", {1, 7, 9}},
  };
  auto lines_of = [](const std::string& text, std::string* eol) {
    *eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find(*eol, at);
      if (end == std::string::npos) {
        lines.push_back(text.substr(at) + " (no line end)");
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + eol->size();
    }
    return lines;
  };
  auto all_upper = [](const std::string& s) { return Upper(s) == s; };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.sample);
    std::string sample_eol;
    std::string original_eol;
    const std::vector<std::string> sample = lines_of(ReadExample("drops/" + p.sample), &sample_eol);
    const std::vector<std::string> original =
        lines_of(ReadFile(written / p.original), &original_eol);
    EXPECT_EQ(sample_eol, original_eol);
    ASSERT_EQ(sample.size(), original.size());
    for (std::size_t i = 0; i < sample.size(); ++i) {
      const int n = static_cast<int>(i + 1);
      SCOPED_TRACE("line " + std::to_string(n));
      EXPECT_EQ(sample[i].find('\r'), std::string::npos);  // one kind of line end throughout
      if (std::find(p.callers_lines.begin(), p.callers_lines.end(), n) == p.callers_lines.end()) {
        EXPECT_EQ(sample[i], original[i]);
      } else {
        EXPECT_EQ(all_upper(sample[i]), all_upper(original[i])) << sample[i];
      }
    }
  }
}

}  // namespace
