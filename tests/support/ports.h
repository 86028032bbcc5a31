// Loopback ports for tests where the door listens: held until the door takes them.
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

// A port on 127.0.0.1 held for the door: bound (with SO_REUSEADDR, so the door can bind it
// too) but not listening, so a connection to it is refused until the door listens, and no
// other test running beside this one is handed the same free port meanwhile.
class ReservedPort {
 public:
  ReservedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      throw std::runtime_error("cannot bind on loopback");
    }
    port_ = ntohs(a.sin_port);
  }
  ~ReservedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  uint16_t port() const { return port_; }
  std::string str() const { return std::to_string(port_); }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Whether something listens on 127.0.0.1:port, from the kernel's socket table. Looking does
// not take the door's one caller, which a trial connection would.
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
