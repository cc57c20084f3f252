// Child processes of the validator: started with their output in files, waited for with a
// time limit, killed when they overstay it. What differs by platform is in
// validate_process_posix.cpp and validate_process_windows.cpp.
#include "validate_process.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace kvhost::validate {

namespace {

std::string slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

ChildOutcome runChild(const std::string &exe, const std::vector<std::string> &args,
                      double timeoutSeconds, const std::filesystem::path &scratch) {
  // Several children run at once, each with files of its own.
  static std::atomic<int> serial{0};
  const std::string stem = "child-" + std::to_string(++serial);
  const std::filesystem::path outFile = scratch / (stem + ".out");
  const std::filesystem::path errFile = scratch / (stem + ".err");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000.0));
  ChildOutcome outcome = spawnAndWait(exe, args, outFile, errFile, deadline);
  if (outcome.end != ChildOutcome::End::NotStarted) {
    outcome.out = slurp(outFile);
    outcome.err = slurp(errFile);
  }
  std::error_code ec;
  std::filesystem::remove(outFile, ec);
  std::filesystem::remove(errFile, ec);
  return outcome;
}

} // namespace kvhost::validate
