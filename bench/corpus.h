// The ANSI art corpus beside the project, read once for the benchmarks.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench_support {

inline std::filesystem::path CorpusDir() {
  return std::filesystem::path(HALCYONE_SOURCE_DIR) / ".." / "shared" / "corpus" / "ansi";
}

// Every .ans file of the corpus, in name order; empty when the corpus is not there.
inline const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> files = [] {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(CorpusDir(), ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext == ".ans") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return files;
}

}  // namespace bench_support
