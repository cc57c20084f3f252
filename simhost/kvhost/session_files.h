// What a session did to the operator's files: the files as they stood before it, so that the
// summary lists only what the session wrote and a failed write is told as a failure.
#pragma once

#include <map>
#include <string>

namespace kvhost {

// The operator's own files in a home's work folder (name -> hex of the bytes), as the report
// embeds them.
using FileSnapshot = std::map<std::string, std::string>;
FileSnapshot snapshotOperatorFiles(const std::string &home);

// Whether the session wrote the file: it is there now and was not, or its bytes changed. A
// file written again with the same bytes counts as not written; the summary says "unchanged".
bool writtenSince(const FileSnapshot &before, const FileSnapshot &after, const std::string &name);

// The errors the plug-in logged, for a line that says what failed: "2 errors (src/einmessen:120,
// src/einmessen:301)"; "" = none.
std::string loggedErrors();

} // namespace kvhost
