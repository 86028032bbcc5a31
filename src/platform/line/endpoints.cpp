#include "platform/line/endpoints.h"

#include "platform/line/capture_line.h"
#include "platform/line/dcd_after_line.h"
#include "platform/line/dead_line.h"
#include "platform/line/endpoint_spec.h"
#include "platform/line/fd_line.h"
#include "platform/line/line_report.h"
#include "platform/line/paced_line.h"
#include "platform/line/stdio_line.h"
#include "platform/line/tcp_line.h"
#include "platform/line/tty_line.h"

namespace platform::line {

namespace {

std::unique_ptr<Endpoint> OpenKind(const EndpointSpec& spec, const OpenSettings& settings,
                                   const LineReport& report, std::string* error) {
  switch (spec.kind) {
    case EndpointKind::None:
      break;
    case EndpointKind::Capture:
      return CaptureLine::Open(spec.path, report, error);
    case EndpointKind::Tcp:
      return OpenTcpLine(spec, settings.connect_timeout, error);
    case EndpointKind::Listen:
      return OpenListenLine(spec, settings.listen_timeout, settings.on_listening, error);
    case EndpointKind::Fd:
      return OpenFdLine(spec, error);
    case EndpointKind::Stdio:
      return OpenStdioLine(spec, error);
    case EndpointKind::Tty:
      return TtyLine::Open(spec.path, spec.telnet, error);
  }
  return nullptr;
}

}  // namespace

bool ValidateEndpointSpec(const std::string& spec, std::string* error) {
  return ParseEndpointSpec(spec, error).has_value();
}

std::unique_ptr<Endpoint> OpenEndpoint(const std::string& spec, int com_number) {
  return OpenEndpoint(spec, com_number, OpenSettings{});
}

std::unique_ptr<Endpoint> OpenEndpoint(const std::string& text, int com_number,
                                       const OpenSettings& settings) {
  const LineReport report(*settings.diagnostics, com_number);
  std::string error;
  const std::optional<EndpointSpec> spec = ParseEndpointSpec(text, &error);
  if (!spec) {
    report(error);
    return std::make_unique<DeadLine>();
  }
  if (spec->kind == EndpointKind::None) return nullptr;
  std::unique_ptr<Endpoint> line = OpenKind(*spec, settings, report, &error);
  if (!line) {
    report(error);
    return std::make_unique<DeadLine>();
  }
  // Pacing sits under dcd-after, so bytes past the drop are not held back for nothing.
  if (spec->pace) line = std::make_unique<PacedLine>(std::move(line));
  if (spec->dcd_after) line = std::make_unique<DcdAfterLine>(std::move(line), *spec->dcd_after);
  return line;
}

}  // namespace platform::line
