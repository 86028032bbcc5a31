#include "platform/line/endpoints.h"

#include "platform/line/capture_line.h"
#include "platform/line/dcd_after_line.h"
#include "platform/line/dead_line.h"
#include "platform/line/endpoint_address.h"
#include "platform/line/fd_line.h"
#include "platform/line/line_report.h"
#include "platform/line/paced_line.h"
#include "platform/line/stdio_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"

namespace platform::line {

namespace {

std::unique_ptr<Endpoint> OpenKind(const EndpointAddress& address, const OpenSettings& settings,
                                   const LineReport& report, std::string* error) {
  switch (address.kind) {
    case EndpointKind::None:
      break;
    case EndpointKind::Capture:
      return CaptureLine::Open(address.path, report, *settings.host, error);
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
  std::unique_ptr<Endpoint> line = OpenKind(*address, settings, report, &error);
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
