/*
 * Flattens the active scene once and passes that same scene to the writer of each requested file,
 * so the outputs agree with each other. The text formats come first and the video last. A failure
 * stops the sequence, but files finished before it remain listed in `written`.
 */
#include "result_files.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "export/edl.h"
#include "export/fcpxml.h"
#include "export/otio.h"
#include "export/render.h"
#include "export/scene.h"
#include "progress.h"
#include "verb_steps.h"

namespace kvhost {

namespace {

bool render(const FlatScene &scene, const std::string &path, bool terminal, std::string &error) {
  ProgressLine line(terminal);
  const auto start = std::chrono::steady_clock::now();
  // One second back, so the first report is already past the 200 ms limit and shows at once; after
  // that the line changes at most about five times a second, except that the last frame is always
  // drawn.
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

bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error) {
  if (files.empty()) {
    return true;
  }
  FlatScene scene;
  const bool built = flattenActiveScene(scene, error);
  // `built` is tested first, so the serial is compared only for a scene that was really flattened.
  if (!built || std::count(files.scenesBefore.begin(), files.scenesBefore.end(), scene.serial)) {
    // A scene the project already had would pass for the session's result.
    const std::string &first = !files.edl.empty()      ? files.edl
                               : !files.otio.empty()   ? files.otio
                               : !files.fcpxml.empty() ? files.fcpxml
                                                       : files.render;
    error = first + ": " + (built ? "the session built no result to export" : error);
    return false;
  }
  const std::pair<const char *, const std::string *> texts[] = {
      {"EDL", &files.edl}, {"OTIO", &files.otio}, {"FCPXML", &files.fcpxml}};
  for (const auto &[what, path] : texts) {
    if (path->empty()) {
      continue;
    }
    // The writer is chosen by the address of the field, not its text, so two formats given the
    // same path still each get their own writer.
    const std::string text = path == &files.edl    ? writeEdl(scene)
                             : path == &files.otio ? writeOtio(scene)
                                                   : writeFcpxml(scene);
    if (!writeTextFile(*path, text, error)) {
      return false;
    }
    written.emplace_back(what, *path);
  }
  if (!files.render.empty()) {
    if (!render(scene, files.render, terminal, error)) {
      return false;
    }
    // Listed only after rendering succeeded, as with the text files above.
    written.emplace_back("video", files.render);
  }
  return true;
}

} // namespace kvhost
