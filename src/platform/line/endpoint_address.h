// The ENDPOINT text of a --comN= option, taken apart: a kind with its argument, then modifiers
// after commas ("listen:127.0.0.1:2323,telnet,pace"). Reading it checks the syntax only; names
// are resolved and files opened when the endpoint is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::line {

enum class EndpointKind { None, Capture, Tcp, Listen, Fd, Stdio, Tty };

struct EndpointAddress {
  EndpointKind kind = EndpointKind::None;
  std::string path;   // capture: and tty:
  std::string host;   // tcp: and listen: (brackets of an IPv6 address removed); empty for a
                      // listen: without HOST, which listens on every local address
  uint16_t port = 0;  // tcp: and listen:, 1 to 65535
  int fd = -1;        // fd:
  bool telnet = false;
  std::optional<uint64_t> dcd_after;  // bytes sent before the carrier drops
  bool pace = false;
};

// The address, or nullopt with *error saying what is wrong. A path cannot contain a comma, since
// the comma starts the modifiers.
std::optional<EndpointAddress> ParseEndpointAddress(const std::string& text, std::string* error);

// "HOST:PORT" for messages, with an IPv6 address in brackets.
std::string HostPortText(const std::string& host, uint16_t port);

}  // namespace platform::line
