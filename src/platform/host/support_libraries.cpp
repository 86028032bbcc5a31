#include "platform/host/support_libraries.h"

#include <dlfcn.h>
#include <term.h>  // after the standard headers: it defines a macro for every capability's name

#include <atomic>
#include <cstring>
#include <type_traits>

// The build passes the SONAMEs it read from the libraries it found.
#if !defined(HALCYONE_TELNET_SONAME) || !defined(HALCYONE_PNG_SONAME) || \
    !defined(HALCYONE_TINFO_SONAME)
#error "the build names the support libraries' SONAMEs (HALCYONE_*_SONAME)"
#endif

namespace platform::host {

namespace {

// The terminfo table is typed by hand in the header; here it is held against term.h.
#define HALCYONE_SAME_TYPE(name)                                               \
  static_assert(std::is_same_v<decltype(TinfoCalls::name), decltype(&::name)>, \
                #name " is not declared as term.h declares it");
HALCYONE_TINFO_FUNCTIONS(HALCYONE_SAME_TYPE)
#undef HALCYONE_SAME_TYPE

int Index(SupportLibrary library) {
  return static_cast<int>(library);
}

// The libraries a test made missing, one bit each.
std::atomic<unsigned> missing_for_test{0};

bool MissingForTest(SupportLibrary library) {
  return (missing_for_test.load(std::memory_order_acquire) & (1u << Index(library))) != 0;
}

std::string CannotLoad(SupportLibrary library, const std::string& reason) {
  return std::string("cannot load ") + SupportLibraryName(library) + ": " + reason;
}

// A table as the first call filled it, or why it could not be.
template <typename Calls>
struct Loaded {
  Calls calls;
  std::string error;  // empty when calls is complete
};

#if HALCYONE_SUPPORT_LINKED

// The functions linked into the program.
#define HALCYONE_TAKE(name) loaded.calls.name = &::name;

template <typename Calls>
Loaded<Calls> Load(SupportLibrary, void (*fill)(Loaded<Calls>&, void*)) {
  Loaded<Calls> loaded;
  fill(loaded, nullptr);
  return loaded;
}

#else

// A function by its name from the library's handle, unless an earlier one was missing.
template <typename Function>
void Take(void* handle, Function* function, const char* name, std::string* error) {
  if (!error->empty()) return;
  ::dlerror();
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    const char* reason = ::dlerror();
    *error = reason != nullptr ? reason : std::string(name) + ": no such function";
    return;
  }
  *function = reinterpret_cast<Function>(address);
}

#define HALCYONE_TAKE(name) Take(handle, &loaded.calls.name, #name, &loaded.error);

template <typename Calls>
Loaded<Calls> Load(SupportLibrary library, void (*fill)(Loaded<Calls>&, void*)) {
  Loaded<Calls> loaded;
  void* handle = OpenSupportLibrary(SupportLibraryName(library), &loaded.error);
  if (handle == nullptr) return loaded;
  fill(loaded, handle);
  if (!loaded.error.empty()) {
    loaded.error = CannotLoad(library, loaded.error);
    ::dlclose(handle);
  }
  return loaded;
}

#endif

void FillTelnet([[maybe_unused]] Loaded<TelnetCalls>& loaded, [[maybe_unused]] void* handle) {
  HALCYONE_TELNET_FUNCTIONS(HALCYONE_TAKE)
}

void FillPng([[maybe_unused]] Loaded<PngCalls>& loaded, [[maybe_unused]] void* handle) {
  HALCYONE_PNG_FUNCTIONS(HALCYONE_TAKE)
}

void FillTinfo([[maybe_unused]] Loaded<TinfoCalls>& loaded, [[maybe_unused]] void* handle) {
  HALCYONE_TINFO_FUNCTIONS(HALCYONE_TAKE)
}

#undef HALCYONE_TAKE

template <typename Calls>
const Calls* Result(SupportLibrary library, const Loaded<Calls>& loaded, std::string* why) {
  if (MissingForTest(library)) {
    *why = CannotLoad(library, "made missing for a test");
    return nullptr;
  }
  if (!loaded.error.empty()) {
    *why = loaded.error;
    return nullptr;
  }
  return &loaded.calls;
}

}  // namespace

const char* SupportLibraryName(SupportLibrary library) {
  switch (library) {
    case SupportLibrary::kTelnet:
      return HALCYONE_TELNET_SONAME;
    case SupportLibrary::kPng:
      return HALCYONE_PNG_SONAME;
    case SupportLibrary::kTinfo:
      return HALCYONE_TINFO_SONAME;
  }
  return "";
}

void* OpenSupportLibrary(const char* soname, std::string* why) {
  // A name with a slash would be taken as a path.
  if (std::strchr(soname, '/') != nullptr || *soname == '\0') {
    *why = std::string("cannot load ") + soname + ": not a library's name";
    return nullptr;
  }
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    *why = std::string("cannot load ") + soname + ": " + (reason != nullptr ? reason : "");
  }
  return handle;
}

// Function-local statics: the first caller fills the table, one at a time.
const TelnetCalls* TelnetLibrary(std::string* why) {
  static const Loaded<TelnetCalls> loaded = Load(SupportLibrary::kTelnet, FillTelnet);
  return Result(SupportLibrary::kTelnet, loaded, why);
}

const PngCalls* PngLibrary(std::string* why) {
  static const Loaded<PngCalls> loaded = Load(SupportLibrary::kPng, FillPng);
  return Result(SupportLibrary::kPng, loaded, why);
}

const TinfoCalls* TinfoLibrary(std::string* why) {
  static const Loaded<TinfoCalls> loaded = Load(SupportLibrary::kTinfo, FillTinfo);
  return Result(SupportLibrary::kTinfo, loaded, why);
}

SupportLibraryMissing::SupportLibraryMissing(SupportLibrary library) : library_(library) {
  missing_for_test.fetch_or(1u << Index(library_), std::memory_order_acq_rel);
}

SupportLibraryMissing::~SupportLibraryMissing() {
  missing_for_test.fetch_and(~(1u << Index(library_)), std::memory_order_acq_rel);
}

}  // namespace platform::host
