// The ANSI preview tool: a file through the door's local ANSI interpreter onto the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The file's bytes without a trailing SAUCE record (its comment block and the end-of-file
// mark before them), which is metadata and never shown.
std::string_view StripSauce(std::string_view bytes);

int RunAnsiPreview(const std::vector<std::string>& argv);

}  // namespace app
