#include "door/drop_ini.h"

namespace door {

// Placeholders until the reader lands.
int16_t DropIni::LoadINI(std::string_view) {
  (void)files_;
  (void)heap_;
  return 1;
}
String DropIni::GetEntry(std::string_view, std::string_view, std::string_view Default) {
  return Upper(Default);
}
int32_t DropIni::GetEntryI(std::string_view, std::string_view, int32_t Default) {
  return Default;
}
void DropIni::FreeINI() {}

}  // namespace door
