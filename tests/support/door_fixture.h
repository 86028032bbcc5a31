// Every door unit built over test doubles of the host: the console model, a settable time of day, a
// keyboard that types a fixed text, files in memory and the emulated PC.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "main/door_units.h"
#include "platform/host/budget_heap.h"
#include "platform/host/text_console.h"
#include "platform/host_notes.h"
#include "platform/pc/pc.h"
#include "platform/system_time.h"
#include "support/memory_files.h"

namespace testing_support {

class FakeSystemTime : public platform::SystemTime {
 public:
  platform::TimeOfDay GetTime() override { return now; }
  platform::TimeOfDay now{12, 0, 0, 0};
};

// A keyboard that types one fixed text, then reports the end of input.
class TypedKeyboard : public platform::host::Keyboard {
 public:
  explicit TypedKeyboard(std::string text = "") : text_(std::move(text)) {}
  void Type(std::string text) {
    text_ = std::move(text);
    pos_ = 0;
  }
  int ReadKey() override {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// Host notes a test sets: the state of each COM port's line (every one Unknown at first) and
// the host directory that stands for every DOS directory.
class FakeNotes final : public platform::HostNotes {
 public:
  platform::LineState Line(int com) const override {
    return com >= 1 && com <= 4 ? lines[static_cast<std::size_t>(com - 1)]
                                : platform::LineState::Unknown;
  }
  std::string Wiring(int com) const override { return "--com" + std::to_string(com) + "=wired"; }
  std::string HostDirectory(std::string_view dos_dir) const override {
    return "/host/" + std::string(dos_dir);
  }

  std::array<platform::LineState, 4> lines{};
};

// The host side the door units stand on, built before them.
struct FixturePlatform {
  FixturePlatform(const platform::pc::PcConfig& config, std::size_t heap_bytes)
      : heap(heap_bytes), pc(config) {
    console.SetKeyboard(&keyboard);
  }

  MemoryFiles files;
  FakeSystemTime clock;
  platform::host::BudgetHeap heap;
  platform::host::TextConsole console;
  TypedKeyboard keyboard;
  platform::pc::Pc pc;
  platform::CommandLine cmd;
  FakeNotes notes;
};

struct DoorFixture : FixturePlatform, app::DoorUnits {
  explicit DoorFixture(const platform::pc::PcConfig& config = {}, std::size_t heap_bytes = 393216)
      : FixturePlatform(config, heap_bytes),
        DoorUnits(console, files, heap, pc, clock, cmd, notes) {}

  door::Session& s = session;
};

}  // namespace testing_support
