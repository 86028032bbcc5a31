/*
 * Runs the program in a fresh temporary directory and checks what its command line alone produces.
 * One test compares the dumped text screen with a full 80 by 25 picture built from the table of
 * help lines. The other checks that a malformed long option ends the run with an error on standard
 * error and nothing on standard output.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/scenario.h"

namespace {

using testing_support::RunHalcyone;
using testing_support::TempDir;

const char* const kHelpScreen[] = {
    "Halcyone Name Restore Door 1.0 Command Line Parameters",
    "",
    "",
    "/A             {Force ANSI Graphics Local Only}",
    "/R             {Force RIP Graphics  Local Only}",
    "/M             {Force MAX Graphics  Local Only}",
    "/B<Lockedbaud> {Set the Locked BaudRate}",
    "/C<comport>    {Set the ComPort}",
    "/I<irq>        {Set the IRQ}",
    "/F             {Set Comm Routines to Fossil}",
    "/D<BBSType>    {Taken From DROPFILE.INI Headers}",
    "/L             {Set to Local Login - Will Use DropFile if Found}",
    "/N<Node>       {Set the Node Number}     ",
    "/P<DropFile>   {Set the DropFile Path}",
    "/K<CTLFile>    {Set the Control File}",
    "/!<CONFIGFILE> {Set config file} *REQUIRED*",
    "/?             {Show this Screen}",
};

std::string ExpectedScreen() {
  std::string screen;
  for (int row = 0; row < 25; ++row) {
    // The bound keeps the index inside the 17-entry table; rows 17 to 24 come out blank.
    std::string line = row < 17 ? kHelpScreen[row] : "";
    // Pads to full width, so trailing spaces in the table make no difference.
    line.resize(80, ' ');
    screen += line + "\n";
  }
  return screen;
}

TEST(HelpScreen, LeavesExactlyTheSeventeenLinesAndExitsZero) {
  TempDir node;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/?", "--screen-dump=-"},
        std::vector<std::string>{"/L", "/?", "/F", "--screen-dump=-"}}) {
    const auto r = RunHalcyone(args, {.cwd = node.str()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, ExpectedScreen());
  }
}

TEST(HostOptions, ABadLongOptionGivesOneLineAndExit64) {
  TempDir node;
  // The valid /? does not win here: standard output must stay empty.
  const auto r = RunHalcyone({"/?", "--heap=lots"}, {.cwd = node.str()});
  EXPECT_EQ(r.exit_code, 64);
  EXPECT_EQ(r.out, "");
  // Searching back from position 0 can match only at the very start.
  EXPECT_EQ(r.err.rfind("halcyone: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
