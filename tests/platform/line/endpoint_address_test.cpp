/*
 * Checks how the text of an endpoint address is turned into its fields, and which message a
 * malformed one gives. Two tables drive most of it: good addresses are parsed and flattened by
 * Describe into one string to compare, while bad ones must be refused by both ParseEndpointAddress
 * and ValidateEndpoint with the same words. The last test goes one step further, to
 * PrepareEndpoint, where the same parser message reaches the diagnostics with the port's prefix.
 * No row here opens a file, socket or descriptor.
 */
#include "platform/line/endpoint_address.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/line/endpoints.h"
#include "support/endpoint_lines.h"
#include "support/recorded_lines.h"

namespace platform::line {
namespace {

// The whole parsed address as one text, so a table row compares every field at once.
std::string Describe(const EndpointAddress& s) {
  // Indexed by the numeric value of kind, so the words must stay in the enum's order, and a new
  // kind needs its word at the matching place.
  static const char* const kKinds[] = {"none", "capture", "tcp", "listen", "fd", "stdio", "tty"};
  std::ostringstream out;
  // An unset dcd-after prints as "-", which keeps it apart from a real limit of 0: "capture:x"
  // gives "-" and "capture:x,dcd-after=0" gives "0".
  out << kKinds[static_cast<int>(s.kind)] << " path=" << s.path << " host=" << s.host
      << " port=" << s.port << " fd=" << s.fd << " telnet=" << s.telnet
      << " dcd-after=" << (s.dcd_after ? std::to_string(*s.dcd_after) : "-") << " pace=" << s.pace;
  return out.str();
}

struct GoodAddress {
  const char* text;
  const char* parsed;
};

TEST(EndpointAddress, ReadsEveryKindAndModifier) {
  // Fields a kind does not use keep their defaults (port 0, fd -1, empty strings), and each row
  // spells them out so a stray write shows up. Brackets belong to the address syntax and not to
  // the host: "[::1]:2323" gives host "::1". The large numbers are the highest accepted: port
  // 65535, descriptor 2147483647 and byte count 2^64-1.
  const GoodAddress cases[] = {
      {"none", "none path= host= port=0 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"capture:/tmp/out.cap",
       "capture path=/tmp/out.cap host= port=0 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"capture:relative name",
       "capture path=relative name host= port=0 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"tcp:127.0.0.1:23", "tcp path= host=127.0.0.1 port=23 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"tcp:bbs.example:65535,telnet",
       "tcp path= host=bbs.example port=65535 fd=-1 telnet=1 dcd-after=- pace=0"},
      {"tcp:[::1]:2323", "tcp path= host=::1 port=2323 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"listen:2323", "listen path= host= port=2323 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"listen:127.0.0.1:1,telnet,pace",
       "listen path= host=127.0.0.1 port=1 fd=-1 telnet=1 dcd-after=- pace=1"},
      {"listen:[::]:23", "listen path= host=:: port=23 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"fd:0", "fd path= host= port=0 fd=0 telnet=0 dcd-after=- pace=0"},
      {"fd:2147483647,telnet", "fd path= host= port=0 fd=2147483647 telnet=1 dcd-after=- pace=0"},
      {"stdio", "stdio path= host= port=0 fd=-1 telnet=0 dcd-after=- pace=0"},
      {"stdio,telnet,dcd-after=100",
       "stdio path= host= port=0 fd=-1 telnet=1 dcd-after=100 pace=0"},
      {"tty:/dev/ttyS0,pace", "tty path=/dev/ttyS0 host= port=0 fd=-1 telnet=0 dcd-after=- pace=1"},
      {"capture:x,dcd-after=0", "capture path=x host= port=0 fd=-1 telnet=0 dcd-after=0 pace=0"},
      {"capture:x,pace,dcd-after=18446744073709551615",
       "capture path=x host= port=0 fd=-1 telnet=0 dcd-after=18446744073709551615 pace=1"},
  };
  for (const GoodAddress& c : cases) {
    std::string error;
    const std::optional<EndpointAddress> address = ParseEndpointAddress(c.text, &error);
    // Must be an ASSERT, since the next line dereferences the optional; a failing row therefore
    // ends the test and the rows after it are not run.
    ASSERT_TRUE(address) << c.text << ": " << error;
    EXPECT_EQ(Describe(*address), c.parsed) << c.text;
    EXPECT_TRUE(ValidateEndpoint(c.text, &error)) << c.text;
  }
}

struct BadAddress {
  const char* text;
  const char* error;
};

TEST(EndpointAddress, SaysWhatIsWrongWithABadOne) {
  // Several rows sit one past a limit: 65536, 2147483648 and 18446744073709551616. Others fix
  // where the text is split: "tcp:::1:23" divides at the last colon into host "::1" and port "23",
  // and is then refused for the missing brackets, while a trailing comma counts as a modifier with
  // an empty name.
  const BadAddress cases[] = {
      {"", "empty endpoint"},
      {"modem", "unknown endpoint 'modem'"},
      {"TCP:127.0.0.1:23", "unknown endpoint 'TCP:127.0.0.1:23'"},
      {"none,telnet", "'none' takes no modifiers"},
      {"none:x", "'none' takes no argument"},
      {"stdio:", "'stdio' takes no argument"},
      {"capture", "'capture:' needs a path"},
      {"capture:", "'capture:' needs a path"},
      {"capture:,pace", "'capture:' needs a path"},
      {"tty:", "'tty:' needs a path"},
      {"tcp:", "'tcp:' needs HOST:PORT, not ''"},
      {"tcp:host", "'tcp:' needs HOST:PORT, not 'host'"},
      {"tcp:host:", "'tcp:' bad port '' (1 to 65535)"},
      {"tcp::23", "'tcp:' empty host"},
      {"tcp:[]:23", "'tcp:' empty host '[]'"},
      {"tcp:::1:23", "'tcp:' bad host '::1' (write an IPv6 address in brackets)"},
      {"tcp:host:0", "'tcp:' bad port '0' (1 to 65535)"},
      {"tcp:host:65536", "'tcp:' bad port '65536' (1 to 65535)"},
      {"tcp:host:+23", "'tcp:' bad port '+23' (1 to 65535)"},
      {"tcp:host:23 ", "'tcp:' bad port '23 ' (1 to 65535)"},
      {"tcp:host:99999999999999999999999",
       "'tcp:' bad port '99999999999999999999999' (1 to 65535)"},
      {"listen:", "'listen:' bad port '' (1 to 65535)"},
      {"listen:telnet", "'listen:' bad port 'telnet' (1 to 65535)"},
      {"listen:127.0.0.1:0", "'listen:' bad port '0' (1 to 65535)"},
      {"listen:[::1]", "'listen:' bad port '[::1]' (1 to 65535)"},
      {"fd:", "bad descriptor '' in 'fd:'"},
      {"fd:-1", "bad descriptor '-1' in 'fd:'"},
      {"fd:3x", "bad descriptor '3x' in 'fd:'"},
      {"fd:2147483648", "bad descriptor '2147483648' in 'fd:'"},
      {"tcp:h:23,", "unknown modifier ''"},
      {"tcp:h:23,Telnet", "unknown modifier 'Telnet'"},
      {"tcp:h:23,telnet=yes", "modifier 'telnet' takes no value"},
      {"tcp:h:23,telnet,telnet", "modifier 'telnet' given twice"},
      {"stdio,pace,pace", "modifier 'pace' given twice"},
      {"stdio,dcd-after=1,dcd-after=2", "modifier 'dcd-after' given twice"},
      {"stdio,dcd-after", "bad byte count '' in 'dcd-after='"},
      {"stdio,dcd-after=", "bad byte count '' in 'dcd-after='"},
      {"stdio,dcd-after=-1", "bad byte count '-1' in 'dcd-after='"},
      {"stdio,dcd-after=1k", "bad byte count '1k' in 'dcd-after='"},
      {"stdio,dcd-after=18446744073709551616",
       "bad byte count '18446744073709551616' in 'dcd-after='"},
      {"capture:x,telnet", "'telnet' needs a connection, not a capture file"},
  };
  for (const BadAddress& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseEndpointAddress(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A separate string, so a message left by the parse above cannot stand in for one
    // ValidateEndpoint failed to write.
    std::string validate_error;
    EXPECT_FALSE(ValidateEndpoint(c.text, &validate_error)) << c.text;
    EXPECT_EQ(validate_error, c.error) << c.text;
  }
}

TEST(EndpointAddress, NoneGivesNoLineAndABadAddressIsRefusedBeforeAnyOpen) {
  testing_support::RecordedLines diagnostics;
  OpenSettings settings;
  settings.diagnostics = &diagnostics;
  std::unique_ptr<LazyLine> line;
  // "none" succeeds yet leaves the pointer null, so a true result alone does not mean there is a
  // line to use.
  EXPECT_TRUE(PrepareEndpoint("none", 1, settings, &line));
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(diagnostics.str(), "");

  EXPECT_FALSE(PrepareEndpoint("modem", 3, settings, &line));
  EXPECT_EQ(line, nullptr);
  // The port number 3 passed in becomes "COM3", and the parser's message follows it unchanged.
  EXPECT_EQ(diagnostics.str(), "halcyone: COM3: unknown endpoint 'modem'\n");
}

}  // namespace
}  // namespace platform::line
