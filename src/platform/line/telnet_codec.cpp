#include "platform/line/telnet_codec.h"

#include <libtelnet.h>

#include <new>
#include <stdexcept>

#include "platform/host/support_libraries.h"

namespace platform::line {

namespace {

// What we agree to when the caller asks: us = what we will do, him = what we let him do.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

const host::TelnetCalls& Library() {
  std::string why;
  const host::TelnetCalls* lib = host::TelnetLibrary(&why);
  if (lib == nullptr) throw std::runtime_error(why);
  return *lib;
}

}  // namespace

bool TelnetCodec::Available(std::string* why) {
  std::string reason;
  if (host::TelnetLibrary(&reason) != nullptr) return true;
  *why = "telnet: " + reason;
  return false;
}

TelnetCodec::TelnetCodec() : lib_(&Library()) {
  telnet_ = lib_->telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetCodec::~TelnetCodec() {
  lib_->telnet_free(telnet_);
}

void TelnetCodec::Start(std::string* wire) {
  wire_ = wire;
  lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  lib_->telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  lib_->telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  wire_ = nullptr;
}

void TelnetCodec::Encode(uint8_t byte, std::string* wire) {
  wire_ = wire;
  const char c = static_cast<char>(byte);
  lib_->telnet_send(telnet_, &c, 1);
  wire_ = nullptr;
}

void TelnetCodec::Decode(const uint8_t* bytes, std::size_t count, std::string* data,
                         std::string* wire) {
  wire_ = wire;
  data_ = data;
  lib_->telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), count);
  wire_ = nullptr;
  data_ = nullptr;
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCodec*>(self)->Handle(*event);
}

void TelnetCodec::Handle(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_SEND:
      if (wire_ != nullptr) wire_->append(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_DATA:
      TakeData(event.data.buffer, event.data.size);
      break;
    case TELNET_EV_WILL:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) peer_binary_ = true;
      break;
    case TELNET_EV_WONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) peer_binary_ = false;
      break;
    default:
      // Other commands (NOP, AYT, subnegotiations) and libtelnet's warnings carry nothing for
      // the door; refusals of options we do not know libtelnet has already sent.
      break;
  }
}

void TelnetCodec::TakeData(const char* bytes, std::size_t count) {
  if (data_ == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    // Outside binary mode a client sends a bare CR as CR NUL; the NUL is not the caller's.
    if (!(after_cr_ && c == '\0' && !peer_binary_)) data_->push_back(c);
    after_cr_ = c == '\r';
  }
}

}  // namespace platform::line
