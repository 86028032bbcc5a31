// The support libraries are loaded only by a run that uses them: the loader's own account of
// the files it loads (LD_DEBUG=files, on standard error) shows which.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/host/support_libraries.h"
#include "support/scenario.h"

namespace {

using platform::host::SupportLibrary;
using platform::host::SupportLibraryName;
using testing_support::RunHalcyone;
using testing_support::TempDir;

// The loader's lines name every file it loads, whether needed at start or opened later.
bool Loaded(const std::string& loader_lines, SupportLibrary library) {
  return loader_lines.find(std::string("file=") + SupportLibraryName(library) + " ") !=
         std::string::npos;
}

TEST(SupportLibraries, ARunLoadsOnlyTheLibrariesItsFeaturesUse) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    bool png;
  };
  const std::vector<Case> cases = {
      {"a headless restore", {}, false},
      {"a restore with a picture dump", {"--screen-dump=screen.png"}, true},
  };
  ::setenv("LD_DEBUG", "files", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir node;
    node.Write("door.sys", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
    node.Write("oldname.1", "John Smith\r\n");
    std::vector<std::string> args{"/DDOORSYS", "/P" + node.str() + "\\", "/N1", "/L",
                                  "/!x",       "--console=headless"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const testing_support::RunResult r = RunHalcyone(args, {.cwd = node.str()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(node.Exists("oldname.1"));
    if (r.err.find("file=libc.so.6 ") == std::string::npos) {
      ::unsetenv("LD_DEBUG");
      GTEST_SKIP() << "the loader gives no account of its files here";
    }
    EXPECT_EQ(node.Exists("screen.png"), c.png);
    EXPECT_EQ(Loaded(r.err, SupportLibrary::kPng), c.png) << r.err;
    EXPECT_FALSE(Loaded(r.err, SupportLibrary::kTelnet)) << r.err;
    EXPECT_FALSE(Loaded(r.err, SupportLibrary::kTinfo)) << r.err;
  }
  ::unsetenv("LD_DEBUG");
}

}  // namespace
