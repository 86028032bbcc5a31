// fd:N: a connected socket, pipe or terminal the program inherited (from a BBS or a test).
// A terminal gets the tty: treatment. The descriptor is not closed at the end, and its flags
// (and terminal settings) are put back, so it stays usable for whoever comes after the door.
#pragma once

#include <memory>
#include <string>

#include "platform/host_control.h"
#include "platform/line/endpoint.h"
#include "platform/line/endpoint_address.h"

namespace platform::line {

std::unique_ptr<Endpoint> OpenFdLine(const EndpointAddress& address, const HostControl& host,
                                     std::string* error);

}  // namespace platform::line
