/*
 * Looks for the ANSI art corpus in two places relative to the source directory compiled into the
 * tests, and lists the art files found there. A missing corpus comes back as an empty path or
 * list.
 */
#include "support/ansi_corpus.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace testing_support {

std::filesystem::path AnsiCorpusDir() {
  const std::filesystem::path source(HALCYONE_SOURCE_DIR);
  for (const std::filesystem::path& shared :
       {source / ".." / "shared", source / ".." / ".." / "shared"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(shared / "corpus" / "ansi", ec))
      return shared / "corpus" / "ansi";
  }
  return {};
}

std::vector<std::filesystem::path> AnsiCorpusFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = AnsiCorpusDir();
  if (dir.empty()) return files;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields no entries instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".ans" && entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing_support
