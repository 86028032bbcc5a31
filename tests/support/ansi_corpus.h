// The corpus of real ANSI art kept beside the project (../shared/corpus/ansi), which the tests
// that need it skip without.
#pragma once

#include <filesystem>
#include <vector>

namespace testing_support {

// The corpus directory beside the source tree, or beside the directory that holds it (a git
// worktree lies one level further down); empty when neither has one.
std::filesystem::path AnsiCorpusDir();

// Every .ans file of the corpus (the extension in any case), in name order; empty without a
// corpus.
std::vector<std::filesystem::path> AnsiCorpusFiles();

}  // namespace testing_support
