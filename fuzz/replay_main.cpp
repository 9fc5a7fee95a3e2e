// Runs a fuzz target's entry point once on each file named on the command
// line (a folder: each file in it, in name order), without libFuzzer: the
// regression inputs in fuzz/seeds replay in every normal and sanitizer test
// run. A target that rejects an input aborts, which fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size copy, so that a read past the input is caught under the
  // sanitizer (an empty input is given as a null pointer, as libFuzzer may).
  std::vector<uint8_t> exact(bytes);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& item : std::filesystem::directory_iterator(p))
        if (item.is_regular_file()) files.push_back(item.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  size_t done = 0;
  for (const auto& f : files) {
    if (!replay(f)) return 1;
    ++done;
  }
  std::printf("%zu inputs replayed\n", done);
  return done == 0 ? 1 : 0;
}
