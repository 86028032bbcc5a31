// The door's units as the program wires them, over an emulated PC with one line on COM1 and a
// caller in ANSI mode at 115200 bit/s: what the serial benchmark and the tests' screen sender
// send a screen through.
#pragma once

#include <cstdint>

#include "door/session_state.h"
#include "main/door_units.h"
#include "platform/host/budget_heap.h"
#include "platform/host/host_files.h"
#include "platform/host/host_time.h"
#include "platform/host/text_console.h"
#include "platform/line/endpoint.h"
#include "platform/pc/pc.h"

namespace serial_door {

inline constexpr int32_t kSpeed = 115200;

// The host side the door units stand on, with line on COM1.
struct Platform {
  explicit Platform(platform::line::Endpoint* line) : pc(Config(line)) {}
  static platform::pc::PcConfig Config(platform::line::Endpoint* line) {
    platform::pc::PcConfig config;
    config.lines[0] = line;
    return config;
  }

  platform::host::DosPaths paths;
  platform::host::HostFiles files{paths};
  platform::host::BudgetHeap heap{393216};
  platform::host::TextConsole console;
  platform::host::HostTime time_of_day;
  platform::CommandLine cmd;
  platform::pc::Pc pc;
};

// The port opened at the caller's speed, the way the start-up leaves it.
struct Door : Platform, app::DoorUnits {
  explicit Door(platform::line::Endpoint* line)
      : Platform(line), DoorUnits(console, files, heap, pc, time_of_day, cmd) {
    session.Com_port = 1;
    session.Local = false;
    session.AsyncType = door::AsyncIoTypes::Internal;
    session.graphics = door::ANSI;
    session.lockedbaud = kSpeed;
    console.Window(1, 1, 80, 24);  // row 25 is the status line's
    comm.AsyncOpenPort();
    comm.AsyncSetBaud(kSpeed);
  }
  // The output ring and the UART emptied, as at the end of a run.
  void Drain() {
    uart.ComWaitForClear(1);
    pc.FinishOutput();
  }
};

}  // namespace serial_door
