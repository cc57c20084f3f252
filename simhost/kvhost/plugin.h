// Loading a built plug-in the way the host does: the library, GetOperatorInfo, its tag list,
// the entry function and the tool table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvartet_abi.h"

namespace kvhost {

// The records and tags it shares with an operator, as the operator declares them.
using ::OperatorRequest;
using ::OperatorTool;
using InfoWord = ::OperatorInfoWord;
using ::kCommandRun;
using ::kTagEntry;
using ::kTagIdent;
using ::kTagTools;
using ::OperatorEntryFunction;

// The tool table stores no length. The host knows how many tools each build of this operator
// offers: the editor and the calibration on Linux, the editor alone on Windows. It reads that
// many entries and stops early at one whose command is not 4, so it never reads past the table.
#ifdef _WIN32
constexpr size_t kKnownToolCount = 1;
#else
constexpr size_t kKnownToolCount = 2;
#endif
// A tag list that has no terminator within this many pairs is taken as damaged.
constexpr size_t kMaxTags = 64;

// The plug-in's file beside the running host program.
std::string defaultPluginPath();

class Plugin {
public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  // Loads the library, resolving every symbol now, and reads its operator information.
  // false with a one-line reason (naming the file) when it cannot be used.
  bool load(const std::string &path, std::string &error);
  bool loaded() const { return library_ != nullptr; }
  const std::string &path() const { return path_; }

  // The tag list as {tag, value} pairs, without the terminator.
  const std::vector<std::pair<InfoWord, InfoWord>> &tags() const { return tags_; }
  const InfoWord *info() const { return info_; }
  const std::vector<OperatorTool> &tools() const { return tools_; }
  OperatorEntryFunction entry() const { return entry_; }
  // The identification text of tag 0x4F504510, or "" when the list has none.
  std::string ident() const;

  // Calls the entry with a copy of the request (the host owns the record for the call).
  int32_t call(OperatorRequest request) const;
  int32_t call(int16_t command, int16_t subcommand = 0, uint32_t value = 0) const;
  // What the host does before it runs a tool: its information (command 7), then the
  // operator's length (command 1). false when the operator refuses this host.
  bool introduceHost() const;

private:
  void unload();

  void *library_ = nullptr;
  std::string path_;
  const InfoWord *info_ = nullptr;
  std::vector<std::pair<InfoWord, InfoWord>> tags_;
  std::vector<OperatorTool> tools_;
  OperatorEntryFunction entry_ = nullptr;
};

} // namespace kvhost
