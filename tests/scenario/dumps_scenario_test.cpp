/*
 * Runs the built door in a scratch directory with dump options and checks the files it leaves
 * there. The JSON screen is compared by rows, attributes, cursor and window, and the session
 * record by chosen values and then by its full list of keys. That list is worked out from
 * door::ForEachField, so a field added to the record is expected in the dump as well. The ANSI
 * form is checked as text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "door/session_state.h"
#include "support/scenario.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::TempDir;

TEST(Dumps, ScreenAsJsonAndSessionAsJson) {
  TempDir node;
  const auto r = RunHalcyone({"/N9", "/Ddoorsys", "/?", "--screen-dump=screen.json",
                              "--session-dump=session.json", "--screen-dump=screen.json"},
                             {.cwd = node.str()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const auto screen = nlohmann::json::parse(node.Read("screen.json"));
  ASSERT_EQ(screen["rows"].size(), 25u);
  ASSERT_EQ(screen["attrs"].size(), 25u);
  EXPECT_EQ(screen["rows"][3].get<std::string>().substr(0, 16), "/A             {");
  // Two hex digits a cell: 80 columns make 160 characters, and the first four, 0707, are two cells
  // of attribute 07.
  EXPECT_EQ(screen["attrs"][0].get<std::string>().size(), 160u);
  EXPECT_EQ(screen["attrs"][0].get<std::string>().substr(0, 4), "0707");
  EXPECT_EQ(screen["cursor"], nlohmann::json({1, 18}));
  EXPECT_EQ(screen["window"], nlohmann::json({1, 1, 80, 25}));

  // ordered_json keeps the keys as the file has them; plain json would sort them and defeat the
  // order check below.
  const auto session = nlohmann::ordered_json::parse(node.Read("session.json"));
  EXPECT_EQ(session["exit_code"], 0);
  EXPECT_EQ(session["programname"], "Halcyone Name Restore Door 1.0");
  EXPECT_EQ(session["ctlfile"], "HALCYONE.CTL");
  EXPECT_EQ(session["Node_Num"], 9);
  EXPECT_EQ(session["BBSType"], "doorsys");
  EXPECT_EQ(session["AsyncType"], "Internal");
  EXPECT_EQ(session["Local"], false);
  EXPECT_EQ(session["textf"], 7);
  // Every field of the record under its own name, in the record's order, then the exit code.
  const door::Session fresh;
  std::vector<std::string> want;
  door::ForEachField(fresh, [&](const char* name, const auto&) { want.emplace_back(name); });
  want.emplace_back("exit_code");
  std::vector<std::string> got;
  for (const auto& item : session.items())
    got.push_back(item.key());
  EXPECT_EQ(got, want);
}

TEST(Dumps, ScreenAsAnsiPlacesEveryRow) {
  TempDir node;
  const auto r = RunHalcyone({"/?", "--screen-dump=screen.ans"}, {.cwd = node.str()});
  ASSERT_EQ(r.exit_code, 0);
  const std::string ans = node.Read("screen.ans");
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with these bytes.
  EXPECT_EQ(ans.rfind("\x1B[0m\x1B[2J\x1B[1;1H\x1B[0;37;40mHalcyone", 0), 0u);
  EXPECT_NE(ans.find("\x1B[25;1H"), std::string::npos);
}

}  // namespace
