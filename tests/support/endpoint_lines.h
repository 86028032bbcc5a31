// A line from an ENDPOINT text the way the program gets one: prepared (PrepareEndpoint), then
// connected as the program's host does when the door opens the port (LazyLine::Connect). Tests
// take their lines this way only, so they see the checks, the modifiers and the failure rules
// the program has.
#pragma once

#include <memory>
#include <string>

#include "platform/line/endpoints.h"
#include "platform/line/lazy_line.h"

namespace testing_support {

// nullptr when the endpoint is "none" or cannot be opened (its line said why); else the line,
// connected, and what the connect came to in *connection.
inline std::unique_ptr<platform::line::LazyLine> ConnectedLine(
    const std::string& address, int com_number, const platform::line::OpenSettings& settings,
    platform::line::Connection* connection = nullptr) {
  std::unique_ptr<platform::line::LazyLine> line;
  if (!platform::line::PrepareEndpoint(address, com_number, settings, &line) || !line)
    return nullptr;
  const platform::line::Connection made = line->Connect();
  if (connection != nullptr) *connection = made;
  return line;
}

}  // namespace testing_support
