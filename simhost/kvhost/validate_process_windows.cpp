// Child processes of the validator on Windows: CreateProcess with inherited file handles,
// a timed wait, TerminateProcess.
#ifdef _WIN32

#include <mutex>
#include <process.h>
#include <windows.h>

#include "validate_process.h"

namespace kvhost::validate {

long processId() {
  return static_cast<long>(_getpid());
}

std::string selfPath() {
  char buffer[MAX_PATH];
  // A path that does not fit is cut and the buffer's size returned, so n must be smaller than the
  // buffer for the path to be whole.
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("kvhost.exe");
}

int availableProcessors() {
  DWORD_PTR process = 0, system = 0;
  // The mask can be 0 for a process with threads in several processor groups; the system's count
  // is used then.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes 1010,
    // 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1) {
      ++count;
    }
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {

// One argument as the C runtime of the child splits its command line again.
std::string quoteArgument(const std::string &arg) {
  // An empty argument needs quotes or it would vanish from the line. Backslashes alone need none,
  // as they are literal unless a quote follows.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string out = "\"";
  // Backslashes are held back until the next character shows how to write them. Before a quote
  // they are doubled and one more escapes the quote, so 1 becomes 3; before anything else they
  // stay as they are.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

HANDLE inheritableFile(const std::filesystem::path &path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Waits for the started process until the deadline, then kills it.
void waitForChild(HANDLE process, std::chrono::steady_clock::time_point deadline,
                  ChildOutcome &outcome) {
  // A deadline already past gives a wait of 0, which still recognises a child that has ended.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const DWORD wait =
      WaitForSingleObject(process, static_cast<DWORD>(left.count() > 0 ? left.count() : 0));
  if (wait != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    // TerminateProcess only starts the end. The process must be gone before the caller reads and
    // removes its files.
    WaitForSingleObject(process, INFINITE);
    outcome.end = ChildOutcome::End::TimedOut;
    return;
  }
  DWORD code = 0;
  // A crash also arrives here as an exit code: an access violation, 0xC0000005, becomes Exited
  // with -1073741819.
  GetExitCodeProcess(process, &code);
  outcome.end = ChildOutcome::End::Exited;
  outcome.code = static_cast<int>(code);
}

} // namespace

ChildOutcome spawnAndWait(const std::string &exe, const std::vector<std::string> &args,
                          const std::filesystem::path &outFile,
                          const std::filesystem::path &errFile,
                          std::chrono::steady_clock::time_point deadline) {
  ChildOutcome outcome;
  // Children start one at a time: a child inherits every inheritable handle open at its
  // start, and must get its own two files only, never those of a child started beside it.
  static std::mutex starting;
  // Held from before the files are opened until this process has closed its handles to them.
  std::unique_lock<std::mutex> lock(starting);
  HANDLE out = inheritableFile(outFile);
  HANDLE err = inheritableFile(errFile);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE)
      CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
      CloseHandle(err);
    return outcome;
  }
  std::string commandLine = quoteArgument(exe);
  for (const std::string &a : args) {
    commandLine += " " + quoteArgument(a);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcess takes a writable, terminated command line, hence the copy.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  const BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  // Released before the wait, so that only the starts are serialised and the children still run
  // side by side.
  lock.unlock();
  if (!started) {
    return outcome;
  }
  CloseHandle(process.hThread);
  waitForChild(process.hProcess, deadline, outcome);
  CloseHandle(process.hProcess);
  return outcome;
}

} // namespace kvhost::validate

#endif
