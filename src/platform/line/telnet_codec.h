// The telnet protocol on a line (the `telnet` modifier), through libtelnet: the door's bytes go
// out with IAC doubled; what the caller sends comes back as plain data, with its commands and
// option requests answered or dropped. We offer BINARY both ways, ECHO (the door decides what
// the caller sees, so the client must not echo locally) and SUPPRESS-GO-AHEAD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace platform::host {
struct TelnetCalls;
}

namespace platform::line {

class TelnetCodec {
 public:
  // Whether libtelnet, loaded at the first call, is there; *why says why not. A line with the
  // telnet modifier asks at the check at start, so that a missing library is an endpoint that
  // cannot be opened.
  static bool Available(std::string* why);

  // Throws std::runtime_error when libtelnet cannot be loaded (Available says so first).
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Appends the opening option requests to *wire; sent before the first byte of the door.
  void Start(std::string* wire);
  // Appends the wire form of one byte of the door to *wire.
  void Encode(uint8_t byte, std::string* wire);
  // Takes bytes from the caller's side: their data goes to *data, our answers to *wire.
  void Decode(const uint8_t* bytes, std::size_t count, std::string* data, std::string* wire);

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Handle(const telnet_event_t& event);
  void TakeData(const char* bytes, std::size_t count);

  const host::TelnetCalls* lib_ = nullptr;
  telnet_t* telnet_ = nullptr;
  std::string* wire_ = nullptr;  // where the current call puts bytes for the caller
  std::string* data_ = nullptr;  // where the current call puts the caller's data
  bool peer_binary_ = false;     // the caller agreed to send binary
  bool after_cr_ = false;        // the last data byte was a CR (for CR NUL)
};

}  // namespace platform::line
