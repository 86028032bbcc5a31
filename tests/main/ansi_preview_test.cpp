#include "main/ansi_preview.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

std::string Sauce(unsigned char comments) {
  std::string record = "SAUCE00";
  record.resize(128, ' ');
  record[104] = static_cast<char>(comments);
  return record;
}

TEST(StripSauce, DropsTheRecordItsCommentsAndTheEndMark) {
  const std::string art = "\x1B[1;31mHello\r\n";
  EXPECT_EQ(StripSauce(art), art);
  EXPECT_EQ(StripSauce(art + "\x1A" + Sauce(0)), art);
  EXPECT_EQ(StripSauce(art + Sauce(0)), art);
  EXPECT_EQ(StripSauce(art + "\x1A" + "COMNT" + std::string(128, 'c') + Sauce(2)), art);
  // A comment count that does not match what stands before the record removes only the record.
  EXPECT_EQ(StripSauce(art + Sauce(3)), art);
  EXPECT_EQ(StripSauce("SAUCE00"), "SAUCE00");
}

}  // namespace
}  // namespace app
