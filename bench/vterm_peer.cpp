// halcyone_vterm_peer FILE [OUT]: the peer of halcyone-ansi as a whole process. Feeds FILE to
// libvterm on an 80x25 screen (8-bit characters, as the art is), reading it in blocks as
// halcyone-ansi does, and writes the final screen as 25 rows of UTF-8 text to OUT (standard
// output without it), as halcyone-ansi writes its text dump.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: halcyone_vterm_peer FILE [OUT]\n");
    return 64;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 66;
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::vector<char> block(64 * 1024);
  ssize_t n = 0;
  while ((n = ::read(fd, block.data(), block.size())) > 0)
    vterm_input_write(vt, block.data(), static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return 66;
  std::string out;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      const uint32_t c = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | ((c >> 12) & 0x0F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    out.push_back('\n');
  }
  std::FILE* to = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
  if (to == nullptr) return 73;
  std::fwrite(out.data(), 1, out.size(), to);
  if (to != stdout) std::fclose(to);
  vterm_free(vt);
  return 0;
}
