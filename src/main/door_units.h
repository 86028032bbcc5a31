// The door units, built once in the order program start sets them up, over the platform they
// are given. The program, the tests and the benchmarks all compose the door this way.
#pragma once

#include "door/ansi.h"
#include "door/carrier_loss.h"
#include "door/comm.h"
#include "door/control_file.h"
#include "door/drop_file.h"
#include "door/drop_ini.h"
#include "door/fossil.h"
#include "door/graph.h"
#include "door/multitask.h"
#include "door/session.h"
#include "door/session_state.h"
#include "door/start.h"
#include "door/uart.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/host_notes.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/system_time.h"

namespace app {

// Members are constructed in the order they are declared, whatever the initializer list says, so
// each unit must stand below the ones its constructor is passed. Destruction runs the other way,
// from unit back to session.
struct DoorUnits {
  DoorUnits(platform::Console& console, platform::Files& files, platform::Heap& heap,
            platform::Machine& machine, platform::SystemTime& time_of_day,
            const platform::CommandLine& command_line,
            const platform::HostNotes& notes = platform::Silent())
      : ansi(console),
        uart(machine, heap),
        fossil(machine),
        comm(session, uart, fossil),
        ini(files, heap),
        drop(session, files, heap, ini),
        control(session, files, heap),
        multitask(machine),
        carrier_loss(session, console, ini, drop, fossil, notes),
        graph(session, console, ansi, comm, multitask, carrier_loss),
        start(session, console, command_line),
        unit(session, console, time_of_day, command_line, multitask, start, control, ini, drop,
             comm, graph, carrier_loss, notes) {}

  // Missing from the initializer list because it is default-constructed; first because comm, drop,
  // control and others below are all passed this one object.
  door::Session session;
  door::Ansi ansi;
  door::Uart uart;
  door::Fossil fossil;
  door::Comm comm;
  door::DropIni ini;
  door::DropFile drop;
  door::ControlFile control;
  door::Multitask multitask;
  // Needs fossil, ini and drop above it, and must itself precede graph and unit, which are passed
  // it.
  door::CarrierLoss carrier_loss;
  door::Graph graph;
  door::Start start;
  // Last, as its arguments include graph, start and carrier_loss; it reaches the port through
  // comm, not uart or fossil directly.
  door::SessionUnit unit;
};

}  // namespace app
