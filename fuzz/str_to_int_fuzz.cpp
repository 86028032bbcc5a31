// Str_To_Int, Int_To_Str and Upper against the number and letter rules.
#include <cstdint>
#include <string>

#include "door/str.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Callers hand it a STRING, so at most 255 characters.
  const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));

  const int32_t got = door::Str_To_Int(text);
  const int32_t want = fuzz::ReferenceStrToInt(text);
  FUZZ_CHECK(got == want, fuzz::Quote(text) + " gave " + std::to_string(got) + ", the rules say " +
                              std::to_string(want));

  // Every value reads back from its own decimal text.
  const std::string decimal(door::Int_To_Str(got).view());
  FUZZ_CHECK(decimal == std::to_string(got),
             "Int_To_Str(" + std::to_string(got) + ") is " + fuzz::Quote(decimal));
  const fuzz::Number back = fuzz::ReferenceNumber(decimal);
  FUZZ_CHECK(back.ok && back.value == got, "Int_To_Str(" + std::to_string(got) + ") = " +
                                               fuzz::Quote(decimal) + " does not read back");
  FUZZ_CHECK(door::Str_To_Int(decimal) == got, "Str_To_Int(" + fuzz::Quote(decimal) + ")");

  const std::string upper(door::Upper(text).view());
  FUZZ_CHECK(upper == fuzz::AsciiUpper(text),
             "Upper(" + fuzz::Quote(text) + ") is " + fuzz::Quote(upper));
  return 0;
}
