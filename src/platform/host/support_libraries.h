// The support libraries only some runs use: libtelnet for a line with the telnet modifier, libpng
// for a picture screen dump, and the terminfo reader for the live view and the keyboard's escape
// sequences. The door is a short process started for every caller, and its usual run (a name
// restore on a headless console) needs none of them; linked as NEEDED libraries, the loader
// would map and relocate all three, with libpng's zlib and libm, at every start. So they are
// opened when a feature first asks for one, by the SONAME the build found, and their functions
// are taken into a table typed from the library's own header. A build that links the libraries
// in (HALCYONE_SUPPORT_LINKED) fills the tables with the linked functions instead and opens
// nothing.
//
// The lists of the functions taken are used by the tables and by the build's probe, which links
// the same functions the ordinary way so that the Debian package can still name the libraries'
// packages.
#pragma once

#include <cstddef>  // before libtelnet.h, which uses size_t without declaring it
#include <string>

#include <libtelnet.h>
#include <png.h>

// The terminfo reader's TERMINAL. Its header, term.h, defines a macro for every capability's
// name, so it stays out of this one; support_libraries.cpp checks the table below against it.
struct term;

#define HALCYONE_TELNET_FUNCTIONS(F) \
  F(telnet_init)                     \
  F(telnet_free)                     \
  F(telnet_negotiate)                \
  F(telnet_send)                     \
  F(telnet_recv)

// png_jmpbuf(png) is a macro for png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)).
#define HALCYONE_PNG_FUNCTIONS(F) \
  F(png_create_write_struct)      \
  F(png_create_info_struct)       \
  F(png_destroy_write_struct)     \
  F(png_set_longjmp_fn)           \
  F(png_get_io_ptr)               \
  F(png_set_write_fn)             \
  F(png_set_IHDR)                 \
  F(png_set_PLTE)                 \
  F(png_set_rows)                 \
  F(png_write_png)

#define HALCYONE_TINFO_FUNCTIONS(F) \
  F(setupterm)                      \
  F(tigetstr)                       \
  F(tigetnum)                       \
  F(tigetflag)                      \
  F(tiparm)                         \
  F(set_curterm)                    \
  F(del_curterm)

namespace platform::host {

enum class SupportLibrary { kTelnet, kPng, kTinfo };

// The name the library is loaded by: its SONAME, as the build found it.
const char* SupportLibraryName(SupportLibrary library);

#define HALCYONE_SUPPORT_FIELD(name) decltype(&::name) name = nullptr;

struct TelnetCalls {
  HALCYONE_TELNET_FUNCTIONS(HALCYONE_SUPPORT_FIELD)
};

struct PngCalls {
  HALCYONE_PNG_FUNCTIONS(HALCYONE_SUPPORT_FIELD)
};

#undef HALCYONE_SUPPORT_FIELD

struct TinfoCalls {
  int (*setupterm)(const char* name, int fd, int* error) = nullptr;
  char* (*tigetstr)(const char* cap_name) = nullptr;
  int (*tigetnum)(const char* cap_name) = nullptr;
  int (*tigetflag)(const char* cap_name) = nullptr;
  char* (*tiparm)(const char* cap, ...) = nullptr;
  // set_curterm gives the terminal it replaces, which is how the current one is reached
  // without the library's cur_term variable.
  ::term* (*set_curterm)(::term* terminal) = nullptr;
  int (*del_curterm)(::term* terminal) = nullptr;
};

// The library's functions. The first call loads the library (a call from another thread
// meanwhile waits for it), later calls give what the first one found. nullptr, with *why naming
// the library and saying why ("cannot load libpng16.so.16: ..." and the loader's reason), when
// the library or one of its functions cannot be loaded.
const TelnetCalls* TelnetLibrary(std::string* why);
const PngCalls* PngLibrary(std::string* why);
const TinfoCalls* TinfoLibrary(std::string* why);

// Opens a shared library by its SONAME, found only where the system's loader finds a NEEDED
// library (never a path, so never the current directory). nullptr, with *why, when it cannot.
// The handle stays open for the rest of the run.
void* OpenSupportLibrary(const char* soname, std::string* why);

// For tests: while one lives, the library's functions are not given, as if it were not
// installed, whatever an earlier call found.
class SupportLibraryMissing {
 public:
  explicit SupportLibraryMissing(SupportLibrary library);
  ~SupportLibraryMissing();
  SupportLibraryMissing(const SupportLibraryMissing&) = delete;
  SupportLibraryMissing& operator=(const SupportLibraryMissing&) = delete;

 private:
  SupportLibrary library_;
};

}  // namespace platform::host
