// The door's own interrupt-driven UART driver for COM1 to COM4 (8250/16450/16550 behind the
// PC's two 8259 interrupt controllers): port set-up, the shared interrupt handler, the input
// and output rings with their status bits, and optional RTS, CTS and XON/XOFF flow control.
//
// The driver reaches the hardware only through platform::Machine, so it runs unchanged on a
// PC. The per-port tables are indexed by COM number 1 to 4 (entry 0 is unused) and are shared
// with the handler: the foreground changes them only with interrupts disabled.
//
// References: National Semiconductor PC16550D data sheet (register map, IIR priorities,
// IER/MCR/LSR/MSR bits); Intel 8259A data sheet (IMR, non-specific EOI, cascade on IRQ 2).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "door/still_timer.h"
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

inline constexpr uint8_t C_MaxCom = 4;
inline constexpr uint8_t C_MaxPort = 4;
inline constexpr int32_t C_MinBaud = 300;
inline constexpr int32_t C_MaxBaud = 115200;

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
inline constexpr uint8_t kNonSpecificEoi = 0x20;

// A bounded wait gives up when its ring has not moved for this many ring-fulls of characters
// at the programmed speed, and never sooner than kMinWaitMicros.
inline constexpr uint64_t kWaitRingFulls = 2;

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

  // The character routines: the caller passes a port 1 to C_MaxCom that is open.
  char ComReadCh(uint8_t ComPort);
  char ComReadChW(uint8_t ComPort);
  void ComWriteCh(uint8_t ComPort, char Ch);
  void ComWriteChW(uint8_t ComPort, char Ch);

  // The handler every opened port's vector points at.
  void INT_Handler();
  void Interrupt() override { INT_Handler(); }

  // Lets the output of every open port drain (bounded), then puts back what opening changed:
  // IER, MCR (DTR stays raised, so the caller is not hung up), the FIFO, the controller mask
  // bits and the vectors. Called once as the program ends; the ports are closed afterwards.
  void Release();

  // The divisor ComParams programs for a speed (taken as C_MinBaud below it, C_MaxBaud above).
  static uint16_t Divisor(int32_t speed);

  // Port tables.
  std::array<uint16_t, 5> C_PortAddr{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 5> C_PortInt{0, 4, 3, 4, 3};

  // Per-port state, [1..4].
  std::array<bool, 5> C_PortOpen{};
  std::array<uint8_t*, 5> C_InBufPtr{};
  std::array<uint8_t*, 5> C_OutBufPtr{};
  std::array<uint16_t, 5> C_InSize{};
  std::array<uint16_t, 5> C_OutSize{};
  std::array<uint16_t, 5> C_InHead{};
  std::array<uint16_t, 5> C_InTail{};
  std::array<uint16_t, 5> C_OutHead{};
  std::array<uint16_t, 5> C_OutTail{};
  std::array<uint16_t, 5> C_RTSOn{0, 65535, 65535, 65535, 65535};
  std::array<uint16_t, 5> C_RTSOff{0, 65535, 65535, 65535, 65535};
  std::array<char, 5> C_StartChar{0, 17, 17, 17, 17};
  std::array<char, 5> C_StopChar{0, 19, 19, 19, 19};
  std::array<uint8_t, 5> C_Status{0, 0x05, 0x05, 0x05, 0x05};
  std::array<uint8_t, 5> C_Ctrl{};
  std::array<uint8_t, 5> c_oldier{};
  std::array<uint8_t, 5> c_oldmcr{};
  std::array<uint8_t, 5> c_oldfcr{};
  std::array<bool, 5> c_fifoOK{};
  std::array<bool, 5> C_CascadeOK{};
  std::array<uint8_t, 5> C_Cascade{};
  // Vector found on each IRQ line when the handler was installed there.
  std::array<platform::Vector, 16> C_OldINTVec{};

  // What the bounded waits and the release need beyond that.
  // Microseconds one character takes at the programmed speed and frame (300 bit/s, 10 bits
  // until ComParams runs).
  std::array<uint32_t, 5> C_CharMicros{0, 33334, 33334, 33334, 33334};
  // A wait on the output ended without progress; further waits give up at once until the
  // handler takes a byte again (C_OutTail moves away from C_StallTail).
  std::array<bool, 5> C_Stalled{};
  std::array<uint16_t, 5> C_StallTail{};
  // IRQ lines whose vector this driver installed.
  std::array<bool, 16> C_IntHooked{};
  // Mask bits this driver cleared that were set before (to be set again on release).
  uint8_t C_MasterOpened = 0;
  uint8_t C_SlaveOpened = 0;

 private:
  enum class WaitEnd { Done, CarrierLost, NoProgress };

  template <typename Done, typename Mark>
  WaitEnd BoundedWait(uint8_t p, uint64_t limit_us, Done done, Mark mark);
  uint64_t WaitLimit(uint8_t p, uint16_t ring_size) const;
  bool WaitForOutput(uint8_t p, bool for_room);
  void FollowCts(uint8_t p, uint8_t msr);

  void ModemStatusStep(uint8_t p);
  void TransmitSwitch(uint8_t p);
  void TransmitStep(uint8_t p);
  void ReceiveStep(uint8_t p);
  void ReArm(uint8_t p);
  void HookLine(uint8_t p, uint8_t irq);
  void PutBack();

  uint8_t in(uint8_t p, uint16_t reg) {
    return machine_.inb(static_cast<uint16_t>(C_PortAddr[p] + reg));
  }
  void out(uint8_t p, uint16_t reg, uint8_t v) {
    machine_.outb(static_cast<uint16_t>(C_PortAddr[p] + reg), v);
  }

  platform::Machine& machine_;
  platform::Heap& heap_;
};

}  // namespace door
