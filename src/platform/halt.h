// How the program ends. A door unit ends the program by throwing one of these; only main and
// tests catch them. Unwinding releases what the platform holds (the port, the host terminal).
#pragma once

#include <string>
#include <utility>

namespace platform {

// A deliberate end with an exit code (help screen, carrier loss, the invocation-name check,
// a set-up the door cannot work with). The place that ends the run says why, in words for a
// BBS's log; nothing works the reason out afterwards.
struct Halt {
  int code;
  // Empty when the exit code says it all (a stop by a signal, a line that has said why).
  std::string why = {};
  // The local screen has shown the reason in full (the help screen): a sysop watching it
  // needs no line besides.
  bool shown_on_local_screen = false;
};

// The run-time error stop: "Runtime error N at PLACE." and exit code N. A stop whose number and
// place alone would leave a BBS's log guessing says why in reason (one line, for the host to
// print beside the stop text); empty otherwise.
struct RunError {
  int number;
  std::string place;
  std::string reason{};
};

// DOS error numbers and run-time error numbers the platform reports.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kRangeCheckError = 201;
inline constexpr int kHeapOverflow = 203;

// The door was set up so that it cannot do its work (EX_CONFIG): a BBS type it has no name line
// for, a line wired for a caller whose details the door could not find.
inline constexpr int kSetUpWrongExit = 78;

[[noreturn]] inline void halt(int code, std::string why = {}) {
  throw Halt{code, std::move(why)};
}
[[noreturn]] inline void run_error(int number, std::string place, std::string reason = {}) {
  throw RunError{number, std::move(place), std::move(reason)};
}

// The message main prints for a run-time error stop, without the line end.
inline std::string run_error_message(const RunError& e) {
  return "Runtime error " + std::to_string(e.number) + " at " + e.place + ".";
}

}  // namespace platform
