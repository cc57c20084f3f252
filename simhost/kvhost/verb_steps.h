// The steps that the session verbs (edit, calibrate) share, in the order a verb takes them:
// its options and help, the texts it reads, its folders, the plug-in, and after the session
// the script's unused lines, the pictures and the report. Each step that can fail says so in
// one line that names what failed, and the verb turns that line into its exit status.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.h"
#include "session/script.h"

namespace sim {
struct SessionResult;
}

namespace kvhost {

// "kvhost VERB: MESSAGE" on stderr; the usage error's exit status.
int usageError(const char *verb, const std::string &message);

// Parses the verb's options. On --help prints synopsis, options and tail and sets `done`.
bool parseVerbOptions(int argc, char **argv, const std::vector<OptionDef> &defs, const char *verb,
                      const char *synopsis, const char *tail, ParsedOptions &args, bool &done,
                      std::string &error);

// A project or script: a regular file of bounded size; false with "PATH: cannot be read: ...".
bool readVerbText(const std::string &path, std::string &text, std::string &error);

// The script without its snapshots, for a run that writes no pictures.
void dropSnapshots(std::vector<sim::Action> &script);

// Creates `out` and the host's home `home` (`below` inside it, e.g. "programs"); an empty home
// becomes the first free kvhost-home-N under `out`.
bool prepareFolders(const std::string &out, std::string &home, const std::string &below,
                    std::string &error);

// The first line the session never reached, as the script's error ("" = none); the report
// carries it too. Only a session that did not fail is asked.
std::string unusedScriptLine(sim::SessionResult &session);

// The session's pictures, then the script's snapshots it does not list yet.
std::vector<std::string> sessionPictures(const sim::SessionResult &session);

// Writes a file whole, beside it and renamed into place (the old file kept when anything
// fails); false with "PATH: cannot be written (REASON)".
bool writeTextFile(const std::string &path, const std::string &text, std::string &error);

// Writes the report (JSON, two-space indent) as writeTextFile does.
bool writeReport(const std::string &path, const nlohmann::json &report, std::string &error);

} // namespace kvhost
