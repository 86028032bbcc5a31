// The door's own interrupt-driven UART driver for COM1 to COM4 (8250/16450/16550 behind the
// PC's two 8259 interrupt controllers): port set-up, the shared interrupt handler, the input
// and output rings with their status bits, and optional RTS, CTS and XON/XOFF flow control.
//
// The driver reaches the hardware only through platform::Machine, so it runs unchanged on a
// PC. Each COM port's tables are one record, private to the driver: a client changes them
// through the named operations and looks at them through a read-only view.
//
// References: National Semiconductor PC16550D data sheet (register map, IIR priorities,
// IER/MCR/LSR/MSR bits); Intel 8259A data sheet (IMR, plain EOI, cascade on IRQ 2).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "door/still_timer.h"
#include "door/uart_divisor.h"
#include "platform/heap.h"
#include "platform/machine.h"

namespace door {

// Register offsets from a port's base address.
inline constexpr uint16_t C_RBR = 0;  // receive buffer / transmit holding; DLL with DLAB set
inline constexpr uint16_t C_IER = 1;  // DLM with DLAB set
inline constexpr uint16_t C_IIR = 2;  // FCR on write
inline constexpr uint16_t C_LCR = 3;
inline constexpr uint16_t C_MCR = 4;
inline constexpr uint16_t C_LSR = 5;
inline constexpr uint16_t C_MSR = 6;

// The highest COM number the driver knows: the ports it scans and the bound of every port test.
// It is the PC's number of serial ports.
inline constexpr uint8_t C_MaxCom = platform::kComPorts;

// Line-control codes.
inline constexpr uint8_t C_NoParity = 0x00;
inline constexpr uint8_t C_OddParity = 0x08;
inline constexpr uint8_t C_EvenParity = 0x18;
inline constexpr uint8_t C_MarkParity = 0x28;
inline constexpr uint8_t C_SpaceParity = 0x38;
inline constexpr uint8_t C_Stopbit1 = 0x00;
inline constexpr uint8_t C_Stopbit2 = 0x04;

// C_Status bits.
inline constexpr uint8_t C_InEmpty = 0x01;
inline constexpr uint8_t C_InFull = 0x02;
inline constexpr uint8_t C_OutEmpty = 0x04;
inline constexpr uint8_t C_OutFull = 0x08;
inline constexpr uint8_t C_InOverflow = 0x10;
inline constexpr uint8_t C_OutOverflow = 0x20;
inline constexpr uint8_t C_CTSHold = 0x40;
inline constexpr uint8_t C_XOFFHold = 0x80;

// C_Ctrl bits: flow control switches a client may set at any time.
inline constexpr uint8_t C_RTSFlow = 0x01;  // RTS follows the input level
inline constexpr uint8_t C_CTSFlow = 0x02;  // CTS low holds transmission
inline constexpr uint8_t C_XonXoff = 0x04;  // C_StopChar holds, C_StartChar releases

// The 8259 pair.
inline constexpr uint16_t kMasterCommand = 0x20;
inline constexpr uint16_t kMasterMask = 0x21;
inline constexpr uint16_t kSlaveCommand = 0xA0;
inline constexpr uint16_t kSlaveMask = 0xA1;
inline constexpr uint8_t kPlainEoi = 0x20;

// A bounded wait gives up when its ring has not moved for this many ring-fulls of characters
// at the programmed speed, and never sooner than kMinWaitMicros.
inline constexpr uint64_t kWaitRingFulls = 2;

// One COM port's tables, shared with the handler: the foreground changes them only with
// interrupts disabled.
struct UartPort {
  uint16_t C_PortAddr = 0;  // base address
  uint8_t C_PortInt = 0;    // IRQ line
  bool C_PortOpen = false;
  uint8_t* C_InBufPtr = nullptr;  // ring storage (the driver's, charged on the door's heap)
  uint8_t* C_OutBufPtr = nullptr;
  uint16_t C_InSize = 0;  // ring sizes in bytes
  uint16_t C_OutSize = 0;
  // Head is the index of the last byte stored, tail that of the last byte taken; head = tail
  // is an empty or a full ring, as the status bits tell.
  uint16_t C_InHead = 0;
  uint16_t C_InTail = 0;
  uint16_t C_OutHead = 0;
  uint16_t C_OutTail = 0;
  uint16_t C_RTSOn = 65535;   // input level at or below which a read raises RTS again
  uint16_t C_RTSOff = 65535;  // input level at or above which the handler drops RTS
  char C_StartChar = 17;      // XON
  char C_StopChar = 19;       // XOFF
  uint8_t C_Status = C_InEmpty | C_OutEmpty;
  uint8_t C_Ctrl = 0;    // flow-control switches
  uint8_t c_oldier = 0;  // IER and MCR as found when the port was opened
  uint8_t c_oldmcr = 0;
  uint8_t c_oldfcr = 0;      // the IIR/FCR address as read when the FIFO was switched on
  bool c_fifoOK = false;     // before opening: asked for; after: a FIFO was found
  bool C_CascadeOK = false;  // the IRQ is on the slave controller
  uint8_t C_Cascade = 0;     // 1 when opening installed the handler on a slave vector

  // What the bounded waits need beyond that.
  // Microseconds one character takes at the programmed speed and frame (300 bit/s, 10 bits
  // until ComParams runs).
  uint32_t C_CharMicros = 33334;
  // A wait on the output ended without progress; further waits give up at once until the
  // handler takes a byte again (C_OutTail moves away from C_StallTail).
  bool C_Stalled = false;
  uint16_t C_StallTail = 0;
};

class Uart : public platform::InterruptHandler {
 public:
  Uart(platform::Machine& machine, platform::Heap& heap);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  bool OpenCom(uint8_t ComPort, uint16_t InBufferSize, uint16_t OutBufferSize);
  void ComParams(uint8_t ComPort, int32_t Baud, uint8_t WordSize, char Parity, uint8_t StopBits);
  void ClearCom(uint8_t ComPort, char IO);
  bool DCDStat(uint8_t ComPort);
  void ComWaitForClear(uint8_t ComPort);
  void I_ComWrite(uint8_t ComPort, std::string_view St);

  // Whether ComPort is one the driver knows, 1 to C_MaxCom.
  static bool InRange(uint8_t ComPort) { return ComPort >= 1 && ComPort <= C_MaxCom; }

  // The character routines: the caller passes a port 1 to C_MaxCom that is open.
  char ComReadCh(uint8_t ComPort);
  char ComReadChW(uint8_t ComPort);
  void ComWriteCh(uint8_t ComPort, char Ch);
  void ComWriteChW(uint8_t ComPort, char Ch);

  // The handler every opened port's vector points at.
  void INT_Handler();
  void Interrupt() override { INT_Handler(); }

  // Lets the output of every open port drain (bounded by the output's progress, not by the
  // carrier: a caller that only ended its own side of a connection still reads what the door
  // sent before it returned, and a line whose peer is gone takes the bytes at once), then puts
  // back what opening changed:
  // IER, MCR (DTR stays raised, so the caller is not hung up), the FIFO, the controller mask
  // bits and the vectors. Called once as the program ends; the ports are closed afterwards.
  void Release();

  // Named changes to a port's tables, for a client. A port outside 1 to C_MaxCom is ignored.
  // The port's IRQ line (the table's entry, taken by the next OpenCom of the port).
  void SetIrq(uint8_t ComPort, uint8_t irq);
  // The flow-control switches (C_Ctrl: C_RTSFlow, C_CTSFlow, C_XonXoff), at any time.
  void SetFlowControl(uint8_t ComPort, uint8_t ctrl);
  // Asks for the FIFO before the port is opened (OpenCom switches it on where there is one);
  // once the port is open the flag records what was found, and this changes nothing.
  void UseFifo(uint8_t ComPort, bool on);

  // A read-only view of the tables, for tests and tools: the port's record (1 to C_MaxCom),
  // and the vector found on an IRQ line (0 to 15) when the handler was installed there.
  const UartPort& port(uint8_t ComPort) const { return ports_.at(ComPort); }
  platform::Vector old_vector(uint8_t irq) const { return C_OldINTVec.at(irq); }

 private:
  enum class WaitEnd { Done, CarrierLost, NoProgress };

  // Gives up after WaitLimit(p, ring_size) without progress. carrier_ends: a dropped carrier
  // ends the wait (false: only the no-progress limit does).
  template <typename Done, typename Mark>
  WaitEnd BoundedWait(uint8_t p, uint16_t ring_size, Done done, Mark mark,
                      bool carrier_ends = true);
  // BoundedWait after its first round, with last the mark as that round began.
  template <typename Done, typename Mark, typename Index>
  WaitEnd KeepWaiting(uint8_t p, uint16_t ring_size, Done done, Mark mark, bool carrier_ends,
                      Index last);
  uint64_t WaitLimit(uint8_t p, uint16_t ring_size) const;
  // Waits for room in the output ring, or for the output to have drained (ring and IER).
  bool WaitForRoom(uint8_t p);
  bool WaitForDrain(uint8_t p, bool carrier_ends = true);
  // A wait on the output until done() holds.
  template <typename Done>
  bool WaitOnOutput(uint8_t p, Done done, bool carrier_ends);
  void FollowCts(uint8_t p, uint8_t msr);

  void ModemStatusStep(uint8_t p);
  inline void TransmitSwitch(uint8_t p);  // defined with its callers
  void TransmitStep(uint8_t p);
  void ReceiveStep(uint8_t p);
  void ReArm(uint8_t p);
  void HookLine(uint8_t p, uint8_t irq);
  void PutBack();
  // With CTS flow control, CTS low in msr holds the output and CTS high releases it; without
  // it, nothing changes. Whether CTS flow control is on.
  bool HoldForCts(uint8_t p, uint8_t msr);
  uint16_t InLevel(uint8_t p) const;

  uint8_t in(uint8_t p, uint16_t reg) {
    return machine_.inb(static_cast<uint16_t>(ports_[p].C_PortAddr + reg));
  }
  void out(uint8_t p, uint16_t reg, uint8_t v) {
    machine_.outb(static_cast<uint16_t>(ports_[p].C_PortAddr + reg), v);
  }

  // A ring's bytes, held by the driver, and their charge on the door's heap.
  struct RingStore {
    std::unique_ptr<uint8_t[]> bytes;
    platform::Heap::Block charge{};
    uint16_t size = 0;
  };
  // Gives back what `ring` held, then charges and makes a zeroed ring of `size` bytes; an
  // exhausted heap is the run-time error stop 203.
  uint8_t* NewRing(RingStore& ring, uint16_t size);
  void FreeRing(RingStore& ring);

  platform::Machine& machine_;
  platform::Heap& heap_;
  // Indexed by COM number; entry 0 is unused.
  std::array<UartPort, C_MaxCom + 1> ports_ = {
      UartPort{},
      UartPort{.C_PortAddr = 0x3F8, .C_PortInt = 4},
      UartPort{.C_PortAddr = 0x2F8, .C_PortInt = 3},
      UartPort{.C_PortAddr = 0x3E8, .C_PortInt = 4},
      UartPort{.C_PortAddr = 0x2E8, .C_PortInt = 3},
  };
  // The rings behind C_InBufPtr and C_OutBufPtr, indexed as ports_.
  std::array<RingStore, C_MaxCom + 1> in_rings_{};
  std::array<RingStore, C_MaxCom + 1> out_rings_{};
  // Vector found on each IRQ line when the handler was installed there.
  std::array<platform::Vector, 16> C_OldINTVec{};
  // IRQ lines whose vector this driver installed.
  std::array<bool, 16> C_IntHooked{};
  // Mask bits this driver cleared that were set before (to be set again on release).
  uint8_t C_MasterOpened = 0;
  uint8_t C_SlaveOpened = 0;
  // Bit p set while port p is open: what the handler scans.
  static_assert(C_MaxCom < 8);
  uint8_t open_ports_ = 0;
  // The open ports whose handler sits on a slave vector: each interrupt ends with an EOI to
  // the slave controller too while there is one.
  uint8_t cascade_ports_ = 0;
};

}  // namespace door
