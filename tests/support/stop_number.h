// The run-time error stop as a number a test can compare.
#pragma once

#include "platform/halt.h"

namespace testing_support {

// Runs f and gives the number of the run-time error stop it ended with, or 0.
template <typename F>
int StopNumber(F&& f) {
  try {
    f();
  } catch (const platform::RunError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace testing_support
