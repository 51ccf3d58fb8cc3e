// A main for a fuzz target where libFuzzer is missing (the cross builds run under
// emulation): feeds the target every file of the given directories, then a fixed
// number of pseudo-random inputs, the same on every machine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::vector<std::uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRandomInputs = 20000;
  std::size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
      ++files;
    }
  }
  std::mt19937_64 random(20261218);
  std::vector<std::uint8_t> input;
  for (int i = 0; i < kRandomInputs; ++i) {
    input.resize(random() % 512);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    run(input);
  }
  std::printf("%s: %zu files and %d random inputs passed\n", argv[0], files, kRandomInputs);
}
