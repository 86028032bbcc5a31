// listen:[HOST:]PORT: the door waits, when the line is opened, for one caller to connect, as a
// modem waits for a ring. No caller within the time (60 seconds in the program) is a line
// without carrier. Only one caller is taken; the listening socket is closed after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/endpoint_address.h"

namespace platform::line {

// Called once the socket listens, with the port it listens on (port 0 asks for any free one).
using OnListening = std::function<void(uint16_t port)>;

// Listens on HOST (every local address when empty) and takes one caller: the connected
// non-blocking socket, or -1 with *error. Gives up after timeout, or early when a signal is
// pending.
int AcceptOneCaller(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                    const OnListening& on_listening, const HostControl& control,
                    std::string* error);

std::unique_ptr<Endpoint> OpenListenLine(const EndpointAddress& address,
                                         std::chrono::milliseconds timeout,
                                         const OnListening& on_listening,
                                         const HostControl& control, std::string* error);

}  // namespace platform::line
