// halcyone-ansi: previews a screen file the way the door's own local ANSI interpreter renders
// it on the 80x25 console, and writes the screen dump.
//
//   halcyone-ansi FILE [--screen-dump=FILE] [--console=terminal|headless] [--ice]
#include <string>
#include <vector>

#include "main/ansi_preview.h"

int main(int argc, char** argv) {
  return app::RunAnsiPreview(std::vector<std::string>(argv, argv + argc));
}
