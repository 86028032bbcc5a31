#include "platform/host/support_libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/screen_dump.h"
#include "platform/host/terminal_caps.h"
#include "platform/line/endpoints.h"
#include "support/recorded_lines.h"
#include "support/temp_dir.h"

namespace platform::host {
namespace {

TEST(SupportLibraries, EachTableHasEveryFunction) {
  std::string why;
  const TelnetCalls* telnet = TelnetLibrary(&why);
  ASSERT_NE(telnet, nullptr) << why;
  const PngCalls* png = PngLibrary(&why);
  ASSERT_NE(png, nullptr) << why;
  const TinfoCalls* tinfo = TinfoLibrary(&why);
  ASSERT_NE(tinfo, nullptr) << why;
#define HALCYONE_EXPECT_TAKEN(name) EXPECT_NE(table->name, nullptr) << #name;
  {
    const TelnetCalls* table = telnet;
    HALCYONE_TELNET_FUNCTIONS(HALCYONE_EXPECT_TAKEN)
  }
  {
    const PngCalls* table = png;
    HALCYONE_PNG_FUNCTIONS(HALCYONE_EXPECT_TAKEN)
  }
  {
    const TinfoCalls* table = tinfo;
    HALCYONE_TINFO_FUNCTIONS(HALCYONE_EXPECT_TAKEN)
  }
#undef HALCYONE_EXPECT_TAKEN
  // Later calls give the same table.
  EXPECT_EQ(PngLibrary(&why), png);
}

// Only a library's name is opened, as the loader finds a NEEDED one; a path is refused, so a
// library in the current directory or anywhere else named is never loaded.
TEST(SupportLibraries, OpensALibraryByItsNameOnly) {
  struct Case {
    std::string name;
    std::string why;  // what *why starts with; empty when it opens
  };
  const std::string soname = SupportLibraryName(SupportLibrary::kTelnet);
  const std::vector<Case> cases = {
      {soname, ""},
      {"libhalcyone-absent.so.0",
       "cannot load libhalcyone-absent.so.0: libhalcyone-absent.so.0: cannot open shared object "
       "file"},
      {"./" + soname, "cannot load ./" + soname + ": not a library's name"},
      {"/nonexistent/" + soname, "cannot load /nonexistent/" + soname + ": not a library's name"},
      {"", "cannot load : not a library's name"},
  };
  for (const Case& c : cases) {
    std::string why;
    void* handle = OpenSupportLibrary(c.name.c_str(), &why);
    if (c.why.empty()) {
      EXPECT_NE(handle, nullptr) << c.name << ": " << why;
    } else {
      EXPECT_EQ(handle, nullptr) << c.name;
      EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.name;
    }
  }
}

// With one library missing, the feature that needs it fails as it fails for other reasons (the
// dump is not written, the console is headless, the endpoint cannot be opened), its message
// naming the library, and the features of the other libraries work; once the library is there
// again, so is its feature.
TEST(SupportLibraries, AFeatureWhoseLibraryIsMissingFailsWithoutIt) {
  const testing_support::TempDir dir;
  TextConsole console;
  console.PokeText(1, 1, "picture");
  struct Feature {
    SupportLibrary library;
    std::string works;    // what use() gives when the library is there
    std::string failure;  // ... and when it is missing, after "cannot load SONAME: why"
    std::function<std::string()> use;
  };
  const std::vector<Feature> features = {
      {SupportLibrary::kPng, "written", "",
       [&] {
         std::string why;
         const bool written = WriteScreenDump(console, dir.Path("screen.png"), &why);
         if (written != dir.Exists("screen.png")) return std::string("said otherwise");
         std::filesystem::remove(dir.path() / "screen.png");
         return written ? std::string("written") : why;
       }},
      {SupportLibrary::kTinfo, "described", ": the console is headless",
       [] {
         std::string why;
         return LoadTerminalCaps("xterm-256color", -1, &why) ? std::string("described") : why;
       }},
      {SupportLibrary::kTelnet, "prepared", "",
       [] {
         testing_support::RecordedLines diagnostics;
         line::OpenSettings settings;
         settings.diagnostics = &diagnostics;
         std::unique_ptr<line::LazyLine> line;  // prepared, never connected
         if (line::PrepareEndpoint("tcp:127.0.0.1:9,telnet", 2, settings, &line))
           return std::string("prepared");
         return diagnostics.str();
       }},
  };
  auto failure = [](const Feature& f) {
    const std::string cannot = std::string("cannot load ") + SupportLibraryName(f.library) +
                               ": made missing for a test" + f.failure;
    return f.library == SupportLibrary::kTelnet ? "halcyone: COM2: telnet: " + cannot + "\n"
                                                : cannot;
  };
  for (const Feature& missing : features) {
    SCOPED_TRACE(SupportLibraryName(missing.library));
    {
      const SupportLibraryMissing gone(missing.library);
      for (const Feature& f : features)
        EXPECT_EQ(f.use(), f.library == missing.library ? failure(f) : f.works);
    }
    EXPECT_EQ(missing.use(), missing.works);
  }
}

}  // namespace
}  // namespace platform::host
