/*
 * Runs the door as a whole program on a temporary node directory and checks how the first line of
 * an old-name file gets back into the drop file. A case writes both files, runs the door with that
 * directory as its working directory, then compares the exit code, the exact bytes of the drop
 * file and whether the old-name file is still there. A restore that ends with code 0 uses up the
 * old-name file, while a failing one leaves both files as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

// The last line gets an end too, and an empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& l : lines)
    out += l + end;
  return out;
}

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i)
    lines.push_back("line " + std::to_string(i));
  return lines;
}

// Runs a local restore in the node directory, with the drop file there too.
RunResult Restore(const TempDir& node, const std::string& type, const std::string& node_number,
                  std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"/D" + type, "/P" + node.str() + "\\", "/N" + node_number, "/L",
                                "/!x"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunHalcyone(args, {.cwd = node.str()});
}

// Twelve lines leave some text after the name line in each format, so a restore that cut the file
// there would show.
TEST(NameRestore, PutsTheSavedNameOnTheNameLineOfEachFormat) {
  struct Case {
    std::string type, file;
    int line;
  };
  for (const Case& c : {Case{"DOORSYS", "door.sys", 10}, Case{"DORINFO1", "dorinfo1.def", 7},
                        Case{"TRIBBS", "tribbs.sys", 2}}) {
    TempDir node;
    std::vector<std::string> lines = Numbered(12);
    // Index 3 is the name line of none of the formats, so its outer blanks must come back
    // untouched.
    lines[3] = "  blanks kept  ";
    node.Write(c.file, Lines(lines));
    node.Write("oldname.3", "John Smith\r\nignored second line\r\n");
    const RunResult r = Restore(node, c.type, "3");
    EXPECT_EQ(r.exit_code, 0) << c.type << r.out << r.err;
    lines[static_cast<std::size_t>(c.line - 1)] = "John Smith";
    EXPECT_EQ(node.Read(c.file), Lines(lines)) << c.type;
    EXPECT_FALSE(node.Exists("oldname.3")) << c.type;
  }
}

// 123 is the start of 1234, so a door that cut the number to three digits, the length of a DOS
// extension, would restore "Wrong One" and remove the wrong file.
TEST(NameRestore, ReadsTheOldNameFileOfTheWholeNodeNumber) {
  TempDir node;
  node.Write("door.sys", Lines(Numbered(10)));
  node.Write("oldname.123", "Wrong One\r\n");
  node.Write("oldname.1234", "Ann Lee\r\n");
  EXPECT_EQ(Restore(node, "DOORSYS", "1234").exit_code, 0);
  std::vector<std::string> want = Numbered(10);
  want[9] = "Ann Lee";
  EXPECT_EQ(node.Read("door.sys"), Lines(want));
  EXPECT_TRUE(node.Exists("oldname.123"));
  EXPECT_FALSE(node.Exists("oldname.1234"));
}

TEST(NameRestore, WritesBackEveryLineAsTheLineRulesReadIt) {
  struct Case {
    const char* what;
    std::string before, oldname, after;
  };
  const std::string nine = Lines(Numbered(9));
  const Case cases[] = {
      {"empty drop file", "", "X\r\n", ""},
      {"fewer lines than the name line", Lines(Numbered(8)), "X\r\n", Lines(Numbered(8))},
      {"empty old-name file", Lines(Numbered(11)), "", nine + "\r\nline 11\r\n"},
      {"last line without an end", nine + "old\r\neleven", "X\r\n", nine + "X\r\neleven\r\n"},
      {"Ctrl-Z ends the drop file", nine + "old\r\n\x1Agone\r\n", "X\r\n", nine + "X\r\n"},
      {"a long line is written back whole", nine + "old\r\n" + std::string(300, 'a') + "\r\n",
       "X\r\n", nine + "X\r\n" + std::string(300, 'a') + "\r\n"},
      {"a bare LF stays inside a line", nine + "old\r\nx\ny\r\n", "X\r\n", nine + "X\r\nx\ny\r\n"},
      {"LF line ends are kept", Lines(Numbered(11), "\n"), "X\n",
       Lines(Numbered(9), "\n") + "X\nline 11\n"},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("door.sys", c.before);
    node.Write("oldname.1", c.oldname);
    EXPECT_EQ(Restore(node, "DOORSYS", "1").exit_code, 0) << c.what;
    EXPECT_EQ(node.Read("door.sys"), c.after) << c.what;
    // The old-name file goes even when the drop file was too short to take the name.
    EXPECT_FALSE(node.Exists("oldname.1")) << c.what;
  }
}

// The 140 lines behind the name line must all survive the rewrite.
TEST(NameRestore, KeepsEveryLineOfALongDropFile) {
  TempDir node;
  std::vector<std::string> lines = Numbered(150);
  node.Write("door.sys", Lines(lines));
  node.Write("oldname.1", "John Smith\r\n");
  EXPECT_EQ(Restore(node, "DOORSYS", "1").exit_code, 0);
  lines[9] = "John Smith";
  EXPECT_EQ(node.Read("door.sys"), Lines(lines));
}

// The exit code is the DOS error itself: 2 for file not found, 3 for path not found, 5 for access
// denied.
TEST(NameRestore, AFailingFileStopsWithTheDosErrorAndChangesNothing) {
  struct Case {
    const char* what;
    bool drop_file, old_name;
    std::string path;  // below the node directory
    int code;
  };
  const Case cases[] = {
      {"no drop file", false, true, "", 2},
      {"no old-name file", true, false, "", 2},
      {"no such directory", true, true, "missing\\", 3},
      {"the drop file is a directory", true, true, "dir\\", 5},
  };
  for (const Case& c : cases) {
    TempDir node;
    if (c.drop_file) node.Write("door.sys", Lines(Numbered(10)));
    if (c.old_name) node.Write("oldname.1", "John Smith\r\n");
    // Made for every case, but only the path "dir\\" leads there, where door.sys is a directory
    // and cannot be opened as a file.
    std::filesystem::create_directories(node.path() / "dir" / "door.sys");
    const RunResult r = RunHalcyone(
        {"/DDOORSYS", "/P" + node.str() + "\\" + c.path, "/N1", "/L", "/!x"}, {.cwd = node.str()});
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    const std::string prefix = "Runtime error " + std::to_string(c.code) + " at ";
    // Only the start of the message is compared; what follows "at" is left open.
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.back(), '\n') << c.what;
    if (c.drop_file) {
      EXPECT_EQ(node.Read("door.sys"), Lines(Numbered(10))) << c.what;
    }
    if (c.old_name) {
      EXPECT_TRUE(node.Exists("oldname.1")) << c.what;
    }
  }
}

// A name without any path, in either case and with or without .EXE, ends with 66 unless /! is
// given. A path in front of the name is enough to let the restore run.
TEST(InvocationName, TheBareProgramNameNeedsTheConfigOption) {
  struct Case {
    std::string argv0;
    bool config_option;
    int code;
  };
  const Case cases[] = {
      {"halcyone", false, 66}, {"HALCYONE.EXE", false, 66}, {"Halcyone.Exe", false, 66},
      {"halcyone", true, 0},   {"./halcyone", false, 0},    {"C:\\DOORS\\HALCYONE.EXE", false, 0},
  };
  for (const Case& c : cases) {
    TempDir node;
    node.Write("door.sys", Lines(Numbered(10)));
    node.Write("oldname.1", "John Smith\r\n");
    std::vector<std::string> args{"/DDOORSYS", "/P" + node.str() + "\\", "/L",
                                  "--screen-dump=screen.txt"};
    if (c.config_option) args.push_back("/!");
    const RunResult r = RunHalcyone(args, {.cwd = node.str(), .argv0 = c.argv0});
    EXPECT_EQ(r.exit_code, c.code) << c.argv0;
    // The dump has a relative name, so it lands in the working directory, which is the node.
    const std::string screen = node.Read("screen.txt");
    const bool shown =
        screen.find("ERROR! Sysop did not specify config file with /!<CONFIG> PARAMETER") !=
        std::string::npos;
    EXPECT_EQ(shown, c.code == 66) << c.argv0;
    // A refused run must stop before the restore, so the old-name file is still there exactly when
    // the code is 66.
    EXPECT_EQ(node.Exists("oldname.1"), c.code == 66) << c.argv0;
  }
}

}  // namespace
