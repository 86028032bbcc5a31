/*
 * Turns an endpoint text into an EndpointAddress: the text is cut at its commas, the first part
 * sets the kind and its argument, each later part sets one modifier, and the checks that need kind
 * and modifiers together come last. The helpers fill one address local to ParseEndpointAddress and
 * return false with *error set at the first problem, which ends the parse, so a half-filled
 * address never reaches the caller. error must point to a string, since failures write to it.
 */
#include "platform/line/endpoint_address.h"

#include <charconv>
#include <climits>
#include <vector>

namespace platform::line {

namespace {

// Empty parts are kept and there is at least one, so parts[0] exists. "stdio," gives "stdio" and
// "", and the empty one is then refused as an unknown modifier.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type comma = text.find(',', start);
    if (comma == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// Plain decimal digits only: no sign, no blanks, no base prefix.
std::optional<uint64_t> ParseDecimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: from_chars reports a value above 64 bits as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ParsePort(const std::string& text, uint16_t* port, std::string* error) {
  const std::optional<uint64_t> value = ParseDecimal(text);
  if (!value || *value < 1 || *value > 65535) {
    *error = "bad port '" + text + "' (1 to 65535)";
    return false;
  }
  *port = static_cast<uint16_t>(*value);
  return true;
}

// HOST as written before the last colon: a name, an IPv4 address or a bracketed IPv6 address.
bool ParseHost(const std::string& text, std::string* host, std::string* error) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    *host = text.substr(1, text.size() - 2);
    if (host->empty()) {
      *error = "empty host '[]'";
      return false;
    }
    return true;
  }
  if (text.empty()) {
    *error = "empty host";
    return false;
  }
  // The caller cuts at the last colon, so "::1:23" arrives here as "::1" and is refused, while
  // "[::1]:23" passes above.
  if (text.find_first_of(":[]") != std::string::npos) {
    *error = "bad host '" + text + "' (write an IPv6 address in brackets)";
    return false;
  }
  *host = text;
  return true;
}

bool ParseHostPort(const std::string& arg, bool host_optional, EndpointAddress* address,
                   std::string* error) {
  const std::string::size_type colon = arg.rfind(':');
  // The last colon of "[::1]" is inside the address and separates no port, so such a text counts
  // as having none.
  const bool bracketed_only = !arg.empty() && arg.front() == '[' && arg.back() == ']';
  if (colon == std::string::npos || bracketed_only) {
    if (!host_optional) {
      *error = "needs HOST:PORT, not '" + arg + "'";
      return false;
    }
    return ParsePort(arg, &address->port, error);
  }
  return ParseHost(arg.substr(0, colon), &address->host, error) &&
         ParsePort(arg.substr(colon + 1), &address->port, error);
}

bool ParseKind(const std::string& part, EndpointAddress* address, std::string* error) {
  // Only the first colon ends the kind: "tcp:[::1]:23" leaves "[::1]:23" as the argument, and a
  // path may contain colons.
  const std::string::size_type colon = part.find(':');
  const std::string kind = part.substr(0, colon);
  // Tells "none" from "none:", which is refused although its argument is empty.
  const bool has_arg = colon != std::string::npos;
  const std::string arg = has_arg ? part.substr(colon + 1) : std::string();

  if (kind == "none" || kind == "stdio") {
    address->kind = kind == "none" ? EndpointKind::None : EndpointKind::Stdio;
    if (has_arg) {
      *error = "'" + kind + "' takes no argument";
      return false;
    }
    return true;
  }
  if (kind == "capture" || kind == "tty") {
    address->kind = kind == "capture" ? EndpointKind::Capture : EndpointKind::Tty;
    if (arg.empty()) {
      *error = "'" + kind + ":' needs a path";
      return false;
    }
    address->path = arg;
    return true;
  }
  if (kind == "tcp" || kind == "listen") {
    address->kind = kind == "tcp" ? EndpointKind::Tcp : EndpointKind::Listen;
    // Only listen may leave out the host: "listen:2323" sets just the port and keeps host empty.
    if (!ParseHostPort(arg, address->kind == EndpointKind::Listen, address, error)) {
      *error = "'" + kind + ":' " + *error;
      return false;
    }
    return true;
  }
  if (kind == "fd") {
    address->kind = EndpointKind::Fd;
    const std::optional<uint64_t> fd = ParseDecimal(arg);
    if (!fd || *fd > static_cast<uint64_t>(INT_MAX)) {
      *error = "bad descriptor '" + arg + "' in 'fd:'";
      return false;
    }
    address->fd = static_cast<int>(*fd);
    return true;
  }
  *error = "unknown endpoint '" + part + "'";
  return false;
}

bool ParseModifier(const std::string& modifier, EndpointAddress* address, std::string* error) {
  const std::string::size_type equals = modifier.find('=');
  const std::string name = modifier.substr(0, equals);
  const bool has_value = equals != std::string::npos;
  const std::string value = has_value ? modifier.substr(equals + 1) : std::string();
  bool seen = false;
  if (name == "telnet" || name == "pace") {
    if (has_value) {
      *error = "modifier '" + name + "' takes no value";
      return false;
    }
    bool& flag = name == "telnet" ? address->telnet : address->pace;
    // Read before the flag is set, or the first use would already look like a repeat.
    seen = flag;
    flag = true;
  } else if (name == "dcd-after") {
    // A bare "dcd-after" has an empty value and fails here; 0 is accepted.
    const std::optional<uint64_t> count = ParseDecimal(value);
    if (!count) {
      *error = "bad byte count '" + value + "' in 'dcd-after='";
      return false;
    }
    // Tests for presence, not for the number, so a repeat after "dcd-after=0" is noticed too.
    seen = address->dcd_after.has_value();
    address->dcd_after = *count;
  } else {
    *error = "unknown modifier '" + modifier + "'";
    return false;
  }
  if (seen) {
    *error = "modifier '" + name + "' given twice";
    return false;
  }
  return true;
}

}  // namespace

std::optional<EndpointAddress> ParseEndpointAddress(const std::string& text, std::string* error) {
  if (text.empty()) {
    *error = "empty endpoint";
    return std::nullopt;
  }
  const std::vector<std::string> parts = SplitAtCommas(text);
  EndpointAddress address;
  if (!ParseKind(parts[0], &address, error)) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!ParseModifier(parts[i], &address, error)) return std::nullopt;
  }
  // Comes after the modifier loop, so "none,foo" is reported as an unknown modifier and
  // "none,pace" as this error.
  if (address.kind == EndpointKind::None && parts.size() > 1) {
    *error = "'none' takes no modifiers";
    return std::nullopt;
  }
  if (address.kind == EndpointKind::Capture && address.telnet) {
    *error = "'telnet' needs a connection, not a capture file";
    return std::nullopt;
  }
  return address;
}

std::string HostPortText(const std::string& host, uint16_t port) {
  // A colon in the host marks an IPv6 address: "::1" with port 23 gives "[::1]:23".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace platform::line
