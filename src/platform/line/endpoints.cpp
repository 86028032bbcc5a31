#include "platform/line/endpoints.h"

#include "platform/line/capture_line.h"
#include "platform/line/dcd_after_line.h"
#include "platform/line/endpoint_address.h"
#include "platform/line/fd_line.h"
#include "platform/line/lazy_line.h"
#include "platform/line/line_report.h"
#include "platform/line/paced_line.h"
#include "platform/line/stdio_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/telnet_codec.h"
#include "platform/line/tty_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/line/host_wait.h"
#include "platform/line/listen_line.h"
#include "platform/line/stream_line.h"

namespace platform::line {

namespace {

// A descriptor held between the check at start and the open, closed if the open never comes.
struct HeldFd {
  int fd = -1;
  explicit HeldFd(int f) : fd(f) {}
  ~HeldFd() {
    if (fd >= 0) ::close(fd);
  }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  int Release() { return std::exchange(fd, -1); }
};

// Pacing sits under dcd-after, so bytes past the drop are not held back for nothing.
std::unique_ptr<Endpoint> WithModifiers(std::unique_ptr<Endpoint> line,
                                        const EndpointAddress& address, const HostControl& host) {
  if (address.pace) line = std::make_unique<PacedLine>(std::move(line), host);
  if (address.dcd_after) line = std::make_unique<DcdAfterLine>(std::move(line), *address.dcd_after);
  return line;
}

OpenResult Failed(const std::string& error, Connection failure = Connection::Failed) {
  return OpenResult{nullptr, error, failure};
}

// The opener of a line opened at the check at start, which was all there was to do; nullopt
// when it could not be opened.
std::optional<Opener> Ready(std::unique_ptr<Endpoint> line, const EndpointAddress& address,
                            const HostControl& host) {
  if (!line) return std::nullopt;
  auto held =
      std::make_shared<std::unique_ptr<Endpoint>>(WithModifiers(std::move(line), address, host));
  return [held]() { return OpenResult{std::move(*held)}; };
}

// The opener of a line made only when the session opens its port: open(&why) gives it, or
// nullptr and why not, which is a line that cannot be connected.
template <typename Open>
Opener Later(const EndpointAddress& address, const HostControl& host, Open open) {
  return [address, &host, open]() {
    std::string why;
    std::unique_ptr<Endpoint> line = open(&why);
    if (!line) return Failed(why);
    return OpenResult{WithModifiers(std::move(line), address, host)};
  };
}

// A terminal is set up at once: until the door's raw mode is on, what the caller types meets
// the line discipline the BBS left (echoed back to the caller, Ctrl-C a signal).
std::optional<Opener> OpenTerminal(const EndpointAddress& address, const HostControl& host,
                                   std::string* error) {
  return Ready(address.kind == EndpointKind::Tty
                   ? TtyLine::Open(address.path, address.telnet, host, error)
                   : OpenFdLine(address, host, error),
               address, host);
}

// The check at start for each kind, and what is left for the open. nullopt: the endpoint cannot
// be opened (*error says why).
std::optional<Opener> Prepare(const EndpointAddress& address, const OpenSettings& settings,
                              const LineReport& report, std::string* error) {
  const HostControl& host = *settings.host;  // outlives the line, as OpenSettings asks
  if (address.telnet && !TelnetCodec::Available(error)) return std::nullopt;
  switch (address.kind) {
    case EndpointKind::None:
      break;
    case EndpointKind::Capture:
      return Ready(CaptureLine::Open(address.path, host, error), address, host);
    case EndpointKind::Tcp:
      // A connect is a call: made only when the session opens the port.
      return Later(address, host, [address, timeout = settings.connect_timeout, &host](auto* why) {
        return OpenTcpLine(address, timeout, host, why);
      });
    case EndpointKind::Listen: {
      // Bound at once, so a port already taken shows before the door starts; callers that
      // connect meanwhile wait in the kernel's queue until the session opens the port.
      auto listener = std::make_shared<HeldFd>(ListenOn(address.host, address.port, error));
      if (listener->fd < 0) return std::nullopt;
      const uint16_t port = LocalPort(listener->fd);
      if (settings.on_listening) settings.on_listening(port);
      return [address, settings, report, listener, port, &host]() {
        report(WaitText(address.host, port, settings.listen_timeout));
        std::string why;
        const int fd =
            AcceptCaller(listener->fd, address.host, settings.listen_timeout, host, &why);
        ::close(listener->Release());
        if (fd < 0) return Failed(why, Connection::NoCaller);
        return OpenResult{WithModifiers(
            std::make_unique<StreamLine>(StreamFds{fd, fd, true}, address.telnet, host), address,
            host)};
      };
    }
    case EndpointKind::Fd:
      if (::fcntl(address.fd, F_GETFL) < 0) {
        *error = "fd " + std::to_string(address.fd) + ": " + ErrnoText(errno);
        return std::nullopt;
      }
      if (::isatty(address.fd)) return OpenTerminal(address, host, error);
      return Later(address, host,
                   [address, &host](auto* why) { return OpenFdLine(address, host, why); });
    case EndpointKind::Stdio:
      if (!CheckStdio(error)) return std::nullopt;
      return Later(address, host,
                   [address, &host](auto* why) { return OpenStdioLine(address, host, why); });
    case EndpointKind::Tty:
      return OpenTerminal(address, host, error);
  }
  return std::nullopt;
}

}  // namespace

bool ValidateEndpoint(const std::string& address, std::string* error) {
  return ParseEndpointAddress(address, error).has_value();
}

bool PrepareEndpoint(const std::string& text, int com_number, const OpenSettings& settings,
                     std::unique_ptr<LazyLine>* line) {
  const LineReport report(*settings.diagnostics, com_number);
  std::string error;
  const std::optional<EndpointAddress> address = ParseEndpointAddress(text, &error);
  line->reset();
  if (!address) {
    report(error);
    return false;
  }
  if (address->kind == EndpointKind::None) return true;
  std::optional<Opener> opener = Prepare(*address, settings, report, &error);
  if (!opener) {
    report(error);
    return false;
  }
  *line = std::make_unique<LazyLine>(std::move(*opener), report, *settings.host);
  return true;
}

}  // namespace platform::line
