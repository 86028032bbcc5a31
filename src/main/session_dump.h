// The session record as one JSON object, for --session-dump.
#pragma once

#include <string>

#include "door/session_state.h"

namespace app {

std::string SessionAsJson(const door::Session& session, int exit_code);

}  // namespace app
