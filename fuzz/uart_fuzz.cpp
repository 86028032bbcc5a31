// The UART driver on the emulated PC's 16550s, with scripted callers on the line. The fuzzer's
// bytes choose the ring sizes, the speed, the flow control and whether a second port shares the
// interrupt line, then a sequence of operations: writes (waiting or not, single characters or
// texts), reads, bytes and XON/XOFF arriving, CTS, DCD, DSR and RI changing, time passing, ring
// resets, carrier tests and waits for the output to drain.
//
// A model of each ring follows every operation from what can be seen from outside: the bytes
// the UART took off the line (the peer notes them), the bytes the peer received, and where the
// foreground indices stand. After every operation:
//  - the rings' invariants hold (tests/support/ring_invariants.h: indices inside the rings,
//    the empty and full bits agreeing with them, no overflow without full, no hold without
//    its flow control);
//  - each ring holds exactly the bytes the model says, in order, and a received byte missing
//    from the input ring was dropped only while the ring was full, with the overflow bit set;
//  - a write that found the output ring full left the output overflow bit set;
//  - the bytes the caller got are, in order, those the handler took from the output ring, and
//    no more than the UART's holding and shift registers are between the two.
// At the end the caller lets everything through: every byte kept in the output ring reaches it
// and every byte kept in the input ring is read back. Then the driver lets go of the ports: the
// vector, the interrupt controller's mask and the UART registers are as they were before.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/uart.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/host/budget_heap.h"
#include "platform/line/scripted_peer.h"
#include "platform/pc/pc.h"
#include "support/ring_invariants.h"

namespace {

using platform::line::ScriptedPeer;

constexpr std::array<uint16_t, 7> kInSizes = {1, 2, 3, 7, 16, 64, 256};
// At least 2: a write is seen to have been kept by the head index moving on.
constexpr std::array<uint16_t, 5> kOutSizes = {2, 3, 5, 8, 32};
constexpr std::array<int32_t, 4> kSpeeds = {115200, 57600, 38400, 9600};
constexpr std::size_t kMaxOperations = 400;

// HALCYONE_FUZZ_VERBOSE set: a summary of each port at the end, and what arrived when.
bool Verbose() {
  static const bool verbose = std::getenv("HALCYONE_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

std::string Bytes(const std::deque<uint8_t>& q) {
  return fuzz::Quote(std::string(q.begin(), q.end()));
}

// One open port, its caller and the model of its two rings.
class Port {
 public:
  Port(door::Uart& uart, platform::pc::Pc& pc, ScriptedPeer& peer, uint8_t number, uint8_t ctrl,
       int32_t speed)
      : uart_(uart),
        pc_(pc),
        peer_(peer),
        p_(number),
        xon_xoff_((ctrl & door::C_XonXoff) != 0),
        char_us_(10'000'000 / static_cast<uint64_t>(speed) + 1) {}

  uint8_t number() const { return p_; }
  // One character of 10 bits on the line.
  uint64_t char_us() const { return char_us_; }

  // Everything that can be seen before an operation, for the model to start from.
  void Before() {
    head_before_ = uart_.port(p_).C_OutHead;
    tail_before_ = uart_.port(p_).C_OutTail;
  }

  void WriteNow(uint8_t ch) {
    Before();
    const bool full = (uart_.port(p_).C_Status & door::C_OutFull) != 0;
    uart_.ComWriteCh(p_, static_cast<char>(ch));
    FUZZ_CHECK(HeadMoved() == (full ? 0u : 1u),
               Where("ComWriteCh") +
                   (full ? ": a full ring took the byte" : ": the byte was not kept") + "; " +
                   Indices());
    AfterWrite({ch}, full ? 0 : 1, "ComWriteCh");
  }

  void WriteWaiting(uint8_t ch) {
    Before();
    uart_.ComWriteChW(p_, static_cast<char>(ch));
    AfterWrite({ch}, HeadMoved(), "ComWriteChW");
  }

  void WriteText(const std::string& text) {
    Before();
    uart_.I_ComWrite(p_, text);
    const std::size_t kept = HeadMoved();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (kept == bytes.size()) {
      AfterWrite(bytes, kept, "I_ComWrite");
      return;
    }
    // Some characters were given up: which ones, the indices cannot tell. The ring's own
    // content takes the model's place, and the output is no longer followed byte for byte.
    CheckLostWrite("I_ComWrite");
    output_exact_ = false;
    AfterOther("I_ComWrite");
  }

  void Read(bool waiting) {
    Before();
    const bool had = !in_.empty();
    const char got = waiting ? uart_.ComReadChW(p_) : uart_.ComReadCh(p_);
    const auto g = static_cast<uint8_t>(got);
    ++reads_;
    std::vector<uint8_t> arrived = Arrived();
    if (waiting) {
      WaitedRead(g, arrived);
    } else if (had) {
      const uint8_t want = in_.front();
      FUZZ_CHECK(g == want, Where("read") + ": got " + std::to_string(g) + ", the ring's first " +
                                "byte was " + std::to_string(want));
      in_.pop_front();
      Store(arrived, "read");
    } else {
      FUZZ_CHECK(g == 0, Where("ComReadCh") + ": an empty ring gave " + std::to_string(g));
      Store(arrived, "ComReadCh");
    }
    Outgoing("read");
    Check(waiting ? "ComReadChW" : "ComReadCh");
  }

  void Clear(char io) {
    Before();
    uart_.ClearCom(p_, io);
    const char u = (io >= 'a' && io <= 'z') ? static_cast<char>(io - 32) : io;
    const std::vector<uint8_t> arrived = Arrived();
    if (u == 'I' || u == 'B') {
      // What came before the reset is gone; what the ring holds now came after it.
      const std::deque<uint8_t> now = InRing();
      FUZZ_CHECK(now.size() <= arrived.size() &&
                     std::equal(now.begin(), now.end(), arrived.end() - now.size()),
                 Where("ClearCom input") + ": the ring holds " + Bytes(now));
      in_ = now;
    } else {
      Store(arrived, "ClearCom");
    }
    if (u == 'O' || u == 'B') {
      FUZZ_CHECK(uart_.port(p_).C_OutHead == uart_.port(p_).C_OutTail &&
                     (uart_.port(p_).C_Status & door::C_OutEmpty) != 0,
                 Where("ClearCom output") + ": the output ring is not empty");
      out_.clear();
    } else {
      Outgoing("ClearCom");
    }
    Check("ClearCom");
  }

  // Anything else: time passing, the line changing, a wait for the output to drain.
  void AfterOther(const char* what) {
    Store(Arrived(), what);
    Outgoing(what);
    Check(what);
  }

  bool has_input() const { return !in_.empty(); }
  std::size_t waiting() const { return out_.size(); }
  bool Settled() const {
    return in_.empty() && out_.empty() && peer_.pending_input() == 0 &&
           (!output_exact_ || peer_.sent().size() == sent_want_.size());
  }

  // After the caller has let everything through: what was kept came out.
  void CheckDrained() const {
    FUZZ_CHECK(out_.empty(),
               Where("drain") + ": the output ring still holds " + Bytes(out_) + "; " + Indices());
    if (output_exact_) {
      FUZZ_CHECK(peer_.sent().size() == sent_want_.size(),
                 Where("drain") + ": the caller got " + std::to_string(peer_.sent().size()) +
                     " of the " + std::to_string(sent_want_.size()) + " bytes taken for it");
    }
  }

  // For looking at a run by hand (HALCYONE_FUZZ_VERBOSE set).
  std::string Summary() const {
    return "COM" + std::to_string(p_) + ": " + std::to_string(peer_.taken().size()) +
           " bytes received, " + std::to_string(reads_) + " read, " +
           std::to_string(sent_want_.size()) + " taken for the caller, " +
           std::to_string(peer_.sent().size()) + " sent; " + Indices() +
           (output_exact_ ? "" : "; output followed loosely");
  }

  void Check(const char* what) const {
    const std::string broken = testing_support::RingInvariantsBroken(uart_.port(p_));
    FUZZ_CHECK(broken.empty(), Where(what) + ": " + broken + "; " + Indices());
    const std::deque<uint8_t> in_ring = InRing();
    FUZZ_CHECK(in_ring == in_, Where(what) + ": input ring holds " + Bytes(in_ring) +
                                   ", the bytes kept were " + Bytes(in_));
    if (output_exact_) {
      const std::deque<uint8_t> out_ring = OutRing();
      FUZZ_CHECK(out_ring == out_, Where(what) + ": output ring holds " + Bytes(out_ring) +
                                       ", the bytes written were " + Bytes(out_));
    }
  }

 private:
  static std::size_t Level(uint16_t head, uint16_t tail, uint16_t size, bool full) {
    if (head == tail) return full ? size : 0;
    return head > tail ? head - tail : size - (tail - head);
  }

  std::size_t InLevel() const {
    return Level(uart_.port(p_).C_InHead, uart_.port(p_).C_InTail, uart_.port(p_).C_InSize,
                 uart_.port(p_).C_Status & door::C_InFull);
  }
  std::size_t OutLevel() const {
    return Level(uart_.port(p_).C_OutHead, uart_.port(p_).C_OutTail, uart_.port(p_).C_OutSize,
                 uart_.port(p_).C_Status & door::C_OutFull);
  }

  // A ring's bytes from the one after tail to head.
  static std::deque<uint8_t> Ring(const uint8_t* buf, uint16_t tail, uint16_t size,
                                  std::size_t level) {
    std::deque<uint8_t> out;
    if (buf == nullptr || size == 0) return out;
    uint16_t i = tail;
    for (std::size_t n = 0; n < level; ++n) {
      i = static_cast<uint16_t>(i + 1 == size ? 0 : i + 1);
      out.push_back(buf[i]);
    }
    return out;
  }
  std::deque<uint8_t> InRing() const {
    return Ring(uart_.port(p_).C_InBufPtr, uart_.port(p_).C_InTail, uart_.port(p_).C_InSize,
                InLevel());
  }
  std::deque<uint8_t> OutRing() const {
    return Ring(uart_.port(p_).C_OutBufPtr, uart_.port(p_).C_OutTail, uart_.port(p_).C_OutSize,
                OutLevel());
  }

  std::size_t HeadMoved() const {
    const uint16_t size = uart_.port(p_).C_OutSize;
    return (uart_.port(p_).C_OutHead + size - head_before_) % size;
  }

  // The bytes the handler has had from the UART since the last look, as the receive step sees
  // them: with XON/XOFF on, the stop and start characters hold and release and are not kept.
  std::vector<uint8_t> Arrived() {
    const std::size_t in_uart = pc_.uart(p_ - 1).state().rx.size();
    const std::size_t upto = peer_.taken().size() - in_uart;
    std::vector<uint8_t> out;
    for (; seen_ < upto; ++seen_) {
      const uint8_t b = peer_.taken()[seen_];
      if (xon_xoff_ && (b == static_cast<uint8_t>(uart_.port(p_).C_StopChar) ||
                        b == static_cast<uint8_t>(uart_.port(p_).C_StartChar)))
        continue;
      out.push_back(b);
    }
    return out;
  }

  // A waiting read: the handler may take bytes before the read as well as after it (the wait
  // itself, and its looks at the timer, let it run). The first k of the bytes that arrived
  // came before the read. Bytes dropped before the read leave no mark, since taking a byte
  // clears the overflow bit; those dropped after it must have set it.
  void WaitedRead(uint8_t got, const std::vector<uint8_t>& arrived) {
    const std::size_t size = uart_.port(p_).C_InSize;
    const std::deque<uint8_t> ring = InRing();
    for (std::size_t k = 0; k <= arrived.size(); ++k) {
      std::deque<uint8_t> q = in_;
      for (std::size_t i = 0; i < k; ++i)
        if (q.size() < size) q.push_back(arrived[i]);
      if (q.empty() ? got != 0 : q.front() != got) continue;
      if (!q.empty()) q.pop_front();
      bool dropped_after = false;
      for (std::size_t i = k; i < arrived.size(); ++i) {
        if (q.size() < size) {
          q.push_back(arrived[i]);
        } else {
          dropped_after = true;
        }
      }
      // This k explains the ring only if a drop after the read left its mark.
      if (q != ring || (dropped_after && (uart_.port(p_).C_Status & door::C_InOverflow) == 0))
        continue;
      in_ = q;
      return;
    }
    fuzz::Fail("a waiting read explained", __FILE__, __LINE__,
               Where("ComReadChW") + ": gave " + std::to_string(got) + " from " + Bytes(in_) +
                   " with " + fuzz::Quote(std::string(arrived.begin(), arrived.end())) +
                   " arriving; the ring now holds " + Bytes(ring) +
                   " (bytes lost without the overflow bit, or not in order); " + Indices());
  }

  // The received bytes go into the input ring while it has room; the rest are dropped, which
  // must leave the overflow bit set (nothing has read since).
  void Store(const std::vector<uint8_t>& arrived, const char* what) {
    if (Verbose() && !arrived.empty())
      std::fprintf(stderr, "  %s %s: %zu bytes arrived, ring had %zu; %s\n", Where(what).c_str(),
                   fuzz::Quote(std::string(arrived.begin(), arrived.end())).c_str(), arrived.size(),
                   in_.size(), Indices().c_str());
    bool dropped = false;
    for (uint8_t b : arrived) {
      if (in_.size() < uart_.port(p_).C_InSize) {
        in_.push_back(b);
      } else {
        dropped = true;
      }
    }
    if (dropped)
      FUZZ_CHECK((uart_.port(p_).C_Status & door::C_InOverflow) != 0,
                 Where(what) + ": received bytes dropped without the overflow bit; " + Indices());
  }

  void CheckLostWrite(const char* what) const {
    // The transmit handler clears the bit when it runs; if the tail has not moved, it has not.
    FUZZ_CHECK((uart_.port(p_).C_Status & door::C_OutOverflow) != 0 ||
                   uart_.port(p_).C_OutTail != tail_before_,
               Where(what) + ": a byte was given up without the output overflow bit; " + Indices());
  }

  void AfterWrite(const std::vector<uint8_t>& bytes, std::size_t kept, const char* what) {
    if (kept < bytes.size()) CheckLostWrite(what);
    for (std::size_t i = 0; i < kept && i < bytes.size(); ++i)
      out_.push_back(bytes[i]);
    Store(Arrived(), what);
    Outgoing(what);
    Check(what);
  }

  // The handler took from the output ring what the ring no longer holds; those bytes go to the
  // caller in order, through at most the holding and the shift register.
  void Outgoing(const char* what) {
    if (!output_exact_) {
      out_ = OutRing();
      return;
    }
    const std::size_t level = OutLevel();
    FUZZ_CHECK(level <= out_.size(), Where(what) + ": the output ring holds " +
                                         std::to_string(level) + " bytes of " +
                                         std::to_string(out_.size()) + " written");
    while (out_.size() > level) {
      sent_want_.push_back(out_.front());
      out_.pop_front();
    }
    const auto& sent = peer_.sent();
    FUZZ_CHECK(sent.size() <= sent_want_.size(),
               Where(what) + ": the caller got " + std::to_string(sent.size()) +
                   " bytes, more than the " + std::to_string(sent_want_.size()) + " taken");
    for (; sent_checked_ < sent.size(); ++sent_checked_)
      FUZZ_CHECK(sent[sent_checked_].byte == sent_want_[sent_checked_],
                 Where(what) + ": byte " + std::to_string(sent_checked_) + " to the caller is " +
                     std::to_string(sent[sent_checked_].byte) + ", the ring gave " +
                     std::to_string(sent_want_[sent_checked_]));
    FUZZ_CHECK(sent_want_.size() - sent.size() <= 2,
               Where(what) + ": " + std::to_string(sent_want_.size() - sent.size()) +
                   " bytes taken from the ring have not gone out");
  }

  std::string Indices() const {
    return "in " + std::to_string(uart_.port(p_).C_InHead) + "/" +
           std::to_string(uart_.port(p_).C_InTail) + " of " +
           std::to_string(uart_.port(p_).C_InSize) + ", out " +
           std::to_string(uart_.port(p_).C_OutHead) + "/" +
           std::to_string(uart_.port(p_).C_OutTail) + " of " +
           std::to_string(uart_.port(p_).C_OutSize) + ", status " +
           std::to_string(uart_.port(p_).C_Status) + ", IER " +
           std::to_string(pc_.uart(p_ - 1).state().ier) + ", MCR " +
           std::to_string(pc_.uart(p_ - 1).state().mcr) + ", MSR " +
           std::to_string(pc_.uart(p_ - 1).state().msr_lines);
  }
  std::string Where(const char* what) const {
    return "COM" + std::to_string(p_) + " " + what + " at " + std::to_string(pc_.now_ns()) + " ns";
  }

  door::Uart& uart_;
  platform::pc::Pc& pc_;
  ScriptedPeer& peer_;
  uint8_t p_;
  bool xon_xoff_;
  std::deque<uint8_t> in_;          // what the input ring holds
  std::deque<uint8_t> out_;         // what the output ring holds
  std::vector<uint8_t> sent_want_;  // taken from the output ring, in order
  std::size_t sent_checked_ = 0;
  std::size_t seen_ = 0;  // bytes of peer_.taken() the model has placed
  bool output_exact_ = true;
  uint64_t char_us_;
  std::size_t reads_ = 0;
  uint16_t head_before_ = 0;
  uint16_t tail_before_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const uint16_t in_size = kInSizes[in.Byte() % kInSizes.size()];
  const uint16_t out_size = kOutSizes[in.Byte() % kOutSizes.size()];
  const uint8_t flow = in.Byte();
  const uint8_t ctrl = flow & 0x07;
  const int32_t speed = kSpeeds[in.Byte() % kSpeeds.size()];
  // COM1 alone, or COM1 and COM3, which share IRQ 4.
  const bool two_ports = (flow & 0x10) != 0;

  std::array<ScriptedPeer, 2> peers;
  for (ScriptedPeer& peer : peers)
    peer.set_honour_rts((flow & 0x08) != 0);
  platform::pc::PcConfig config;
  config.lines = {&peers[0], nullptr, two_ports ? &peers[1] : nullptr, nullptr};
  platform::pc::Pc pc(config);
  platform::host::BudgetHeap heap(4 * (256 + 64) + 4096);
  door::Uart uart(pc, heap);

  // What the BBS left, to be found again once the driver has let go of the ports.
  constexpr uint8_t kIrq4Vector = 8 + 4;
  const platform::Vector vector_before = pc.getvect(kIrq4Vector);
  const uint8_t mask_before = pc.inb(0x21);
  std::array<uint8_t, 4> ier_before{};
  std::array<uint8_t, 4> mcr_before{};
  for (std::size_t i = 0; i < 4; ++i) {
    ier_before[i] = pc.uart(i).state().ier;
    mcr_before[i] = pc.uart(i).state().mcr;
  }

  std::vector<std::unique_ptr<Port>> ports;
  for (uint8_t number : {uint8_t{1}, uint8_t{3}}) {
    if (number == 3 && !two_ports) break;
    FUZZ_CHECK(uart.OpenCom(number, in_size, out_size), "OpenCom(" + std::to_string(number) + ")");
    uart.ComParams(number, speed, 8, 'N', 1);
    uart.SetFlowControl(number, ctrl);
    ports.push_back(std::make_unique<Port>(uart, pc, peers[ports.size()], number, ctrl, speed));
    ports.back()->Check("opening");
  }

  try {
    for (std::size_t op = 0; op < kMaxOperations && !in.empty(); ++op) {
      const uint8_t code = in.Byte();
      Port& port = *ports[(code >> 7) % ports.size()];
      ScriptedPeer& peer = peers[(code >> 7) % ports.size()];
      const uint64_t now_us = pc.now_ns() / 1000;
      const uint64_t at_us = now_us + (in.Byte() % 8) * port.char_us();
      switch ((code & 0x7F) % 15) {
        case 0:
        case 1:
          port.WriteNow(in.Byte());
          break;
        case 2:
          port.WriteWaiting(in.Byte());
          break;
        case 3: {
          const std::size_t n = 1 + in.Byte() % (out_size - 1);
          port.WriteText(std::string(in.Take(n)));
          break;
        }
        case 4:
          port.Read(false);
          break;
        case 5:
          port.Read(true);
          break;
        case 6:
        case 7:
          peer.Inject(at_us, in.Take(1 + in.Byte() % 16));
          port.AfterOther("bytes arriving");
          break;
        case 8:
          if (in.Bool()) {
            peer.InjectXoff(at_us);
          } else {
            peer.InjectXon(at_us);
          }
          port.AfterOther("XON/XOFF arriving");
          break;
        case 9:
          peer.SetCts(at_us, in.Bool());
          port.AfterOther("CTS change");
          break;
        case 10: {
          const uint8_t which = in.Byte();
          const bool on = (which & 0x80) != 0;
          if (which % 3 == 0) peer.SetDcd(at_us, on);
          if (which % 3 == 1) peer.SetDsr(at_us, on);
          if (which % 3 == 2) peer.SetRi(at_us, on);
          port.AfterOther("modem line change");
          break;
        }
        case 11:
          pc.RunFor((1 + in.Byte() % 32) * port.char_us() * 1000);
          for (auto& p : ports)
            p->AfterOther("time passing");
          break;
        case 12: {
          static constexpr char kWhich[] = {'I', 'O', 'B', 'i', 'b', 'X'};
          port.Clear(kWhich[in.Byte() % sizeof kWhich]);
          break;
        }
        case 13:
          uart.ComWaitForClear(port.number());
          port.AfterOther("ComWaitForClear");
          break;
        case 14: {
          // The answer is the carrier bit of the MSR read it made; the line may move on while
          // the call finishes (with CTS flow control it goes on to switch the transmitter).
          std::vector<platform::pc::TraceEntry> accesses;
          pc.set_trace(&accesses);
          const bool dcd = uart.DCDStat(port.number());
          pc.set_trace(nullptr);
          const uint16_t msr_port = static_cast<uint16_t>(uart.port(port.number()).C_PortAddr + 6);
          const auto read = std::find_if(accesses.begin(), accesses.end(), [&](const auto& t) {
            return t.kind == platform::pc::TraceEntry::Kind::In && t.where == msr_port;
          });
          FUZZ_CHECK(read != accesses.end(), "DCDStat read no MSR");
          const bool line = (read->value & 0x80) != 0;
          FUZZ_CHECK(dcd == line, "DCDStat(" + std::to_string(port.number()) + ") gave " +
                                      (dcd ? "carrier" : "no carrier") + " against the MSR's " +
                                      (line ? "carrier" : "none"));
          port.AfterOther("DCDStat");
          break;
        }
      }
      for (auto& p : ports)
        p->AfterOther("step");
    }

    // The callers let everything through after what is still scripted. They also stop
    // waiting for RTS: an input reset leaves RTS down when the handler dropped it, and only a
    // read that takes a byte raises it again, so a caller that honours RTS would never send
    // the XON that ends a hold.
    const uint64_t release_us = pc.now_ns() / 1000 + 16 * ports[0]->char_us() + 1;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      peers[i].set_honour_rts(false);
      peers[i].SetCts(release_us, true);
      peers[i].SetDcd(release_us, true);
      if (ctrl & door::C_XonXoff) peers[i].InjectXon(release_us);
    }
    for (int round = 0; round < 64; ++round) {
      // Every read lets the handler run for both ports: each model is brought up to date
      // before the next operation on any port.
      std::size_t waiting = 0;
      for (auto& p : ports) {
        while (p->has_input()) {
          p->Read(false);
          for (auto& q : ports)
            q->AfterOther("drain");
        }
        waiting = std::max(waiting, p->waiting());
      }
      pc.RunFor((waiting + 4) * 4 * ports[0]->char_us() * 1000);
      bool settled = true;
      for (auto& p : ports) {
        p->AfterOther("drain");
        settled = settled && p->Settled();
      }
      if (settled) break;
    }
    for (auto& p : ports)
      p->CheckDrained();

    // The end of the program: the vector, the controller's mask and the UART registers are put
    // back, DTR left raised so that the caller stays on line.
    uart.Release();
    FUZZ_CHECK(pc.getvect(kIrq4Vector) == vector_before, "the IRQ 4 vector was not put back");
    const uint8_t mask_after = pc.inb(0x21);
    FUZZ_CHECK(mask_after == mask_before, "master mask " + std::to_string(mask_after) +
                                              " after release, " + std::to_string(mask_before) +
                                              " before opening");
    for (const auto& p : ports) {
      const std::size_t i = p->number() - 1;
      const platform::pc::Uart16550::State& st = pc.uart(i).state();
      FUZZ_CHECK(st.ier == ier_before[i] && (st.mcr | 1) == (mcr_before[i] | 1) &&
                     !uart.port(p->number()).C_PortOpen,
                 "COM" + std::to_string(p->number()) + " after release: IER " +
                     std::to_string(st.ier) + ", MCR " + std::to_string(st.mcr) + "; before: " +
                     std::to_string(ier_before[i]) + ", " + std::to_string(mcr_before[i]));
    }
    if (Verbose())
      for (auto& p : ports)
        std::fprintf(stderr, "%s\n", p->Summary().c_str());
  } catch (const platform::RunError& e) {
    fuzz::Fail("the driver stopped", __FILE__, __LINE__,
               "run-time error " + std::to_string(e.number) + " at " + e.place);
  }
  return 0;
}
