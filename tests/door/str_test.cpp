#include "door/str.h"

#include <gtest/gtest.h>

#include <string>

namespace door {
namespace {

TEST(StrToInt, FollowsTheNumberRules) {
  struct Case {
    std::string text;
    int32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"   7", 7},  // leading spaces are skipped
      {"7 ", -1},   // a trailing blank makes it invalid
      {"\t7", -1},  // a leading TAB is not a blank
      {"", -1},
      {"   ", -1},
      {"+", -1},
      {"-", -1},
      {"12a", -1},
      {"2147483647", 2147483647},
      {"2147483648", -1},  // past the Longint range
      {"-2147483648", INT32_MIN},
      {"-2147483649", -1},
      {"99999999999999999999", -1},
      {"$10", 16},
      {"$ff", 255},
      {"$FF", 255},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},  // hexadecimal takes all 32 bits as signed
      {"$FFFFFFFF", -1},
      {"$100000000", -1},  // more than 32 bits
      {"-$10", -16},
      {"$", -1},
      {"$G", -1},
      {"- 5", -1},
      {"0x10", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str_To_Int(c.text), c.value) << '"' << c.text << '"';
}

TEST(IntToStr, WritesDecimalWithoutBlanks) {
  EXPECT_EQ(Int_To_Str(0), "0");
  EXPECT_EQ(Int_To_Str(-17), "-17");
  EXPECT_EQ(Int_To_Str(INT32_MIN), "-2147483648");
}

TEST(Upper, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(Upper("doorSys 1\x84\xE1"), "DOORSYS 1\x84\xE1");
}

TEST(ShortString, KeepsTheFirstCharactersThatFit) {
  ShortString<3> s = "abcdef";
  EXPECT_EQ(s, "abc");
  s = "x";
  s += "yzw";
  EXPECT_EQ(s, "xyz");
  s += 'q';
  EXPECT_EQ(s, "xyz");
  ShortString<5> wider = s;
  EXPECT_EQ(wider, "xyz");
  EXPECT_EQ(LowByte(258), 2);
  EXPECT_EQ(LowWord(70000), 4464);
  EXPECT_EQ(LowInteger(-1), -1);
  EXPECT_EQ(LowInteger(40000), -25536);
}

}  // namespace
}  // namespace door
