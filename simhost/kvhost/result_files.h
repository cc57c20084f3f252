// The files a session's result leaves kvhost as: the EDL, the interchange files and the
// rendered video, each asked for on the command line and all made from one flattened scene.
// Every format is one row of exportFormats(): kvhost edit and kvhost live take their options
// from it, and writeResultFiles writes the rows asked for in its order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/render.h"
#include "options.h"

namespace kvhost {

struct FlatScene;

// What the writers are told beside the scene and the file.
struct ExportContext {
  bool terminal = false; // a progress line while rendering
  RenderQuality quality; // of the render's encoding
};

struct ExportFormat {
  const char *option; // "--edl"; its value is the file
  const char *what;   // the file in the summary's list: "EDL"
  const char *help;   // the option's help, lines separated by '\n'
  // Writes the scene to `path`. false with a one-line error.
  bool (*write)(const FlatScene &scene, const std::string &path, const ExportContext &context,
                std::string &error);
};

// Every export kvhost writes, in the order it writes them (the slow render last).
const std::vector<ExportFormat> &exportFormats();

// The table's rows as options of a verb, then the render's quality options, and as the
// synopsis' "[--edl FILE] ..." lines, each starting with `indent` blanks.
std::vector<OptionDef> exportOptions();
std::string exportSynopsis(size_t indent);

struct ResultFiles {
  // The formats asked for, in the table's order, with their files.
  std::vector<std::pair<const ExportFormat *, std::string>> files;
  // The storyboard's scenes before the session: an active scene among them is no result of it.
  std::vector<uint64_t> scenesBefore;
  RenderQuality quality;
  bool empty() const { return files.empty(); }
};

// The exports a verb's options ask for, with the render's quality; false with a one-line error
// for a quality option out of its range, found before any session.
bool resultFilesOf(const ParsedOptions &args, ResultFiles &files, std::string &error);

// Writes the files asked for from the world's active scene, if the session built it; each one
// written is added to `written` as (what, path). A progress line shows while rendering when
// `terminal`. false with a one-line error at the first file that cannot be made.
bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error);

} // namespace kvhost
