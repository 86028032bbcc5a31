// stdio: the caller on standard input and output (a program run by inetd, socat or a test
// harness). Input is fd 0, output fd 1; the end of standard input, or its reader going away,
// is the caller hanging up. Terminal settings are left as they are: whoever connected the door
// this way chose them. Neither descriptor is closed, and their flags are put back at the end.
#pragma once

#include <memory>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/endpoint_address.h"

namespace platform::line {

std::unique_ptr<Endpoint> OpenStdioLine(const EndpointAddress& address, const HostControl& host,
                                        std::string* error);

}  // namespace platform::line
