#include "door/uart.h"

#include <bit>
#include <cstddef>

namespace door {

namespace {

// IER bits.
constexpr uint8_t kIerTransmit = 0x02;
constexpr uint8_t kIerOpen = 0x0D;  // received data, line status, modem status; transmit off

// MCR bits.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOpen = 0x0B;  // DTR, RTS, OUT2

// MSR, LSR and IIR bits.
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kLsrTransmitterEmpty = 0x40;
constexpr uint8_t kIirNoneDue = 0x01;
constexpr uint8_t kIirFifoOn = 0x40;
constexpr uint8_t kFcrOn = 0xC7;  // FIFOs on, both cleared, receive trigger at 14 bytes

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kCascadeLine = 0x04;  // IRQ 2 on the master

constexpr uint8_t kHolds = C_CTSHold | C_XOFFHold;

// The interrupt events of an IIR value, its bits 1 to 3. With FIFOs on a UART adds bits 6 and
// 7, and reports a character time-out (bit 3 with received data) that is handled as received
// data; the rest of the values no UART of the family reports.
constexpr uint8_t kIirEventBits = 0x0E;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirTransmit = 0x02;
constexpr uint8_t kIirReceived = 0x04;
constexpr uint8_t kIirTimeout = 0x0C;
constexpr uint8_t kIirLineStatus = 0x06;

// Bytes a ring holds by the ring convention: head = tail is an empty or a full ring, as the
// full bit says.
uint16_t RingLevel(uint16_t head, uint16_t tail, uint16_t size, bool full) {
  if (head == tail) return full ? size : 0;
  return head > tail ? static_cast<uint16_t>(head - tail)
                     : static_cast<uint16_t>(size - (tail - head));
}

uint8_t VectorOf(uint8_t irq) {
  return static_cast<uint8_t>(irq > 7 ? 0x70 + (irq - 8) : 8 + irq);
}

uint16_t Advance(uint16_t index, uint16_t size) {
  ++index;
  return index == size ? 0 : index;
}

}  // namespace

Uart::Uart(platform::Machine& machine, platform::Heap& heap) : machine_(machine), heap_(heap) {}

Uart::~Uart() {
  for (RingStore& ring : in_rings_)
    FreeRing(ring);
  for (RingStore& ring : out_rings_)
    FreeRing(ring);
}

uint8_t* Uart::NewRing(RingStore& ring, uint16_t size) {
  FreeRing(ring);
  ring.charge = heap_.Take(size);
  ring.bytes = std::make_unique<uint8_t[]>(size);
  ring.size = size;
  return ring.bytes.get();
}

void Uart::FreeRing(RingStore& ring) {
  if (ring.bytes == nullptr) return;
  heap_.Give(ring.charge, ring.size);
  ring.bytes.reset();
}

// ---- Set-up ------------------------------------------------------------------------------

bool Uart::OpenCom(uint8_t ComPort, uint16_t InBufferSize, uint16_t OutBufferSize) {
  const uint8_t p = ComPort;
  if (!InRange(p) || ports_[p].C_PortOpen) return false;
  UartPort& u = ports_[p];
  // A ring needs room for one byte, and the handler one saved vector per IRQ 0 to 15.
  if (InBufferSize == 0 || OutBufferSize == 0 || u.C_PortInt > 15) return false;
  u.C_CascadeOK = false;
  u.C_Cascade = 0;

  // The storage comes first, so that an exhausted heap stops the program before any vector
  // or register has been changed.
  u.C_InBufPtr = nullptr;
  u.C_InSize = InBufferSize;
  u.C_InBufPtr = NewRing(in_rings_[p], InBufferSize);
  u.C_OutBufPtr = nullptr;
  u.C_OutSize = OutBufferSize;
  u.C_OutBufPtr = NewRing(out_rings_[p], OutBufferSize);

  machine_.cli();
  u.c_oldier = in(p, C_IER);
  u.c_oldmcr = in(p, C_MCR);
  out(p, C_IER, kIerOpen);
  in(p, C_MSR);
  in(p, C_LSR);
  in(p, C_RBR);
  in(p, C_IIR);

  const uint8_t irq = u.C_PortInt;
  if (irq > 7) u.C_CascadeOK = true;
  HookLine(p, irq);

  out(p, C_MCR, kMcrOpen);
  if (u.c_fifoOK) {
    u.c_oldfcr = in(p, C_IIR);
    out(p, C_IIR, kFcrOn);
    u.c_fifoOK = (in(p, C_IIR) & kIirFifoOn) != 0;
  }

  u.C_RTSOn = static_cast<uint16_t>(InBufferSize - 2);
  u.C_RTSOff = static_cast<uint16_t>(InBufferSize - 1);
  u.C_StartChar = 17;
  u.C_StopChar = 19;
  u.C_PortOpen = true;
  open_ports_ |= static_cast<uint8_t>(1u << p);
  if (u.C_Cascade != 0) cascade_ports_ |= static_cast<uint8_t>(1u << p);
  machine_.sti();
  return true;
}

// Points the line's vector at the handler and opens its mask bit, once per line: a second
// port on the same line (COM1 and COM3 share IRQ 4) finds the handler there already and
// leaves the vector recorded by the first untouched.
void Uart::HookLine(uint8_t p, uint8_t irq) {
  const uint8_t vector = VectorOf(irq);
  platform::Vector found = machine_.getvect(vector);
  if (found == this) return;
  UartPort& u = ports_[p];
  C_OldINTVec[irq] = found;
  C_IntHooked[irq] = true;
  machine_.setvect(vector, this);
  if (irq > 7) {
    u.C_Cascade = 1;
    const uint8_t master = machine_.inb(kMasterMask);
    C_MasterOpened |= master & kCascadeLine;
    machine_.outb(kMasterMask, master & 0xFB);
    const uint8_t bit = static_cast<uint8_t>(1u << (irq - 8));
    const uint8_t slave = machine_.inb(kSlaveMask);
    C_SlaveOpened |= slave & bit;
    machine_.outb(kSlaveMask, slave & static_cast<uint8_t>(~bit));
  } else {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    const uint8_t master = machine_.inb(kMasterMask);
    C_MasterOpened |= master & bit;
    machine_.outb(kMasterMask, master & static_cast<uint8_t>(~bit));
  }
}

void Uart::ComParams(uint8_t ComPort, int32_t Baud, uint8_t WordSize, char Parity,
                     uint8_t StopBits) {
  const uint8_t p = ComPort;
  if (!InRange(p) || !ports_[p].C_PortOpen) return;
  UartPort& u = ports_[p];
  machine_.cli();

  const uint16_t divisor = UartDivisor(Baud);

  uint8_t parity = C_NoParity;
  switch (Parity) {
    case 'E':
    case 'e':
      parity = C_EvenParity;
      break;
    case 'O':
    case 'o':
      parity = C_OddParity;
      break;
    case 'M':
    case 'm':
      parity = C_MarkParity;
      break;
    case 'S':
    case 's':
      parity = C_SpaceParity;
      break;
    default:
      break;
  }
  const uint8_t stop = StopBits == 2 ? C_Stopbit2 : C_Stopbit1;
  const uint8_t size =
      WordSize >= 5 && WordSize <= 8 ? static_cast<uint8_t>(WordSize - 5) : uint8_t{3};

  in(p, C_LSR);
  in(p, C_RBR);
  out(p, C_LCR, static_cast<uint8_t>(size + stop + parity));
  out(p, C_LCR, in(p, C_LCR) | kLcrDlab);
  out(p, C_RBR, static_cast<uint8_t>(divisor & 0xFF));
  out(p, C_IER, static_cast<uint8_t>(divisor >> 8));
  out(p, C_LCR, in(p, C_LCR) & 0x7F);
  in(p, C_MSR);
  in(p, C_LSR);
  in(p, C_RBR);
  in(p, C_IIR);
  out(p, C_MCR, kMcrOpen);

  const uint32_t frame_bits =
      1u + (5u + size) + (parity != C_NoParity ? 1u : 0u) + (stop == C_Stopbit2 ? 2u : 1u);
  u.C_CharMicros =
      static_cast<uint32_t>((uint64_t{frame_bits} * 1'000'000u * divisor + 115199u) / 115200u);

  ClearCom(p, 'B');
  machine_.outb(kMasterCommand, kPlainEoi);
  if (u.C_CascadeOK) machine_.outb(kSlaveCommand, kPlainEoi);
  machine_.sti();
}

void Uart::ClearCom(uint8_t ComPort, char IO) {
  const uint8_t p = ComPort;
  if (!InRange(p) || !ports_[p].C_PortOpen) return;
  UartPort& u = ports_[p];
  const char io = (IO >= 'a' && IO <= 'z') ? static_cast<char>(IO - 'a' + 'A') : IO;
  machine_.cli();
  if (io == 'I' || io == 'B') {
    u.C_InHead = 0;
    u.C_InTail = 0;
    u.C_Status =
        static_cast<uint8_t>((u.C_Status & ~(C_InEmpty | C_InFull | C_InOverflow)) | C_InEmpty);
    const uint8_t msr = in(p, C_MSR);
    in(p, C_LSR);
    in(p, C_RBR);
    in(p, C_IIR);
    FollowCts(p, msr);
    // Reading IIR clears a transmit-empty interrupt that was pending; output waiting in the
    // ring would then stay there until the next write. Raise it again.
    if ((u.C_Status & (C_OutEmpty | kHolds)) == 0) ReArm(p);
  }
  if (io == 'O' || io == 'B') {
    u.C_OutHead = 0;
    u.C_OutTail = 0;
    u.C_Status =
        static_cast<uint8_t>((u.C_Status & ~(C_OutEmpty | C_OutFull | C_OutOverflow)) | C_OutEmpty);
    u.C_Stalled = false;
    in(p, C_IIR);
    const uint8_t msr = in(p, C_MSR);
    in(p, C_LSR);
    FollowCts(p, msr);
  }
  machine_.sti();
}

bool Uart::DCDStat(uint8_t ComPort) {
  if (!InRange(ComPort)) return false;
  const uint8_t p = ComPort;
  const UartPort& u = ports_[p];
  if (!u.C_PortOpen || (u.C_Ctrl & C_CTSFlow) == 0) return (in(p, C_MSR) & kMsrDcd) != 0;
  const bool enabled = machine_.interrupts_enabled();
  machine_.cli();
  const uint8_t msr = in(p, C_MSR);
  FollowCts(p, msr);
  if (enabled) machine_.sti();
  return (msr & kMsrDcd) != 0;
}

// Reading MSR clears its change bits, which would hide a CTS change from the handler: with CTS
// flow control, a read outside the handler applies the modem-status step's hold itself.
void Uart::FollowCts(uint8_t p, uint8_t msr) {
  if (HoldForCts(p, msr)) TransmitSwitch(p);
}

bool Uart::HoldForCts(uint8_t p, uint8_t msr) {
  UartPort& u = ports_[p];
  if ((u.C_Ctrl & C_CTSFlow) == 0) return false;
  if ((msr & kMsrCts) == 0) {
    u.C_Status |= C_CTSHold;
  } else {
    u.C_Status = static_cast<uint8_t>(u.C_Status & ~C_CTSHold);
  }
  return true;
}

void Uart::SetIrq(uint8_t ComPort, uint8_t irq) {
  if (InRange(ComPort)) ports_[ComPort].C_PortInt = irq;
}

void Uart::SetFlowControl(uint8_t ComPort, uint8_t ctrl) {
  if (InRange(ComPort)) ports_[ComPort].C_Ctrl = ctrl;
}

void Uart::UseFifo(uint8_t ComPort, bool on) {
  if (InRange(ComPort) && !ports_[ComPort].C_PortOpen) ports_[ComPort].c_fifoOK = on;
}

void Uart::ComWaitForClear(uint8_t ComPort) {
  if (!InRange(ComPort) || !ports_[ComPort].C_PortOpen) return;
  WaitForDrain(ComPort);
}

void Uart::I_ComWrite(uint8_t ComPort, std::string_view St) {
  if (!InRange(ComPort) || !ports_[ComPort].C_PortOpen) return;
  for (char c : St)
    ComWriteChW(ComPort, c);
}

// ---- Bounded waits ------------------------------------------------------------------------

uint64_t Uart::WaitLimit(uint8_t p, uint16_t ring_size) const {
  const uint64_t ring_time = kWaitRingFulls * ring_size * uint64_t{ports_[p].C_CharMicros};
  return ring_time > kMinWaitMicros ? ring_time : kMinWaitMicros;
}

// Polls until done() holds, with interrupts as the caller has them. Ends early when mark()
// (the index the handler moves) stays put for WaitLimit(p, ring_size), or, with carrier_ends,
// when the carrier drops. The carrier and the timer are asked only once the mark has stood
// still over a round: while the handler keeps the ring moving the wait ends by itself, and a
// fast line costs no extra port reads per character.
template <typename Done, typename Mark>
Uart::WaitEnd Uart::BoundedWait(uint8_t p, uint16_t ring_size, Done done, Mark mark,
                                bool carrier_ends) {
  if (done()) return WaitEnd::Done;
  // The first round has nothing to compare with; most waits end after it (a writer that
  // outruns the line waits one round for every byte), so the rest is kept out of line.
  const auto last = mark();
  machine_.relax();
  if (done()) return WaitEnd::Done;
  return KeepWaiting(p, ring_size, done, mark, carrier_ends, last);
}

template <typename Done, typename Mark, typename Index>
[[gnu::noinline]] Uart::WaitEnd Uart::KeepWaiting(uint8_t p, uint16_t ring_size, Done done,
                                                  Mark mark, bool carrier_ends, Index last) {
  StillTimer still;
  for (;;) {
    const auto seen = mark();
    if (seen != last) {
      last = seen;
      still.Moved();
    } else {
      if (carrier_ends && !DCDStat(p)) return done() ? WaitEnd::Done : WaitEnd::CarrierLost;
      if (still.StillFor(machine_, WaitLimit(p, ring_size))) return WaitEnd::NoProgress;
    }
    machine_.relax();
    if (done()) return WaitEnd::Done;
  }
}

// The waits on the output: for room in the ring, or for it to have drained. Each has its own
// code, since a writer that outruns the line waits for room before every byte. A port whose
// output has already stalled once gives up at once until the handler moves again, so a wrong
// IRQ line costs one limit, not one per byte.
bool Uart::WaitForRoom(uint8_t p) {
  UartPort& u = ports_[p];
  return WaitOnOutput(
      p, [&u] { return (u.C_Status & (C_OutFull | C_OutOverflow)) == 0; }, true);
}

bool Uart::WaitForDrain(uint8_t p, bool carrier_ends) {
  UartPort& u = ports_[p];
  return WaitOnOutput(
      p,
      [this, &u, p] {
        return (u.C_Status & C_OutEmpty) != 0 && (in(p, C_IER) & kIerTransmit) == 0;
      },
      carrier_ends);
}

template <typename Done>
bool Uart::WaitOnOutput(uint8_t p, Done done, bool carrier_ends) {
  UartPort& u = ports_[p];
  if (done()) {
    u.C_Stalled = false;
    return true;
  }
  if (u.C_Stalled && u.C_OutTail == u.C_StallTail) return false;
  const WaitEnd end = BoundedWait(
      p, u.C_OutSize, done, [&u] { return u.C_OutTail; }, carrier_ends);
  u.C_Stalled = end == WaitEnd::NoProgress;
  u.C_StallTail = u.C_OutTail;
  return end == WaitEnd::Done;
}

// ---- Interrupt handler --------------------------------------------------------------------

void Uart::INT_Handler() {
  // Ports that reported an IIR value no UART of the family gives; their sources have been
  // read once, and they are not scanned again in this interrupt, so the scan ends. The ports
  // are scanned from COM1 up, the open ones only, as bits of open_ports_; a port served starts
  // the scan again from the first, and a scan that finds none due ends the interrupt.
  unsigned skip = 0;
  unsigned left = open_ports_;
  while (left != 0) {
    const auto p = static_cast<uint8_t>(std::countr_zero(left));
    const uint8_t iir = in(p, C_IIR);
    if ((iir & kIirNoneDue) != 0) {
      left &= left - 1;
      continue;
    }
    // Mostly the interrupt is a character sent: its step is tested for first.
    if ((iir & kIirEventBits) == kIirTransmit) {
      TransmitStep(p);
      ModemStatusStep(p);
    } else {
      switch (iir & kIirEventBits) {
        case kIirModemStatus:
          ModemStatusStep(p);
          break;
        case kIirReceived:
        case kIirTimeout:
          ReceiveStep(p);
          break;
        case kIirLineStatus:
          in(p, C_LSR);
          ReArm(p);
          break;
        default:
          in(p, C_LSR);
          ModemStatusStep(p);
          skip |= 1u << p;
          break;
      }
    }
    left = open_ports_ & ~skip;
  }
  machine_.outb(kMasterCommand, kPlainEoi);
  if (cascade_ports_ != 0) machine_.outb(kSlaveCommand, kPlainEoi);
}

// The transmit interrupt is on exactly while there is something to send and nothing holds it.
// A few steps, inline in the steps of the handler that end with it.
[[gnu::always_inline]] void Uart::TransmitSwitch(uint8_t p) {
  const uint8_t ier = in(p, C_IER);
  if ((ports_[p].C_Status & (C_OutEmpty | kHolds)) == 0) {
    out(p, C_IER, ier | kIerTransmit);
  } else {
    out(p, C_IER, ier & static_cast<uint8_t>(~kIerTransmit));
  }
}

void Uart::TransmitStep(uint8_t p) {
  UartPort& u = ports_[p];
  if ((u.C_Status & C_OutEmpty) == 0) {
    u.C_OutTail = Advance(u.C_OutTail, u.C_OutSize);
    out(p, C_RBR, u.C_OutBufPtr[u.C_OutTail]);
    if (u.C_OutHead == u.C_OutTail) u.C_Status |= C_OutEmpty;
  }
  u.C_Status = static_cast<uint8_t>(u.C_Status & ~(C_OutFull | C_OutOverflow));
}

void Uart::ReceiveStep(uint8_t p) {
  UartPort& u = ports_[p];
  const char byte = static_cast<char>(in(p, C_RBR));
  if ((u.C_Ctrl & C_XonXoff) != 0 && (byte == u.C_StopChar || byte == u.C_StartChar)) {
    if (byte == u.C_StopChar) {
      u.C_Status |= C_XOFFHold;
    } else {
      u.C_Status = static_cast<uint8_t>(u.C_Status & ~C_XOFFHold);
    }
    TransmitSwitch(p);
    return;
  }
  u.C_Status = static_cast<uint8_t>(u.C_Status & ~C_InEmpty);
  if ((u.C_Status & C_InFull) != 0) {
    u.C_Status |= C_InOverflow;
  } else {
    u.C_InHead = Advance(u.C_InHead, u.C_InSize);
    u.C_InBufPtr[u.C_InHead] = static_cast<uint8_t>(byte);
    const bool rts_flow = (u.C_Ctrl & C_RTSFlow) != 0;
    if (u.C_InHead == u.C_InTail) {
      u.C_Status |= C_InFull;
      if (rts_flow) out(p, C_MCR, in(p, C_MCR) & static_cast<uint8_t>(~kMcrRts));
    } else if (InLevel(p) >= u.C_RTSOff && rts_flow) {
      out(p, C_MCR, in(p, C_MCR) & static_cast<uint8_t>(~kMcrRts));
    }
  }
  ReArm(p);
}

// Rewriting IER with the transmit bit off and on again makes an 8250-family UART raise a
// transmit-empty interrupt that a higher-priority event had hidden.
void Uart::ReArm(uint8_t p) {
  const uint8_t ier = in(p, C_IER);
  out(p, C_IER, ier & static_cast<uint8_t>(~kIerTransmit));
  out(p, C_IER, ier);
}

void Uart::ModemStatusStep(uint8_t p) {
  HoldForCts(p, in(p, C_MSR));
  TransmitSwitch(p);
}

// ---- Character routines -------------------------------------------------------------------

uint16_t Uart::InLevel(uint8_t p) const {
  const UartPort& u = ports_[p];
  return RingLevel(u.C_InHead, u.C_InTail, u.C_InSize, (u.C_Status & C_InFull) != 0);
}

char Uart::ComReadCh(uint8_t ComPort) {
  const uint8_t p = ComPort;
  UartPort& u = ports_[p];
  machine_.cli();
  if ((u.C_Status & C_InEmpty) != 0) {
    machine_.sti();
    return 0;
  }
  u.C_InTail = Advance(u.C_InTail, u.C_InSize);
  const char byte = static_cast<char>(u.C_InBufPtr[u.C_InTail]);
  u.C_Status = static_cast<uint8_t>(u.C_Status & ~(C_InFull | C_InOverflow));
  if (u.C_InHead == u.C_InTail) u.C_Status |= C_InEmpty;
  if ((u.C_Ctrl & C_RTSFlow) != 0 && InLevel(p) <= u.C_RTSOn) {
    out(p, C_MCR, in(p, C_MCR) | kMcrRts);
  }
  machine_.sti();
  return byte;
}

// Waits, bounded, for a byte. When none comes (no byte for two input rings' worth of time at
// the programmed speed, or the carrier drops) it answers byte 0 with status bit 0 still set,
// as ComReadCh does on an empty ring.
char Uart::ComReadChW(uint8_t ComPort) {
  const uint8_t p = ComPort;
  const UartPort& u = ports_[p];
  BoundedWait(
      p, u.C_InSize, [&] { return (u.C_Status & C_InEmpty) == 0; }, [&] { return u.C_InHead; });
  return ComReadCh(p);
}

void Uart::ComWriteCh(uint8_t ComPort, char Ch) {
  const uint8_t p = ComPort;
  UartPort& u = ports_[p];
  machine_.cli();
  if ((u.C_Status & C_OutFull) != 0) {
    u.C_Status |= C_OutOverflow;
    machine_.sti();
    return;
  }
  u.C_OutHead = Advance(u.C_OutHead, u.C_OutSize);
  u.C_OutBufPtr[u.C_OutHead] = static_cast<uint8_t>(Ch);
  if (u.C_OutHead == u.C_OutTail) u.C_Status |= C_OutFull;
  u.C_Status = static_cast<uint8_t>(u.C_Status & ~C_OutEmpty);
  if ((u.C_Status & kHolds) == 0) out(p, C_IER, in(p, C_IER) | kIerTransmit);
  machine_.sti();
}

// Waits, bounded, for room; a byte that still finds the ring full is dropped with status bit
// 5 set, exactly as ComWriteCh drops it, so the ring itself is never overrun.
void Uart::ComWriteChW(uint8_t ComPort, char Ch) {
  WaitForRoom(ComPort);
  ComWriteCh(ComPort, Ch);
}

// ---- Release ------------------------------------------------------------------------------

void Uart::Release() {
  try {
    for (uint8_t p = 1; p <= C_MaxCom; ++p) {
      if (!ports_[p].C_PortOpen) continue;
      // The ring first, then the UART's own holding and shift registers, so that the last
      // character has left before the line is handed back.
      if (WaitForDrain(p, false)) {
        BoundedWait(
            p, 2, [&] { return (in(p, C_LSR) & kLsrTransmitterEmpty) != 0; }, [] { return 0; },
            false);
      }
    }
  } catch (...) {
    PutBack();  // a signal during the drain must not leave the vectors pointing here
    throw;
  }
  PutBack();
}

void Uart::PutBack() {
  bool any = C_MasterOpened != 0 || C_SlaveOpened != 0;
  for (const UartPort& u : ports_)
    any = any || u.C_PortOpen;
  for (bool hooked : C_IntHooked)
    any = any || hooked;
  if (!any) return;
  const bool enabled = machine_.interrupts_enabled();
  machine_.cli();
  for (uint8_t p = 1; p <= C_MaxCom; ++p) {
    UartPort& u = ports_[p];
    if (!u.C_PortOpen) continue;
    out(p, C_IER, u.c_oldier);
    // DTR stays raised: the BBS takes back a live line, and dropping DTR would make the
    // caller's modem hang up.
    out(p, C_MCR, u.c_oldmcr | kMcrDtr);
    if (u.c_fifoOK && (u.c_oldfcr & 0xC0) == 0) out(p, C_IIR, 0x00);
    u.C_PortOpen = false;
  }
  open_ports_ = 0;
  cascade_ports_ = 0;
  if (C_MasterOpened != 0) machine_.outb(kMasterMask, machine_.inb(kMasterMask) | C_MasterOpened);
  if (C_SlaveOpened != 0) machine_.outb(kSlaveMask, machine_.inb(kSlaveMask) | C_SlaveOpened);
  C_MasterOpened = 0;
  C_SlaveOpened = 0;
  for (uint8_t irq = 0; irq < 16; ++irq) {
    if (!C_IntHooked[irq]) continue;
    machine_.setvect(VectorOf(irq), C_OldINTVec[irq]);
    C_IntHooked[irq] = false;
  }
  if (enabled) machine_.sti();
}

}  // namespace door
