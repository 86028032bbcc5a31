#include "door/drop_file.h"

namespace door {

// Placeholders until the reader lands: the path gets its backslash and the session is local.
void DropFile::ReadDrop(std::string_view) {
  (void)files_;
  (void)heap_;
}
String DropFile::DropString(uint16_t) {
  return String();
}
int32_t DropFile::DropInteger(uint16_t) {
  return 0;
}
bool DropFile::DropBoolean(uint16_t) {
  return false;
}
void DropFile::deletedroplist() {}
void DropFile::readdropfiles() {
  if (s_.BBSType.empty()) s_.BBSType = "DOORSYS";
  ini_.LoadINI("DROP.INI");
  if (s_.dropfilepath.empty() || s_.dropfilepath.back() != '\\') s_.dropfilepath += '\\';
  s_.Local = true;
  s_.graphics = ASCII;
}

}  // namespace door
