/*
 * Turns the active scene of a session into the files asked for on the command line, driven by one
 * table of formats. The table supplies the option definitions and the synopsis, resultFilesOf
 * picks the rows whose option has a value, and writeResultFiles calls the writers of those rows.
 * The options are meant to be read before the session, so a bad quality value costs no work, and
 * the writing comes after it. In between, the caller fills `scenesBefore`, by which a new scene is
 * told from an old one. All files come from a single flattened scene.
 */
#include "result_files.h"

#include <algorithm>
#include <chrono>

#include "export/edl.h"
#include "export/fcpxml.h"
#include "export/mlt.h"
#include "export/otio.h"
#include "export/render.h"
#include "export/scene.h"
#include "media/footage.h"
#include "progress.h"
#include "verb_steps.h"

namespace kvhost {

namespace {

// The text maker is a template argument, so each format gets a plain function of its own that fits
// the `write` pointer in ExportFormat, which a capturing lambda would not. The whole text is built
// before the file is written; the context is unnamed because text formats use neither the terminal
// nor the quality.
template <std::string (*text)(const FlatScene &)>
bool writeText(const FlatScene &scene, const std::string &path, const ExportContext &,
               std::string &error) {
  return writeTextFile(path, text(scene), error);
}

bool render(const FlatScene &scene, const std::string &path, const ExportContext &context,
            std::string &error) {
  ProgressLine line(context.terminal);
  const auto start = std::chrono::steady_clock::now();
  // Set a second back so that the first progress call already passes the 200 ms test.
  auto last = start - std::chrono::seconds(1);
  const RenderProgress progress = [&](int32_t done, int32_t total) {
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most about five times a second, but lets the last call through so the line
    // reaches the total.
    if (line.enabled() && (now - last > std::chrono::milliseconds(200) || done == total)) {
      last = now;
      line.show(
          renderProgressText(done, total, std::chrono::duration<double>(now - start).count()));
    }
  };
  const bool ok = renderScene(scene, path, context.quality, progress, error);
  // Cleared on failure too, before the caller prints the error.
  line.clear();
  return ok;
}

} // namespace

// Built on first use and kept for the life of the program. ResultFiles holds pointers to these
// rows, so the table must stay this one unchanging vector; a copy returned by value would leave
// them dangling.
const std::vector<ExportFormat> &exportFormats() {
  static const std::vector<ExportFormat> formats = {
      {"--edl", "EDL",
       "writes the active scene as a CMX 3600 edit decision list: one cut\n"
       "a stretch of the scene, record times from 01:00:00:00, non-drop\n"
       "frame, a reel of up to 8 characters for each clip with its name in\n"
       "a FROM CLIP NAME comment and its file in FROM FILE and SOURCE FILE\n"
       "comments; the scene's sound (the master's, or the project's sound\n"
       "file, to the nearest frame) as one event under the whole scene;\n"
       "not written when the session fails",
       writeText<writeEdl>},
      {"--otio", "OTIO",
       "writes the active scene as an OpenTimelineIO timeline: one video\n"
       "track of the scene's stretches at the project's rate, from\n"
       "01:00:00:00; clips with footage refer to its file, synthetic clips\n"
       "are missing references; the scene's sound (the master's, or the\n"
       "project's sound file) on an audio track",
       writeText<writeOtio>},
      {"--fcpxml", "FCPXML",
       "writes the active scene as FCPXML 1.10: the master on the primary\n"
       "storyline, the inserts' pictures connected above it; each file's\n"
       "own format and sound in its asset; a project's sound file connected\n"
       "below the master, whose sound it replaces",
       writeText<writeFcpxml>},
      {"--mlt", "MLT",
       "writes the active scene as MLT XML, a project that editors built on\n"
       "MLT open and its melt renders: a video track of the stretches over\n"
       "black and an audio track of the scene's sound (the master's, or the\n"
       "project's sound file, to the nearest frame)",
       writeText<writeMlt>},
      {"--render", "video",
       "renders the active scene as a video: .mkv or .mov (H.264, PCM\n"
       "sound), .mp4 (H.264, AAC) or .dv; the scene's sound throughout; a\n"
       "progress line on a terminal",
       render},
  };
  return formats;
}

// The names for the error message, joined by ", ". kRenderPresets ends with a null pointer, which
// stops the loop.
std::string presetList() {
  std::string list;
  for (const char *const *p = kRenderPresets; *p != nullptr; ++p) {
    list += std::string(list.empty() ? "" : ", ") + *p;
  }
  return list;
}

std::vector<OptionDef> exportOptions() {
  std::vector<OptionDef> options;
  for (const ExportFormat &f : exportFormats()) {
    options.push_back({f.option, "FILE", f.help, false, "a file"});
  }
  // A default-constructed quality supplies the defaults in the help, so the text follows any
  // change to them.
  const RenderQuality defaults;
  options.push_back({"--render-crf", "N",
                     "the render's H.264 quality, 0 (lossless) to 51; lower is better and\n"
                     "bigger (default " +
                         std::to_string(defaults.crf) + ")",
                     false, "a number"});
  options.push_back({"--render-size", "WxH",
                     "the render's frame, even sides from 16 to 8192, on square pixels\n"
                     "(default: the master clip's own size and aspect; the project's\n"
                     "720x576 or 720x480 for synthetic and DV clips; a .dv render keeps\n"
                     "its standard's); other cameras fit with their aspect kept",
                     false, "a frame size"});
  options.push_back({"--render-preset", "NAME",
                     "the render's x264 preset, from ultrafast to veryslow: slower packs\n"
                     "the same quality smaller (default " +
                         defaults.preset + ")",
                     false, "a preset name"});
  return options;
}

// Fills lines greedily up to 92 columns, indent included. With an indent of 13, the five file
// options take 71 characters; adding "[--render-crf N]" would make 13 + 71 + 1 + 16 = 101, so it
// starts the second line.
std::string exportSynopsis(size_t indent) {
  const size_t width = 92;
  std::string text, line;
  for (const OptionDef &o : exportOptions()) {
    const std::string word = "[" + o.name + " " + o.valueName + "]";
    // The test for an empty line keeps a word too wide for any line from putting out a blank one
    // first.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      text += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The loop puts out a line only when the next word overflows it, so the last one is added here.
  return text + std::string(indent, ' ') + line + "\n";
}

// Starts from a fresh ResultFiles, so `scenesBefore` has to be filled after this call, not before.
// The quality options are checked even when no render is asked for. After a false return `files`
// is partly filled.
bool resultFilesOf(const ParsedOptions &args, ResultFiles &files, std::string &error) {
  files = ResultFiles{};
  for (const ExportFormat &f : exportFormats()) {
    const std::string path = args.value(f.option);
    if (!path.empty()) {
      files.files.emplace_back(&f, path);
    }
  }
  if (args.has("--render-crf")) {
    int64_t crf = 0;
    if (!parseWhole(args.value("--render-crf"), 0, 51, crf)) {
      error =
          "--render-crf: \"" + args.value("--render-crf") + "\" is not a whole number from 0 to 51";
      return false;
    }
    // The range check to 51 makes the narrowing from int64_t lossless.
    files.quality.crf = static_cast<int>(crf);
  }
  if (args.has("--render-size")) {
    const std::string size = args.value("--render-size");
    if (!parseRenderSize(size, files.quality.width, files.quality.height)) {
      error = "--render-size: \"" + size + "\" is not WIDTHxHEIGHT with even sides from 16 to " +
              std::to_string(sim::kMostFootageSide);
      return false;
    }
  }
  if (args.has("--render-preset")) {
    files.quality.preset = args.value("--render-preset");
    if (!knownRenderPreset(files.quality.preset)) {
      error = "--render-preset: \"" + files.quality.preset + "\" is none of " + presetList();
      return false;
    }
  }
  return true;
}

bool writeResultFiles(const ResultFiles &files, bool terminal,
                      std::vector<std::pair<std::string, std::string>> &written,
                      std::string &error) {
  // With nothing asked for, a session without an active scene still succeeds.
  if (files.empty()) {
    return true;
  }
  FlatScene scene;
  const bool built = flattenActiveScene(scene, error);
  // `built` is tested first, so the serial is read only from a scene that was really flattened.
  // The error names the first file asked for, as none has been written at this point.
  if (!built || std::count(files.scenesBefore.begin(), files.scenesBefore.end(), scene.serial)) {
    // A scene the project already had would pass for the session's result.
    error = files.files.front().second + ": " +
            (built ? "the session built no result to export" : error);
    return false;
  }
  for (const auto &[format, path] : files.files) {
    // Stops at the first failure. Files already written stay on disk and in `written`, so the
    // caller can still list them; the one that failed is not added.
    if (!format->write(scene, path, {terminal, files.quality}, error)) {
      return false;
    }
    written.emplace_back(format->what, path);
  }
  return true;
}

} // namespace kvhost
