#include "result_files.h"

#include <algorithm>
#include <chrono>

#include "export/edl.h"
#include "export/fcpxml.h"
#include "export/mlt.h"
#include "export/otio.h"
#include "export/render.h"
#include "export/scene.h"
#include "progress.h"
#include "verb_steps.h"

namespace kvhost {

namespace {

template <std::string (*text)(const FlatScene &)>
bool writeText(const FlatScene &scene, const std::string &path, bool, std::string &error) {
  return writeTextFile(path, text(scene), error);
}

bool render(const FlatScene &scene, const std::string &path, bool terminal, std::string &error) {
  ProgressLine line(terminal);
  const auto start = std::chrono::steady_clock::now();
  auto last = start - std::chrono::seconds(1);
  const RenderProgress progress = [&](int32_t done, int32_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (line.enabled() && (now - last > std::chrono::milliseconds(200) || done == total)) {
      last = now;
      line.show(
          renderProgressText(done, total, std::chrono::duration<double>(now - start).count()));
    }
  };
  const bool ok = renderScene(scene, path, progress, error);
  line.clear();
  return ok;
}

} // namespace

const std::vector<ExportFormat> &exportFormats() {
  static const std::vector<ExportFormat> formats = {
      {"--edl", "EDL",
       "writes the active scene as a CMX 3600 edit decision list: one cut\n"
       "a stretch of the scene, record times from 01:00:00:00, non-drop\n"
       "frame, a reel of up to 8 characters for each clip with its name in\n"
       "a FROM CLIP NAME comment and its file in FROM FILE and SOURCE FILE\n"
       "comments; the master's sound as one event under the whole scene;\n"
       "not written when the session fails",
       writeText<writeEdl>},
      {"--otio", "OTIO",
       "writes the active scene as an OpenTimelineIO timeline: one video\n"
       "track of the scene's stretches at the project's rate, from\n"
       "01:00:00:00; clips with footage refer to its file, synthetic clips\n"
       "are missing references; the master's sound on an audio track",
       writeText<writeOtio>},
      {"--fcpxml", "FCPXML",
       "writes the active scene as FCPXML 1.10: the master on the primary\n"
       "storyline, the inserts' pictures connected above it; each file's\n"
       "own format and sound in its asset",
       writeText<writeFcpxml>},
      {"--mlt", "MLT",
       "writes the active scene as MLT XML, a project that editors built on\n"
       "MLT open and its melt renders: a video track of the stretches over\n"
       "black and an audio track of the master's sound",
       writeText<writeMlt>},
      {"--render", "video",
       "renders the active scene as a video: .mkv or .mov (H.264, PCM\n"
       "sound), .mp4 (H.264, AAC) or .dv; the master's sound throughout; a\n"
       "progress line on a terminal",
       render},
  };
  return formats;
}

std::vector<OptionDef> exportOptions() {
  std::vector<OptionDef> options;
  for (const ExportFormat &f : exportFormats()) {
    options.push_back({f.option, "FILE", f.help, false, "a file"});
  }
  return options;
}

std::string exportSynopsis(size_t indent) {
  const size_t width = 92;
  std::string text, line;
  for (const ExportFormat &f : exportFormats()) {
    const std::string word = "[" + std::string(f.option) + " FILE]";
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      text += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return text + std::string(indent, ' ') + line + "\n";
}

ResultFiles resultFilesOf(const ParsedOptions &args) {
  ResultFiles files;
  for (const ExportFormat &f : exportFormats()) {
    const std::string path = args.value(f.option);
    if (!path.empty()) {
      files.files.emplace_back(&f, path);
    }
  }
  return files;
}

bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error) {
  if (files.empty()) {
    return true;
  }
  FlatScene scene;
  const bool built = flattenActiveScene(scene, error);
  if (!built || std::count(files.scenesBefore.begin(), files.scenesBefore.end(), scene.serial)) {
    // A scene the project already had would pass for the session's result.
    error = files.files.front().second + ": " +
            (built ? "the session built no result to export" : error);
    return false;
  }
  for (const auto &[format, path] : files.files) {
    if (!format->write(scene, path, terminal, error)) {
      return false;
    }
    written.emplace_back(format->what, path);
  }
  return true;
}

} // namespace kvhost
