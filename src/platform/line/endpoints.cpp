#include "platform/line/endpoints.h"

#include "platform/line/capture_line.h"
#include "platform/line/dcd_after_line.h"
#include "platform/line/dead_line.h"
#include "platform/line/endpoint_address.h"
#include "platform/line/fd_line.h"
#include "platform/line/lazy_line.h"
#include "platform/line/line_report.h"
#include "platform/line/paced_line.h"
#include "platform/line/stdio_line.h"
#include "platform/line/tcp_line.h"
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
  if (!line) return line;
  if (address.pace) line = std::make_unique<PacedLine>(std::move(line), host);
  if (address.dcd_after) line = std::make_unique<DcdAfterLine>(std::move(line), *address.dcd_after);
  return line;
}

// The opener of a line whose check at start was all there is to do.
Opener Ready(std::unique_ptr<Endpoint> line) {
  auto held = std::make_shared<std::unique_ptr<Endpoint>>(std::move(line));
  return [held]() { return OpenResult{std::move(*held)}; };
}

OpenResult Failed(const std::string& error, bool fatal) {
  return OpenResult{nullptr, error, fatal};
}

// A terminal is set up at once: until the door's raw mode is on, what the caller types meets
// the line discipline the BBS left (echoed back to the caller, Ctrl-C a signal).
std::optional<Opener> OpenTerminal(const EndpointAddress& address, const HostControl& host,
                                   std::string* error) {
  std::unique_ptr<Endpoint> line = address.kind == EndpointKind::Tty
                                       ? TtyLine::Open(address.path, address.telnet, host, error)
                                       : OpenFdLine(address, host, error);
  if (!line) return std::nullopt;
  return Ready(WithModifiers(std::move(line), address, host));
}

// The check at start for each kind, and what is left for the open. nullopt: the endpoint cannot
// be opened (*error says why).
std::optional<Opener> Prepare(const EndpointAddress& address, const OpenSettings& settings,
                              const LineReport& report, std::string* error) {
  const HostControl& host = *settings.host;  // outlives the line, as OpenSettings asks
  switch (address.kind) {
    case EndpointKind::None:
      break;
    case EndpointKind::Capture: {
      std::unique_ptr<Endpoint> line = CaptureLine::Open(address.path, host, error);
      if (!line) return std::nullopt;
      return Ready(WithModifiers(std::move(line), address, host));
    }
    case EndpointKind::Tcp:
      // A connect is a call: made only when the session opens the port.
      return [address, settings, &host]() {
        std::string why;
        std::unique_ptr<Endpoint> line = OpenTcpLine(address, settings.connect_timeout, host, &why);
        if (!line) return Failed(why, true);
        return OpenResult{WithModifiers(std::move(line), address, host)};
      };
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
        if (fd < 0) return Failed(why, false);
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
      return [address, &host]() {
        std::string why;
        std::unique_ptr<Endpoint> line = OpenFdLine(address, host, &why);
        if (!line) return Failed(why, true);
        return OpenResult{WithModifiers(std::move(line), address, host)};
      };
    case EndpointKind::Stdio: {
      if (!CheckStdio(error)) return std::nullopt;
      return [address, &host]() {
        std::string why;
        std::unique_ptr<Endpoint> line = OpenStdioLine(address, host, &why);
        if (!line) return Failed(why, true);
        return OpenResult{WithModifiers(std::move(line), address, host)};
      };
    }
    case EndpointKind::Tty:
      return OpenTerminal(address, host, error);
  }
  return std::nullopt;
}

std::unique_ptr<Endpoint> OpenKind(const EndpointAddress& address, const OpenSettings& settings,
                                   std::string* error) {
  switch (address.kind) {
    case EndpointKind::None:
      break;
    case EndpointKind::Capture:
      return CaptureLine::Open(address.path, *settings.host, error);
    case EndpointKind::Tcp:
      return OpenTcpLine(address, settings.connect_timeout, *settings.host, error);
    case EndpointKind::Listen:
      return OpenListenLine(address, settings.listen_timeout, settings.on_listening, *settings.host,
                            error);
    case EndpointKind::Fd:
      return OpenFdLine(address, *settings.host, error);
    case EndpointKind::Stdio:
      return OpenStdioLine(address, *settings.host, error);
    case EndpointKind::Tty:
      return TtyLine::Open(address.path, address.telnet, *settings.host, error);
  }
  return nullptr;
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

std::unique_ptr<Endpoint> OpenEndpoint(const std::string& address, int com_number) {
  return OpenEndpoint(address, com_number, OpenSettings{});
}

std::unique_ptr<Endpoint> OpenEndpoint(const std::string& text, int com_number,
                                       const OpenSettings& settings) {
  const LineReport report(*settings.diagnostics, com_number);
  std::string error;
  const std::optional<EndpointAddress> address = ParseEndpointAddress(text, &error);
  if (!address) {
    report(error);
    return std::make_unique<DeadLine>(*settings.host);
  }
  if (address->kind == EndpointKind::None) return nullptr;
  std::unique_ptr<Endpoint> line = OpenKind(*address, settings, &error);
  if (!line) {
    report(error);
    return std::make_unique<DeadLine>(*settings.host);
  }
  // Pacing sits under dcd-after, so bytes past the drop are not held back for nothing.
  if (address->pace) line = std::make_unique<PacedLine>(std::move(line), *settings.host);
  if (address->dcd_after)
    line = std::make_unique<DcdAfterLine>(std::move(line), *address->dcd_after);
  return line;
}

}  // namespace platform::line
