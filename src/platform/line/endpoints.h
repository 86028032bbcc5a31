// Opening what a COM port is wired to, from an ENDPOINT text of the host options.
#pragma once

#include <memory>
#include <string>

#include "platform/line/endpoint.h"

namespace platform::line {

// True when spec is a well-formed ENDPOINT; otherwise *error says what is wrong.
bool ValidateEndpointSpec(const std::string& spec, std::string* error);

// Opens the endpoint. "none" gives nullptr. One that cannot be opened is reported in one line
// on stderr ("halcyone: COMn: ...") and behaves as a line without carrier.
std::unique_ptr<Endpoint> OpenEndpoint(const std::string& spec, int com_number);

}  // namespace platform::line
