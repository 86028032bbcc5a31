// What DOS and the multitaskers answer to the calls a DOS program makes to find its
// environment and to give up idle time, and a log of every software interrupt the PC served.
//
// References:
//  - Microsoft, MS-DOS Programmer's Reference: INT 21h AH=30h (get version: AL major, AH
//    minor), AH=2Bh (set date: AL=FFh for an invalid date), INT 28h (DOS idle).
//  - Quarterdeck, DESQview API reference: INT 21h AX=2B01h with CX='DE', DX='SQ'
//    (installation check: AL other than FFh, BX the version), INT 15h AX=1000h (give up the
//    rest of the time slice).
//  - Microsoft, Windows 3.1 Device Development Kit: INT 2Fh AX=160Ah (AX=0 under Windows, BX
//    the version, CX the mode), INT 2Fh AX=1680h (release the virtual machine's time slice:
//    AL=0 where supported; OS/2 2.x supports it in its DOS sessions too).
//  - IBM, OS/2 2.x: a DOS session reports DOS version 20.x.
//  - IBM, Personal Computer AT Technical Reference: INT 15h answers AH=86h to a function the
//    BIOS does not have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/host_control.h"
#include "platform/machine.h"

namespace platform::pc {

enum class Environment { Dos, Os2, Windows, DesqView };

// The calls a test may want to count.
enum class Service {
  DosVersion,     // INT 21h AH=30h
  DesqViewCheck,  // INT 21h AX=2B01h
  WindowsCheck,   // INT 2Fh AX=160Ah
  ReleaseSlice,   // INT 2Fh AX=1680h
  DesqViewPause,  // INT 15h AX=1000h
  DosIdle,        // INT 28h
  Fossil,         // INT 14h, any function
  Other,
};
inline constexpr std::size_t kServiceKinds = 8;

Service Classify(uint8_t number, const Registers& regs);

struct RegisterValues {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  bool operator==(const RegisterValues&) const = default;
};

struct ServiceCall {
  uint64_t at_us = 0;
  uint8_t number = 0;
  Service service = Service::Other;
  RegisterValues in;   // as the caller set them
  RegisterValues out;  // as the service left them
  bool operator==(const ServiceCall&) const = default;
};

// Counts of every call since the start, and the most recent calls themselves.
class ServiceLog {
 public:
  // A door releases a slice after every output, so the log keeps only the latest calls.
  static constexpr std::size_t kRecentCalls = 1024;

  void Record(const ServiceCall& call);
  uint64_t count(Service service) const { return counts_[static_cast<std::size_t>(service)]; }
  uint64_t total() const { return total_; }
  const std::deque<ServiceCall>& recent() const { return recent_; }

 private:
  std::array<uint64_t, kServiceKinds> counts_{};
  uint64_t total_ = 0;
  std::deque<ServiceCall> recent_;
};

class DosServices {
 public:
  static constexpr uint8_t kDosMajor = 6, kDosMinor = 22;
  static constexpr uint8_t kOs2Major = 20, kOs2Minor = 30;
  static constexpr uint16_t kDesqViewVersion = 0x023C;  // 2.60
  static constexpr uint16_t kWindowsVersion = 0x030A;   // 3.10
  static constexpr uint16_t kWindowsEnhancedMode = 3;

  // A released slice is given on to host.
  DosServices(Environment environment, HostControl& host)
      : environment_(environment), host_(host) {}

  // Answers INT number in place; returns false for an interrupt that is not one of these
  // services (the registers are then untouched).
  bool Call(uint8_t number, Registers& regs);

  Environment environment() const { return environment_; }
  // Calls that gave the host CPU away: slices released to a multitasker, DOS idle.
  uint64_t host_yields() const { return host_yields_; }

 private:
  void Dos(Registers& regs);
  void Multiplex(Registers& regs);
  void System(Registers& regs);
  void YieldHost();

  Environment environment_;
  HostControl& host_;
  uint64_t host_yields_ = 0;
};

}  // namespace platform::pc
