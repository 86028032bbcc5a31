#include "door/control_file.h"

namespace door {

// Placeholders until the reader lands.
void ControlFile::readall(std::string_view) {
  (void)files_;
  (void)heap_;
}
String ControlFile::ResourceString(std::string_view, std::string_view Def) {
  return String(Def);
}
int32_t ControlFile::ResourceInteger(std::string_view, int32_t Def) {
  return Def;
}
bool ControlFile::ResourceBoolean(std::string_view, bool Def) {
  return Def;
}
void ControlFile::initdoordriver(std::string_view filen) {
  readall(filen);
  s_.sysop_first_name = "Joe";
  s_.sysop_last_name = "Sysop";
  s_.NonSport = "0";
  s_.maxtime = 0;
  s_.board_name = "Joes BBS!";
}

}  // namespace door
