// The platform's half of running a child process of the validator: validate_process_posix.cpp
// and validate_process_windows.cpp each provide it for their platform.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "validate.h"

namespace kvhost::validate {

// Starts exe with the arguments (argv[0] is exe), its stdout and stderr into the two files,
// and waits for it until the deadline; a child still running then is killed. Fills end and
// code; the caller reads the files.
ChildOutcome spawnAndWait(const std::string &exe, const std::vector<std::string> &args,
                          const std::filesystem::path &outFile,
                          const std::filesystem::path &errFile,
                          std::chrono::steady_clock::time_point deadline);

} // namespace kvhost::validate
