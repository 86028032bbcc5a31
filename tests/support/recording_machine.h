// A Machine for driver tests that records every port access, interrupt-flag change, vector
// change and software interrupt, answers port reads from scripts the test sets up and software
// interrupts (the DOS, multitasker and FOSSIL services) as the test's `answer` says. Time moves
// only in relax().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "platform/machine.h"

namespace testing_support {

struct Access {
  enum Kind { In, Out, Cli, Sti, SetVect } kind;
  uint16_t port = 0;  // the vector number for SetVect
  uint8_t value = 0;
  bool operator==(const Access&) const = default;
};

inline Access In(uint16_t port, uint8_t value) {
  return {Access::In, port, value};
}
inline Access Out(uint16_t port, uint8_t value) {
  return {Access::Out, port, value};
}
inline Access Cli() {
  return {Access::Cli, 0, 0};
}
inline Access Sti() {
  return {Access::Sti, 0, 0};
}
inline Access SetVect(uint8_t number) {
  return {Access::SetVect, number, 0};
}

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  const char* names[] = {"In", "Out", "Cli", "Sti", "SetVect"};
  os << names[a.kind];
  if (a.kind == Access::In || a.kind == Access::Out) {
    os << "(" << std::hex << std::uppercase << a.port << "h," << unsigned{a.value} << "h)"
       << std::dec;
  } else if (a.kind == Access::SetVect) {
    os << "(" << std::hex << std::uppercase << a.port << "h)" << std::dec;
  }
  return os;
}

// Stands in for whatever a vector pointed at before the driver came.
class DummyHandler : public platform::InterruptHandler {
 public:
  void Interrupt() override { ++calls; }
  int calls = 0;
};

class RecordingMachine : public platform::Machine {
 public:
  // A read of port answers the next scripted value, else the port's standing value, else 0.
  void Script(uint16_t port, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values)
      scripts_[port].push_back(v);
  }
  void Stand(uint16_t port, uint8_t value) { standing_[port] = value; }
  // A read of port answers the last value written there (IER, LCR, MCR, the masks), unless a
  // script says otherwise.
  void Echo(uint16_t port) { echo_.insert(port); }
  // Ports whose accesses are not logged (a wait's polls would swamp the log).
  void Quiet(uint16_t port) { quiet_.insert(port); }

  uint8_t inb(uint16_t port) override {
    uint8_t v = 0;
    auto s = scripts_.find(port);
    if (s != scripts_.end() && !s->second.empty()) {
      v = s->second.front();
      s->second.pop_front();
    } else if (echo_.contains(port) && written.contains(port)) {
      v = written[port];
    } else if (auto it = standing_.find(port); it != standing_.end()) {
      v = it->second;
    }
    if (!quiet_.contains(port)) log.push_back(In(port, v));
    return v;
  }
  void outb(uint16_t port, uint8_t value) override {
    if (!quiet_.contains(port)) log.push_back(Out(port, value));
    written[port] = value;
    if (on_out) on_out(port, value);
  }
  void cli() override {
    if_ = false;
    log.push_back(Cli());
  }
  void sti() override {
    if_ = true;
    log.push_back(Sti());
  }
  bool interrupts_enabled() const override { return if_; }
  platform::Vector getvect(uint8_t number) override { return vectors[number]; }
  void setvect(uint8_t number, platform::Vector handler) override {
    vectors[number] = handler;
    log.push_back(SetVect(number));
  }
  void intr(uint8_t number, platform::Registers& regs) override {
    calls.push_back({number, regs});
    if (answer) answer(number, regs);
  }
  void relax() override {
    ++relaxes;
    now_us += relax_us;
    if (on_relax) on_relax();
  }
  uint64_t micros() override { return now_us; }

  std::vector<Access> TakeLog() {
    std::vector<Access> taken;
    taken.swap(log);
    return taken;
  }

  struct Call {
    uint8_t number;
    platform::Registers regs;
  };

  std::vector<Access> log;
  std::map<uint16_t, uint8_t> written;  // the last value written to each port
  std::vector<platform::Vector> vectors = std::vector<platform::Vector>(256, nullptr);
  std::vector<Call> calls;
  std::function<void(uint8_t, platform::Registers&)> answer;
  std::function<void(uint16_t, uint8_t)> on_out;
  std::function<void()> on_relax;
  uint64_t now_us = 0;
  uint64_t relax_us = 100;
  uint64_t relaxes = 0;

 private:
  bool if_ = true;
  std::map<uint16_t, std::deque<uint8_t>> scripts_;
  std::map<uint16_t, uint8_t> standing_;
  std::set<uint16_t> quiet_;
  std::set<uint16_t> echo_;
};

}  // namespace testing_support
