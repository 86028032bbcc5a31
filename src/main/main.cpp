// halcyone: the door program.
#include <string>
#include <vector>

#include "main/program.h"

int main(int argc, char** argv) {
  return app::RunProgram(std::vector<std::string>(argv, argv + argc));
}
