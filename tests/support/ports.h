// Loopback ports for tests where a program listens: held until the program takes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// The loopback address of the family (AF_INET or AF_INET6) at port, and its size.
inline socklen_t LoopbackAddress(int family, uint16_t port, sockaddr_storage* out) {
  *out = {};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *a;
}

inline uint16_t PortOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                       : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// A port on the loopback address (127.0.0.1, or ::1 with AF_INET6) held for a program under
// test: bound (with SO_REUSEADDR, so the program can bind it too) but not listening, so a
// connection to it is refused until the program listens, and no other test running beside
// this one is handed the same free port meanwhile. Throws when there is no such address.
class ReservedPort {
 public:
  explicit ReservedPort(int family = AF_INET)
      : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage a;
    socklen_t size = LoopbackAddress(family, 0, &a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot bind on loopback");
    }
    port_ = PortOf(a);
  }
  ~ReservedPort() { ::close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  uint16_t port() const { return port_; }
  std::string str() const { return std::to_string(port_); }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Whether something listens on 127.0.0.1:port, from the kernel's socket table. Looking does
// not take the program's one caller, which a trial connection would.
inline bool Listening(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::ostringstream wanted;
  wanted << "0100007F:" << std::uppercase << std::hex;
  wanted.width(4);
  wanted.fill('0');
  wanted << port;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted.str() && state == "0A") return true;  // TCP_LISTEN
  }
  return false;
}

}  // namespace testing_support
