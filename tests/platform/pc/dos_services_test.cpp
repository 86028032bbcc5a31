// What DOS and the multitaskers answer, per environment, and the log of the calls made.
#include "platform/pc/dos_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "door/multitask.h"
#include "platform/pc/pc.h"
#include "support/emulated_pc.h"

namespace platform::pc {
namespace {

// Runs one interrupt on a fresh register set and returns the registers as the service left them,
// so nothing carries over between calls. AX holds the function in AH and any subfunction in AL; BX
// can't be set from here.
Registers Call(Pc& pc, uint8_t number, uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Registers r;
  r.ax = ax;
  r.cx = cx;
  r.dx = dx;
  pc.intr(number, r);
  return r;
}

TEST(DosServices, AnswerAsTheEnvironmentDoes) {
  struct Case {
    // Each row gives the answers of one environment. A service that is absent shows in its reply:
    // AL=FFh for the DESQview check, AX left as it was for the two 2Fh calls, AH=86h for 15h.
    // Version 1606h reads as 6.22 (AL=6, AH=16h=22), and 1E14h as 20.30.
    Environment environment;
    uint16_t version_ax;   // 21h AH=30h: AH minor, AL major
    uint8_t desqview_al;   // 21h AX=2B01h
    uint16_t windows_ax;   // 2Fh AX=160Ah
    uint16_t slice_ax;     // 2Fh AX=1680h
    uint16_t pause_ax;     // 15h AX=1000h
    uint64_t host_yields;  // of the three idle calls: 1680h, 1000h, 28h
  };
  const Case cases[] = {
      {Environment::Dos, 0x1606, 0xFF, 0x160A, 0x1680, 0x8600, 1},
      {Environment::Os2, 0x1E14, 0xFF, 0x160A, 0x1600, 0x8600, 2},
      {Environment::Windows, 0x1606, 0xFF, 0x0000, 0x1600, 0x8600, 2},
      {Environment::DesqView, 0x1606, 0x00, 0x160A, 0x1680, 0x1000, 2},
  };
  for (const Case& c : cases) {
    PcConfig config;
    config.environment = c.environment;
    // A new machine for each row starts the yield count at zero. The count covers the whole
    // sequence of calls below, so another idle call added before the last check would change it.
    Pc pc(config);
    const int env = static_cast<int>(c.environment);
    EXPECT_EQ(Call(pc, 0x21, 0x3000).ax, c.version_ax) << env;
    // CX and DX spell "DESQ" in ASCII (44h 45h, 53h 51h), the signature that tells this check from
    // a real set-date call.
    EXPECT_EQ(Call(pc, 0x21, 0x2B01, 0x4445, 0x5351).al(), c.desqview_al) << env;
    EXPECT_EQ(Call(pc, 0x2F, 0x160A).ax, c.windows_ax) << env;
    EXPECT_EQ(Call(pc, 0x2F, 0x1680).ax, c.slice_ax) << env;
    EXPECT_EQ(Call(pc, 0x15, 0x1000).ax, c.pause_ax) << env;
    Call(pc, 0x28, 0);
    // INT 28h yields in every row. Plain DOS has only that one; OS/2 and Windows add 1680h and
    // DESQview adds 1000h, which makes two.
    EXPECT_EQ(pc.dos().host_yields(), c.host_yields) << env;
  }
}

TEST(DosServices, DesqViewAnswersOnlyItsOwnSignature) {
  PcConfig config;
  config.environment = Environment::DesqView;
  Pc pc(config);
  const Registers r = Call(pc, 0x21, 0x2B01, 0x4445, 0x5351);
  EXPECT_EQ(r.bx, DosServices::kDesqViewVersion);
  EXPECT_EQ(Call(pc, 0x21, 0x2B01, 1994, 0x0101).al(), 0xFF);  // an ordinary set-date call
}

// A host that counts the time slices given to it.
class CountingHost final : public HostControl {
 public:
  std::optional<int> StopRequested() const override { return std::nullopt; }
  // Counted apart from `host_yields()`, so a test can tell that a released slice really reached
  // the host and not just the emulator's own counter.
  void GiveUpSlice() override { ++slices; }
  int slices = 0;
};

TEST(DosServices, TheDoorsDetectionFindsEachEnvironmentAndReleasesItsWay) {
  struct Case {
    Environment environment;
    uint8_t ops;
    // Detection stops at the first environment that answers: OS/2 is known from the version alone,
    // DESQview after the second call, and Windows and plain DOS only after all three.
    std::vector<Service> detection;
    Service slice;
  };
  const Case cases[] = {
      {Environment::Dos,
       door::MDOS,
       {Service::DosVersion, Service::DesqViewCheck, Service::WindowsCheck},
       Service::DosIdle},
      {Environment::Os2, door::OS2, {Service::DosVersion}, Service::ReleaseSlice},
      {Environment::Windows,
       door::WIN,
       {Service::DosVersion, Service::DesqViewCheck, Service::WindowsCheck},
       Service::ReleaseSlice},
      {Environment::DesqView,
       door::DV,
       {Service::DosVersion, Service::DesqViewCheck},
       Service::DesqViewPause},
  };
  for (const Case& c : cases) {
    // Declared ahead of `pc`, whose configuration points to it, so it is destroyed after the
    // machine.
    CountingHost host;
    PcConfig config;
    config.environment = c.environment;
    config.host = &host;
    Pc pc(config);
    door::Multitask multitask(pc);
    // `checkos` has to run before `giveslice`, since the environment it finds decides which
    // service releases the slice.
    multitask.checkos();
    EXPECT_EQ(multitask.Ops, c.ops);
    multitask.giveslice();
    std::vector<Service> made;
    for (const ServiceCall& call : pc.service_log().recent())
      made.push_back(call.service);
    std::vector<Service> expected = c.detection;
    expected.push_back(c.slice);
    // The log is compared whole, so one extra or reordered call by the door fails here.
    EXPECT_EQ(made, expected) << int{c.ops};
    EXPECT_EQ(pc.service_log().count(c.slice), 1u) << int{c.ops};
    // A count of one also shows that detection itself gave no time away.
    EXPECT_EQ(pc.dos().host_yields(), 1u) << int{c.ops};
    EXPECT_EQ(host.slices, 1) << "the released slice goes to the host, " << int{c.ops};
  }
}

TEST(ServiceLog, RecordsRegistersInAndOutAndTheTime) {
  PcConfig config;
  config.environment = Environment::Windows;
  Pc pc(config);
  // Moves the clock off zero so that the time stamp means something: 5 ms is logged as 5000, in
  // microseconds.
  pc.RunFor(5 * kNanosPerMilli);
  Call(pc, 0x2F, 0x160A, 0x1111, 0x2222);
  ASSERT_EQ(pc.service_log().recent().size(), 1u);
  // The register lists run AX, BX, CX, DX. On return AX=0 marks success, BX=030Ah is version 3.10
  // and DX is left as the caller set it.
  const ServiceCall expected{
      5000, 0x2F, Service::WindowsCheck, {0x160A, 0, 0x1111, 0x2222}, {0, 0x030A, 3, 0x2222}};
  EXPECT_EQ(pc.service_log().recent().front(), expected);
}

TEST(ServiceLog, CountsEveryCallButKeepsOnlyTheLatest) {
  Pc pc{PcConfig{}};
  // Ten more than the log keeps, so the oldest entries must drop out while the per-service counts
  // and the total go on rising.
  const std::size_t calls = ServiceLog::kRecentCalls + 10;
  for (std::size_t i = 0; i < calls; ++i)
    Call(pc, 0x28, static_cast<uint16_t>(i));
  Call(pc, 0x14, 0x0300);
  Call(pc, 0x60, 0x1234);
  const ServiceLog& log = pc.service_log();
  EXPECT_EQ(log.count(Service::DosIdle), calls);
  EXPECT_EQ(log.count(Service::Fossil), 1u);
  EXPECT_EQ(log.count(Service::Other), 1u);
  EXPECT_EQ(log.total(), calls + 2);
  EXPECT_EQ(log.recent().size(), ServiceLog::kRecentCalls);
  // The newest call stands at the back, here the INT 60h made last.
  EXPECT_EQ(log.recent().back().in.ax, 0x1234);
}

TEST(DosServices, AnUnknownInterruptChangesNoRegister) {
  Pc pc{PcConfig{}};
  const Registers r = Call(pc, 0x60, 0xABCD, 0x1234, 0x5678);
  EXPECT_EQ(r.ax, 0xABCD);
  EXPECT_EQ(r.cx, 0x1234);
  EXPECT_EQ(r.dx, 0x5678);
}

}  // namespace
}  // namespace platform::pc

namespace platform::pc {
namespace {

TEST(DosServices, AReleasedSliceLetsTheDevicesRunOn) {
  // A character on the wire at 300 bit/s takes about 33 ms; giving the slice away lets it
  // leave, while a call that releases nothing takes no time.
  for (uint8_t number : {uint8_t{0x28}, uint8_t{0x21}}) {
    Pc pc(PcConfig{});
    // Divisor 384 gives 115200 / 384 = 300 bit/s; ten bits then take 33.3 ms.
    testing_support::Program(pc, testing_support::kCom1, 384);
    pc.outb(testing_support::kCom1, 'A');
    const uint64_t before = pc.now_ns();
    Registers r;
    r.ax = number == 0x21 ? 0x3000 : 0;
    pc.intr(number, r);
    // Read right after the interrupt with no `RunFor` between, so only time spent inside the call
    // can have emptied the transmitter.
    const bool sent = (pc.inb(testing_support::kCom1 + testing_support::kLsr) & 0x40) != 0;  // TEMT
    EXPECT_EQ(sent, number == 0x28) << std::hex << int{number};
    if (number == 0x21) {
      EXPECT_LT(pc.now_ns() - before, 1'000'000u);
    }
  }
}

}  // namespace
}  // namespace platform::pc
