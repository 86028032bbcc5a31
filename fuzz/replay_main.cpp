// Entry shim: runs a fuzz target as an ordinary program, so a compiler without libFuzzer (and
// CI) can replay the seed corpora. Each argument is a file, or a directory whose files (and
// subdirectories) are all replayed. "--if-present DIR" names an input that may be missing; when
// every input named that way is missing and no other was given, the run reports itself skipped
// with exit code 77.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

constexpr int kSkipped = 77;

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

// Runs every regular file below path in name order; false when path cannot be read.
bool RunPath(const std::filesystem::path& path, int& count) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (error) {
      std::fprintf(stderr, "cannot list %s\n", path.c_str());
      return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!RunFile(file)) return false;
      ++count;
    }
    return true;
  }
  if (!RunFile(path)) return false;
  ++count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  int required = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--if-present" && i + 1 < argc) {
      const std::filesystem::path path = argv[++i];
      std::error_code error;
      if (!std::filesystem::exists(path, error)) {
        std::fprintf(stderr, "absent, not replayed: %s\n", path.c_str());
        continue;
      }
      if (!RunPath(path, count)) return 1;
      continue;
    }
    ++required;
    if (!RunPath(arg, count)) return 1;
  }
  if (count == 0 && required == 0) return kSkipped;
  std::fprintf(stderr, "%d inputs replayed\n", count);
  return 0;
}
