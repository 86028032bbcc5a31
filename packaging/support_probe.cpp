// The functions the programs take from the support libraries at run time, linked the ordinary
// way into a shared object that is built and never installed: the packaging asks
// dpkg-shlibdeps which packages, in which versions, hold them (cmake/package_depends.cmake),
// since the programs themselves name the libraries nowhere the tool looks.
#include "platform/host/support_libraries.h"

#include <term.h>  // after the other headers: it defines a macro for every capability's name

#define HALCYONE_ADDRESS(name) reinterpret_cast<void (*)()>(&::name),

extern "C" {
extern void (*const halcyone_telnet_functions[])();
extern void (*const halcyone_png_functions[])();
extern void (*const halcyone_tinfo_functions[])();
void (*const halcyone_telnet_functions[])() = {HALCYONE_TELNET_FUNCTIONS(HALCYONE_ADDRESS)};
void (*const halcyone_png_functions[])() = {HALCYONE_PNG_FUNCTIONS(HALCYONE_ADDRESS)};
void (*const halcyone_tinfo_functions[])() = {HALCYONE_TINFO_FUNCTIONS(HALCYONE_ADDRESS)};
}
