// The telnet protocol's bytes as a test writes and expects them on the wire, and what a telnet
// line that the door opened itself offers first.
#pragma once

#include <string>

namespace testing_support::telnet {

constexpr char IAC = '\xFF';
constexpr char WILL = '\xFB';
constexpr char WONT = '\xFC';
constexpr char DO = '\xFD';
constexpr char DONT = '\xFE';
constexpr char NOP = '\xF1';
// Options. The echo option is ECHO_: termios defines ECHO.
constexpr char BINARY = '\x00';
constexpr char ECHO_ = '\x01';
constexpr char SGA = '\x03';
constexpr char TTYPE = '\x18';
constexpr char NAWS = '\x1F';

// A negotiation command: IAC, the verb, the option.
inline std::string Cmd(char verb, char option) {
  return {IAC, verb, option};
}

// The opening negotiation on a connection the door made: binary both ways, and the door's
// echo and suppress-go-ahead.
inline const std::string kOffer =
    Cmd(WILL, BINARY) + Cmd(DO, BINARY) + Cmd(WILL, ECHO_) + Cmd(WILL, SGA);

}  // namespace testing_support::telnet
