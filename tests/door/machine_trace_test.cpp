// Golden machine traces: the whole of what the PC saw (every port access, interrupt and service
// call, each with its virtual time) while the door's serial drivers ran a few fixed scenarios.
// A change inside the drivers or the emulated devices that is meant to keep their behaviour
// must keep these traces byte for byte; the test holds each trace's length and a digest of it.
// When a trace changes on purpose, the failure prints the new figures to put here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "door/comm.h"
#include "door/fossil.h"
#include "door/session_state.h"
#include "door/uart.h"
#include "platform/host/budget_heap.h"
#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"
#include "support/recording_machine.h"

namespace door {
namespace {

using platform::line::ScriptedPeer;
using platform::pc::TraceEntry;

// 64-bit FNV-1a over the entries, each as its time (8 bytes), kind (1), where (2) and value
// (2), all little-endian.
uint64_t Digest(const std::vector<TraceEntry>& trace) {
  uint64_t h = 0xCBF29CE484222325u;
  auto eat = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001B3u;
    }
  };
  for (const TraceEntry& t : trace) {
    eat(t.at_ns, 8);
    eat(static_cast<uint64_t>(t.kind), 1);
    eat(t.where, 2);
    eat(t.value, 2);
  }
  return h;
}

// One run: a PC with a scripted caller on COM2, the dispatcher over both drivers, and the
// trace recorded from power-on to the end of the output after the release.
struct Wiring {
  explicit Wiring(AsyncIoTypes type) : pc(testing_support::LineOn(2, &peer)) {
    pc.set_trace(&trace);
    s.Com_port = 2;
    s.AsyncType = type;
  }
  uint64_t NowUs() const { return pc.now_ns() / 1000; }
  void Finish() {
    uart.Release();
    pc.FinishOutput();
    pc.set_trace(nullptr);
  }

  ScriptedPeer peer;
  platform::pc::Pc pc;
  platform::host::BudgetHeap heap{1 << 16};
  Session s;
  Uart uart{pc, heap};
  Fossil fossil{pc};
  Comm comm{s, uart, fossil};
  std::vector<TraceEntry> trace;
};

// What the start-up and the display do with the port: open, set the speed, test the carrier
// before each text, send it.
void Talk(Wiring& r, const std::vector<std::string>& texts) {
  r.s.lockedbaud = 0;
  r.comm.AsyncOpenPort();
  r.comm.AsyncSetBaud(38400);
  for (const std::string& text : texts) {
    if (!r.comm.AsyncCarrierPresent()) break;
    r.comm.AsyncSendStr(text);
  }
}

std::string Screen(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "\x1B[1;3" + std::to_string(i % 8) + "mLine " + std::to_string(i) + " of the menu\r\n";
  return text;
}

struct Golden {
  const char* name;
  std::function<void(Wiring&)> scenario;
  uint64_t digest;
  std::size_t length;
};

TEST(MachineTrace, TheDriversScenariosGiveTheRecordedTraces) {
  const Golden cases[] = {
      {"UART, plain output",
       [](Wiring& r) {
         Talk(r, {Screen(3), "Press a key", Screen(12)});
         r.Finish();
         EXPECT_EQ(r.peer.sent_text(), Screen(3) + "Press a key" + Screen(12));
       },
       0xC0EA07D1E6FCD4CE, 4249},
      {"UART, CTS flow control holds",
       [](Wiring& r) {
         r.uart.SetFlowControl(2, C_CTSFlow);
         const uint64_t t = r.NowUs();
         r.peer.SetCts(t + 20'000, false);
         r.peer.SetCts(t + 90'000, true);
         r.peer.SetCts(t + 120'000, false);
         r.peer.SetCts(t + 400'000, true);
         Talk(r, {Screen(8), Screen(12)});
         r.Finish();
         EXPECT_EQ(r.peer.sent_text(), Screen(8) + Screen(12));
         // Both holds fell inside the output.
         ASSERT_FALSE(r.peer.sent().empty());
         EXPECT_GE(r.peer.sent().back().at_us, t + 400'000);
       },
       0xADDD08D412D25053, 5635},
      {"UART, CTS and XON/XOFF with typed input",
       [](Wiring& r) {
         r.uart.SetFlowControl(2, C_CTSFlow | C_XonXoff);
         const uint64_t t = r.NowUs();
         r.peer.Inject(t + 5'000, "yes\r");
         r.peer.InjectXoff(t + 30'000);
         r.peer.Inject(t + 31'000, "ab");
         r.peer.InjectXon(t + 150'000);
         r.peer.SetCts(t + 160'000, false);
         r.peer.SetCts(t + 260'000, true);
         r.peer.InjectXoff(t + 300'000);
         r.peer.InjectXon(t + 420'000);
         Talk(r, {Screen(5)});
         std::string typed;
         for (int i = 0; i < 40 && typed.size() < 6; ++i) {
           if ((r.uart.port(2).C_Status & C_InEmpty) == 0) typed.push_back(r.uart.ComReadCh(2));
           r.pc.RunFor(10 * platform::pc::kNanosPerMilli);
         }
         r.comm.AsyncSendStr(Screen(2));
         r.Finish();
         EXPECT_EQ(typed, "yes\rab");
         EXPECT_EQ(r.peer.sent_text(), Screen(5) + Screen(2));
         ASSERT_FALSE(r.peer.sent().empty());
         EXPECT_GE(r.peer.sent().back().at_us, t + 150'000);  // the XOFF held it
       },
       0x047185CB6464A7E5, 2071},
      {"UART, RTS flow control and the FIFO, with a burst of input",
       [](Wiring& r) {
         r.uart.SetFlowControl(2, C_RTSFlow);
         r.uart.UseFifo(2, true);
         r.peer.set_honour_rts(true);
         std::string burst;
         for (int i = 0; i < 300; ++i)
           burst.push_back(static_cast<char>(' ' + i % 90));
         r.peer.Inject(r.NowUs() + 2'000, burst);
         Talk(r, {Screen(2)});
         r.pc.RunFor(200 * platform::pc::kNanosPerMilli);
         std::string typed;
         while (typed.size() < burst.size()) {
           if ((r.uart.port(2).C_Status & C_InEmpty) != 0) {
             r.uart.ComReadChW(2);  // waits for the caller, who waited for RTS
             break;
           }
           typed.push_back(r.uart.ComReadCh(2));
         }
         r.pc.RunFor(100 * platform::pc::kNanosPerMilli);
         while ((r.uart.port(2).C_Status & C_InEmpty) == 0)
           typed.push_back(r.uart.ComReadCh(2));
         r.Finish();
         EXPECT_EQ(r.peer.sent_text(), Screen(2));
         EXPECT_EQ(r.peer.taken().size(), burst.size());
       },
       0x81A7C11036E9828D, 3612},
      {"FOSSIL",
       [](Wiring& r) {
         r.peer.Inject(r.NowUs() + 5'000, "typed ahead");
         Talk(r, {Screen(3), "Press a key", Screen(250)});
         r.Finish();
         EXPECT_EQ(r.peer.sent_text(), Screen(3) + "Press a key" + Screen(250));
       },
       0x86A838FB94286E82, 14},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    Wiring run(std::string(c.name).starts_with("FOSSIL") ? AsyncIoTypes::Fossil
                                                         : AsyncIoTypes::Internal);
    c.scenario(run);
    const uint64_t digest = Digest(run.trace);
    EXPECT_EQ(run.trace.size(), c.length) << "digest 0x" << std::hex << digest;
    EXPECT_EQ(digest, c.digest) << "digest 0x" << std::hex << digest << std::dec << ", length "
                                << run.trace.size();
  }
}

}  // namespace
}  // namespace door
