// listen:[HOST:]PORT: the door waits for one caller to connect, as a modem waits for a ring. The
// program binds the port at once (a port already taken ends it before the start-up) and waits
// only when the session opens the port; a caller who connects before that waits in the
// kernel's queue. No caller within the time (60 seconds in the program) is a line without
// carrier. Only one caller is taken; the listening socket is closed after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host_control.h"

namespace platform::line {

// Called once the socket listens, with the port it listens on (port 0 asks for any free one).
using OnListening = std::function<void(uint16_t port)>;

// Binds a listening socket on HOST (every local address when empty) at the first address that
// takes it; -1 with *error otherwise. Callers can connect from then on; they are taken by
// AcceptCaller.
int ListenOn(const std::string& host, uint16_t port, std::string* error);
// The port a socket is bound to.
uint16_t LocalPort(int fd);
// "waiting up to 60 seconds for a caller on HOST:PORT", said once when the wait begins.
std::string WaitText(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
// Takes one caller from the listening socket: the connected non-blocking socket, or -1 with
// *error. Gives up after timeout, or early once a stop is requested.
int AcceptCaller(int listener, const std::string& host, std::chrono::milliseconds timeout,
                 const HostControl& control, std::string* error);

}  // namespace platform::line
