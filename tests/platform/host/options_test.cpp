/*
 * Checks how ParseHostOptions turns an argument list into settings. An accepted list gives a
 * result that tests true, its fields holding the parsed values or their defaults; a refused one
 * gives a result that tests false and leaves a message in the error string. Arguments that are not
 * host options, such as /N2, do not fail the parse.
 */
#include "platform/host/options.h"

#include <gtest/gtest.h>

namespace platform::host {
namespace {

TEST(HostOptions, ReadsEveryOptionAndLeavesDoorParametersAlone) {
  std::string error;
  // /N2 at the front and /!x at the end are not host options, so the parse has to get past them on
  // both sides.
  const auto o = ParseHostOptions({"/N2", "--com2=tcp:127.0.0.1:23,telnet", "--drive-c=/srv/bbs",
                                   "--console=headless", "--screen-dump=s.json", "--session-dump=-",
                                   "--os=desqview", "--fossil=absent", "--heap=4096", "/!x"},
                                  &error);
  ASSERT_TRUE(o) << error;
  // Ports count from 1 in the option and from 0 in com: --com2 fills com[1], and com[0], which no
  // argument names, stays "none".
  EXPECT_EQ(o->com[1], "tcp:127.0.0.1:23,telnet");
  EXPECT_EQ(o->com[0], "none");
  ASSERT_EQ(o->drives.size(), 1u);
  EXPECT_EQ(o->drives[0].first, 'C');
  EXPECT_EQ(o->console, ConsoleMode::Headless);
  EXPECT_EQ(o->screen_dump, "s.json");
  EXPECT_EQ(o->session_dump, "-");
  EXPECT_EQ(o->os, OsKind::DesqView);
  EXPECT_FALSE(o->fossil_resident);
  EXPECT_EQ(o->heap_bytes, 4096u);
}

TEST(HostOptions, RejectsWhatItDoesNotKnow) {
  // For --heap, 12k fails for its trailing letter, 0 although it is a number, and 99999999999 is
  // more than the 4294967295 that 32 bits hold.
  for (const char* bad : {"--com5=none",  "--com1",         "--com1=",
                          "--drive-1=/x", "--console=tv",   "--screen-dump=out.bmp",
                          "--os=cpm",     "--fossil=maybe", "--heap=",
                          "--heap=12k",   "--heap=0",       "--heap=99999999999",
                          "--",           "--help=yes",     "--version=1",
                          "--helpme",     "--session-dump", "--log",
                          "--log=",       "--dir",          "--dir="}) {
    // A fresh string for each argument, so a message found in it comes from this parse.
    std::string error;
    EXPECT_FALSE(ParseHostOptions({bad}, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HostOptions, HelpAndVersionAreFlags) {
  std::string error;
  const auto both = ParseHostOptions({"/N2", "--help", "--version"}, &error);
  ASSERT_TRUE(both) << error;
  EXPECT_TRUE(both->help);
  EXPECT_TRUE(both->version);
  // The short spellings parse without error but set neither flag.
  const auto neither = ParseHostOptions({"/?", "-h"}, &error);
  ASSERT_TRUE(neither) << error;
  EXPECT_FALSE(neither->help);
  EXPECT_FALSE(neither->version);
}

TEST(HostOptions, TheScreenDumpIsTextJsonAnsiOrAPicture) {
  for (const char* dump : {"-", "s.txt", "s.json", "s.ans", "s.png"}) {
    std::string error;
    const auto o = ParseHostOptions({std::string("--screen-dump=") + dump}, &error);
    ASSERT_TRUE(o) << dump << ": " << error;
    EXPECT_EQ(o->screen_dump, dump);
  }
}

TEST(HostOptions, TheLogIsStandardErrorTheSystemLogOrAFile) {
  struct Case {
    std::string arg;  // empty: no --log
    LogKind kind;
    std::string file;
  };
  const Case cases[] = {
      {"", LogKind::Stderr, ""},
      {"--log=stderr", LogKind::Stderr, ""},
      {"--log=syslog", LogKind::Syslog, ""},
      {"--log=/var/log/halcyone.log", LogKind::File, "/var/log/halcyone.log"},
      {"--log=halcyone.log", LogKind::File, "halcyone.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string error;
    std::vector<std::string> args{"/N2"};
    if (!c.arg.empty()) args.push_back(c.arg);
    const auto o = ParseHostOptions(args, &error);
    ASSERT_TRUE(o) << error;
    // The file name is filled for LogKind::File alone, and kept as written, with or without a
    // directory.
    EXPECT_EQ(o->log, c.kind);
    EXPECT_EQ(o->log_file, c.file);
  }
}

TEST(HostOptions, TheDirectoryIsTakenAsGiven) {
  std::string error;
  const auto o = ParseHostOptions({"--dir=/srv/bbs", "/N1"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->dir, "/srv/bbs");
  const auto none = ParseHostOptions({"/N1"}, &error);
  ASSERT_TRUE(none) << error;
  EXPECT_EQ(none->dir, "");
}

}  // namespace
}  // namespace platform::host
