/*
 * Turns a session record into indented JSON text: door::ForEachField drives FieldWriter, whose
 * overloads choose the JSON form by the field's type.
 */
#include "main/session_dump.h"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "platform/host/cp437.h"

namespace app {

namespace {

// Bytes 0 to 127 stay themselves; the upper half becomes its code-page glyph.
std::string DecodeCp437(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, byte 0x82 would be -126 and pass the test below as ASCII without this
    // cast.
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      platform::host::AppendUtf8(out, platform::host::Cp437ToUnicode(b));
    }
  }
  return out;
}

struct FieldWriter {
  nlohmann::ordered_json& j;

  template <std::size_t N>
  void operator()(const char* name, const door::ShortString<N>& v) {
    // dump throws on invalid UTF-8, so the text is decoded before it is stored.
    j[name] = DecodeCp437(v.view());
  }
  void operator()(const char* name, bool v) { j[name] = v; }
  void operator()(const char* name, door::AsyncIoTypes v) {
    j[name] = v == door::AsyncIoTypes::Fossil ? "Fossil" : "Internal";
  }
  // bool is integral too, but the plain overload above wins an exact match, so flags stay true or
  // false.
  template <typename T>
  requires std::is_integral_v<T>
  void operator()(const char* name, T v) { j[name] = static_cast<int64_t>(v); }
};

}  // namespace

std::string SessionAsJson(const door::Session& session, int exit_code) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  door::ForEachField(session, FieldWriter{j});
  j["exit_code"] = exit_code;
  return j.dump(2) + "\n";
}

}  // namespace app
