// tcp:HOST:PORT: the door calls out to the caller's end, once, when the line is opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/endpoint_address.h"

namespace platform::line {

// Connects to every address HOST resolves to in turn; the connected non-blocking socket, or -1
// with *error. Gives up after timeout, or early when a signal is pending.
int ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
               const HostControl& control, std::string* error);

std::unique_ptr<Endpoint> OpenTcpLine(const EndpointAddress& address,
                                      std::chrono::milliseconds timeout, const HostControl& control,
                                      std::string* error);

}  // namespace platform::line
