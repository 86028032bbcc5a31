/*
 * Answers software interrupts the way DOS, the BIOS or a multitasker would in the configured
 * environment. DosServices::Call routes by interrupt number to handlers that edit the caller's
 * registers in place, and a call that gives up time ends in YieldHost, which passes the slice to
 * the host and counts it. Classify and ServiceLog stand apart from the answers: one labels a call
 * by its input registers, the other keeps totals and a bounded history.
 */
#include "platform/pc/dos_services.h"

namespace platform::pc {

namespace {

constexpr uint8_t kFossilInt = 0x14;
constexpr uint8_t kSystemInt = 0x15;
constexpr uint8_t kDosInt = 0x21;
constexpr uint8_t kDosIdleInt = 0x28;
constexpr uint8_t kMultiplexInt = 0x2F;

constexpr uint8_t kGetVersion = 0x30;
constexpr uint8_t kSetDate = 0x2B;
constexpr uint16_t kDesqViewCheck = 0x2B01;
constexpr uint16_t kDesqViewCx = 0x4445;  // "DE"
constexpr uint16_t kDesqViewDx = 0x5351;  // "SQ"
constexpr uint16_t kWindowsCheck = 0x160A;
constexpr uint16_t kReleaseSlice = 0x1680;
constexpr uint16_t kDesqViewPause = 0x1000;
constexpr uint8_t kInvalidDate = 0xFF;
constexpr uint16_t kMsDosOem = 0xFF00;  // BH = FFh: Microsoft
constexpr uint8_t kBiosUnsupported = 0x86;

}  // namespace

// Must see the registers before the call is answered, as the answer may overwrite AX. The
// environment plays no part: AX=1680h counts as ReleaseSlice even where Multiplex leaves it
// unanswered.
Service Classify(uint8_t number, const Registers& r) {
  switch (number) {
    case kFossilInt:
      return Service::Fossil;
    case kDosInt:
      if (r.ah() == kGetVersion) return Service::DosVersion;
      if (r.ax == kDesqViewCheck) return Service::DesqViewCheck;
      break;
    case kMultiplexInt:
      if (r.ax == kWindowsCheck) return Service::WindowsCheck;
      if (r.ax == kReleaseSlice) return Service::ReleaseSlice;
      break;
    case kSystemInt:
      if (r.ax == kDesqViewPause) return Service::DesqViewPause;
      break;
    case kDosIdleInt:
      return Service::DosIdle;
    default:
      break;
  }
  return Service::Other;
}

void ServiceLog::Record(const ServiceCall& call) {
  // The enumerator's value is the index, so kServiceKinds has to grow with Service.
  ++counts_[static_cast<std::size_t>(call.service)];
  ++total_;
  if (recent_.size() == kRecentCalls) recent_.pop_front();
  recent_.push_back(call);
}

bool DosServices::Call(uint8_t number, Registers& r) {
  switch (number) {
    case kDosInt:
      Dos(r);
      return true;
    case kMultiplexInt:
      Multiplex(r);
      return true;
    case kSystemInt:
      System(r);
      return true;
    case kDosIdleInt:
      // DOS has nothing to do: a good moment to let the host run something else.
      YieldHost();
      return true;
    default:
      return false;
  }
}

void DosServices::Dos(Registers& r) {
  if (r.ah() == kGetVersion) {
    const bool os2 = environment_ == Environment::Os2;
    // The major version goes in the low byte: 6.22 gives AX=1606h, 20.30 gives AX=1E14h.
    r.set_al(os2 ? kOs2Major : kDosMajor);
    r.set_ah(os2 ? kOs2Minor : kDosMinor);
    r.bx = kMsDosOem;
    r.cx = 0;
  } else if (r.ah() == kSetDate) {
    // Outside DESQview the check falls through to the refusal, and AL=FFh tells the program that
    // DESQview is absent.
    if (environment_ == Environment::DesqView && r.ax == kDesqViewCheck && r.cx == kDesqViewCx &&
        r.dx == kDesqViewDx) {
      r.set_al(0);
      r.bx = kDesqViewVersion;
    } else {
      // A real set-date call: this PC keeps its date, every date is refused.
      r.set_al(kInvalidDate);
    }
  }
}

void DosServices::Multiplex(Registers& r) {
  const bool windows = environment_ == Environment::Windows;
  if (r.ax == kWindowsCheck && windows) {
    r.ax = 0;
    r.bx = kWindowsVersion;
    r.cx = kWindowsEnhancedMode;
  } else if (r.ax == kReleaseSlice && (windows || environment_ == Environment::Os2)) {
    // AX=1680h becomes 1600h. In the other environments AL keeps its 80h, which tells the program
    // that the call is not supported.
    r.set_al(0);
    YieldHost();
  }
  // Anything else on the multiplex interrupt: no handler claims it, the registers stay.
}

void DosServices::System(Registers& r) {
  if (r.ax == kDesqViewPause && environment_ == Environment::DesqView) {
    YieldHost();
  } else {
    r.set_ah(kBiosUnsupported);
  }
}

void DosServices::YieldHost() {
  host_.GiveUpSlice();
  ++host_yields_;
}

}  // namespace platform::pc
