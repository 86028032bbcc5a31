// halcyone: the door program.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "main/program.h"

int main(int argc, char** argv) {
  // Anything but the door's own ways of ending still unwinds, so the port is released and the
  // terminal restored before the program goes.
  try {
    return app::RunProgram(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "halcyone: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "halcyone: unexpected failure\n");
  }
  return 70;
}
