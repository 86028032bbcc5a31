#include "platform/line/endpoints.h"

namespace platform::line {

// Placeholder until the endpoints land: only "none" is known.
bool ValidateEndpointSpec(const std::string& spec, std::string* error) {
  if (spec == "none") return true;
  *error = "unknown endpoint '" + spec + "'";
  return false;
}

std::unique_ptr<Endpoint> OpenEndpoint(const std::string&, int) {
  return nullptr;
}

}  // namespace platform::line
