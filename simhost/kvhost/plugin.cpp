/*
 * Opens the plug-in library, finds GetOperatorInfo in it and turns the returned words into a tag
 * list, an entry function and copied tool records. load must succeed before call or introduceHost
 * is used, since both go through entry_ without a check. info_, entry_ and the addresses among the
 * tag values are used only while the library is open, so unload drops them together with it. A
 * load that fails after opening the library closes it again, leaving loaded() false.
 */
#include "plugin.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kvhost {

namespace {

using GetOperatorInfoFunction = const InfoWord *(*)();

std::string directoryOf(const std::string &file) {
  size_t slash = file.find_last_of("/\\");
  // An empty path gives ".", so an unknown program location falls back to the current folder.
  // "/kvhost" gives "", and the separator added by the caller makes that the root again.
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

#ifdef _WIN32
// The system's text for an error code, on one line.
std::string systemMessage(DWORD code) {
  char buffer[512] = {};
  // No arguments are passed for placeholders such as %1, so the system is told to leave them in
  // the text.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n < sizeof buffer ? n : 0);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  for (char &c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text.empty() ? "the loader gives no reason" : text;
}
#endif

} // namespace

std::string defaultPluginPath() {
#ifdef _WIN32
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A result equal to the buffer size means the path was cut off; it is treated as unknown.
  std::string exe = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
  return directoryOf(exe) + "\\op_kvartet.dll";
#else
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink writes no terminating 0, so the length has to come from n.
  std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  return directoryOf(exe) + "/op_kvartet.so";
#endif
}

Plugin::~Plugin() {
  unload();
}

void Plugin::unload() {
  if (library_ != nullptr) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
  }
  library_ = nullptr;
  info_ = nullptr;
  entry_ = nullptr;
  tags_.clear();
  tools_.clear();
}

bool Plugin::load(const std::string &path, std::string &error) {
  // Makes a second load on the same object start clean; path_ is kept even when loading fails.
  unload();
  path_ = path;
  void *symbol = nullptr;
#ifdef _WIN32
  // A full path lets the loader look for the plug-in's own imports beside it as well; the
  // host libraries lie beside kvhost, wherever the plug-in was unpacked.
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  std::string file = n > 0 && n < sizeof full ? std::string(full, n) : path;
  HMODULE module = LoadLibraryExA(
      file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    // Read straight after the failure, because later system calls can overwrite it.
    const DWORD code = GetLastError();
    error = "cannot load the plug-in " + path + ": " + systemMessage(code) + " (Windows error " +
            std::to_string(code) + ")";
    return false;
  }
  library_ = module;
  symbol = reinterpret_cast<void *>(GetProcAddress(module, "GetOperatorInfo"));
#else
  // A bare file name means the file here, not a search of the library path.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes a missing symbol fail here instead of at a later call into the plug-in;
  // RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded afterwards.
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char *why = dlerror();
    error = "cannot load the plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  symbol = dlsym(library_, "GetOperatorInfo");
#endif
  if (symbol == nullptr) {
    error = "the plug-in " + path + " has no GetOperatorInfo";
    unload();
    return false;
  }
  GetOperatorInfoFunction getInfo = nullptr;
  static_assert(sizeof getInfo == sizeof symbol);
  // Copies the address bytes, which avoids a cast from an object pointer to a function pointer;
  // the assertion above guarantees equal sizes.
  std::memcpy(&getInfo, &symbol, sizeof getInfo);
  info_ = getInfo();
  if (info_ == nullptr) {
    error = "the plug-in " + path + " gives no operator information";
    unload();
    return false;
  }
  // Pairs of {tag, value} up to a single 0 word.
  size_t i = 0;
  // At the limit of 64 pairs, i is 128 and the check below still reads that word: exactly 64 pairs
  // followed by a 0 are accepted.
  for (; info_[i] != 0 && tags_.size() < kMaxTags; i += 2) {
    tags_.emplace_back(info_[i], info_[i + 1]);
  }
  if (info_[i] != 0) {
    error = "the operator information of " + path + " has no end";
    unload();
    return false;
  }
  // The order of the tags does not matter; if the entry tag occurs twice, the later nonzero value
  // wins.
  for (const auto &[tag, value] : tags_) {
    if (tag == kTagEntry && value != 0) {
      entry_ = reinterpret_cast<OperatorEntryFunction>(value);
    } else if (tag == kTagTools && value != 0) {
      const auto *table = reinterpret_cast<const OperatorTool *>(value);
      for (size_t k = 0; k < kKnownToolCount && table[k].command == kCommandRun; ++k) {
        tools_.push_back(table[k]);
      }
    }
  }
  if (entry_ == nullptr) {
    error = "the operator information of " + path + " names no entry function";
    unload();
    return false;
  }
  return true;
}

std::string Plugin::ident() const {
  for (const auto &[tag, value] : tags_) {
    if (tag == kTagIdent && value != 0) {
      // The conversion to std::string copies the text, so the result stays valid after the library
      // is closed.
      return reinterpret_cast<const char *>(value);
    }
  }
  return "";
}

int32_t Plugin::call(OperatorRequest request) const {
  // The entry gets the address of this local record, so nothing it writes there reaches the
  // caller.
  OperatorRequest record = request;
  return entry_(&record);
}

int32_t Plugin::call(int16_t command, int16_t subcommand, uint32_t value) const {
  return call(OperatorRequest{command, subcommand, value});
}

bool Plugin::introduceHost() const {
  // A nonzero answer is a refusal, and the length command is then not sent. The answer to the
  // length command itself is ignored.
  if (call(7, 0, 0) != 0) {
    return false;
  }
  call(1, 0, 0);
  return true;
}

} // namespace kvhost
