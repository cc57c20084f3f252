/*
 * Prints the summary of an editor session to standard output: the project, footage that could not
 * be decoded, the user's actions, the scene that came out, and the files. Most of it is read from
 * the global sim::world() and sim::script(), so both must still hold the session's state when
 * printEditSummary runs. Event i of the script is paired with note i of the observer, which tells
 * where the timeline stood. The scene is first flattened into stretches that lie end to end, and
 * the list of cuts is printed from those.
 */
#include "summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "world/world.h"

namespace kvhost {

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// needs no length check.
bool startsWith(const std::string &text, std::string_view prefix) {
  return std::string_view(text).substr(0, prefix.size()) == prefix;
}

// Columns a code point takes on a terminal: none for combining marks, two for the wide
// scripts (CJK, Hangul, full-width forms, emoji), one otherwise.
size_t columnsOf(uint32_t c) {
  // Besides combining marks this takes in the zero-width characters from U+200B and the variation
  // selector U+FE0F, which add no column either.
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) {
    return 0;
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The width of UTF-8 text on a terminal; a byte that starts no code point counts one.
size_t displayWidth(const std::string &text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // Anything else, a stray continuation byte included, is taken as one.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // Keeps the payload bits of the first byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. "é" is C3 A9: 3, then 3 << 6 | 0x29 = 0xE9, one column.
    uint32_t c = n == 1 ? b : b & (0x7Fu >> n);
    size_t k = 1;
    // Stops at the end of the text or at a byte that is no continuation, so k < n afterwards marks
    // a broken sequence.
    for (; k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
         ++k) {
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    width += k == n ? columnsOf(c) : 1;
    // After a broken sequence only its first byte is skipped, so a valid character right behind it
    // is still read whole.
    i += k == n ? n : 1;
  }
  return width;
}

// Left-aligned to a width in terminal columns, so that names in any script line up.
std::string pad(const std::string &text, size_t width) {
  const size_t w = displayWidth(text);
  // printf's own field width counts bytes and would misplace the columns after a name with
  // umlauts. A text that is too wide is returned whole, not cut.
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string quotedName(const std::string &name) {
  return "\"" + name + "\"";
}

} // namespace

// ---- the result scene -----------------------------------------------------------------------

namespace {

// The stretches of a scene from its master and inserts, each later insert over the ones
// before, as the flattened scene has them; nothing per frame, for scenes of millions of frames.
std::vector<Stretch> sceneStretches(const sim::SceneView &scene) {
  const sim::Media &media = sim::world().media;
  std::map<int32_t, Stretch> pieces; // by first frame; they tile 0..scene.frames
  if (scene.frames <= 0) {
    return {};
  }
  // The master fills the whole scene as one piece; insert index -1 marks it as no insert.
  pieces[0] = {0, scene.frames, media.record(scene.element->record)->clip, scene.sourceIn, false,
               -1};
  // Splits the piece that holds frame p so that one starts there.
  auto splitAt = [&pieces](int32_t p) {
    // upper_bound gives the first piece that starts after p, so the one before it is the only one
    // that can hold p.
    auto it = pieces.upper_bound(p);
    if (it == pieces.begin()) {
      return;
    }
    --it;
    Stretch &s = it->second;
    // Nothing to split where a piece already starts at p, or where p is the end of the scene.
    // Without this an empty piece would come into the map.
    if (s.recordIn == p || p >= s.recordIn + s.frames) {
      return;
    }
    // Copied before the head is shortened, since the tail's length needs the old one. A piece at 0
    // with 100 frames from source frame 10, split at 40, becomes 40 frames from 10 and 60 frames
    // from 50.
    Stretch tail = s;
    const int32_t head = p - s.recordIn;
    tail.recordIn = p;
    tail.frames = s.frames - head;
    tail.sourceIn = s.clip < 0 ? 0 : s.sourceIn + head;
    s.frames = head;
    pieces[p] = tail;
  };
  for (size_t i = 0; i < scene.inserts.size(); ++i) {
    const sim::InsertView &v = scene.inserts[i];
    // Cuts the insert to the scene. One at -5 with 20 frames covers 0 to 15, and its source start
    // below moves on by the same 5 frames.
    const int32_t a = std::max(v.at, int32_t{0});
    const int32_t b = std::min(v.at + v.frames, scene.frames);
    if (a >= b) {
      continue;
    }
    // With a boundary at both ends, the erase removes whole pieces only. An insert from 40 to 60
    // in a master of 100 frames leaves pieces at 0, 40 and 60; the one at 40 is dropped and
    // replaced.
    splitAt(a);
    splitAt(b);
    pieces.erase(pieces.lower_bound(a), pieces.lower_bound(b));
    pieces[a] = {a,
                 b - a,
                 media.record(v.element->record)->clip,
                 v.sourceIn + (a - v.at),
                 true,
                 static_cast<int>(i)};
  }
  std::vector<Stretch> out;
  for (const auto &[at, s] : pieces) {
    if (!out.empty()) {
      Stretch &last = out.back();
      // The insert index is compared too, so two inserts of the same clip back to back stay two
      // stretches, even when the source runs on from one to the other.
      const bool sameElement =
          last.clip == s.clip && last.fromInsert == s.fromInsert && last.insert == s.insert;
      if (sameElement && (s.clip < 0 || s.sourceIn == last.sourceIn + last.frames)) {
        last.frames += s.frames;
        continue;
      }
    }
    out.push_back(s);
  }
  return out;
}

} // namespace

// `sceneIndex` is an output only: the active scene's index, or -1 when there is none. An empty
// result with an index of 0 or more means a scene without frames.
std::vector<Stretch> activeSceneStretches(int &sceneIndex) {
  const sim::Media &media = sim::world().media;
  sceneIndex = media.activeSceneIndex();
  const std::vector<sim::SceneView> scenes = media.scenes();
  // An index outside the list is turned into -1, so callers need to test only for a negative one
  // before they use it on the scenes.
  if (sceneIndex < 0 || static_cast<size_t>(sceneIndex) >= scenes.size()) {
    sceneIndex = -1;
    return {};
  }
  return sceneStretches(scenes[static_cast<size_t>(sceneIndex)]);
}

// Keeps the order of the media's clips, so a clip index also finds its name here.
std::vector<std::string> projectClipNames() {
  std::vector<std::string> names;
  for (const sim::Clip &c : sim::world().media.clips()) {
    names.push_back(c.desc.name);
  }
  return names;
}

// ---- the summary ------------------------------------------------------------------------------

namespace {

constexpr size_t kGapsShown = 3; // a clip's stretches without picture named in its line

// Holds the timecode rate, so that one function's timecodes are all written at the same rate.
struct Printer {
  int rate = 25;
  std::string tc(int64_t frames) const { return timecode(frames, rate); }
};

// The script's event as an editor would say it; "" = not worth a line. `sceneStart` is the
// camera that starts the scene (0..3, -1 = not known).
std::string describeEvent(const std::string &what, const SessionObserver::Note &note, bool refused,
                          int sceneStart) {
  // Reads the camera digit right behind the prefix, "?" when the text ends there. "click camera"
  // has 12 characters, so in "click camera2" it is the one at index 12.
  auto cameraOf = [](const std::string &w, size_t at) {
    return at < w.size() ? std::string(1, w[at]) : std::string("?");
  };
  if (startsWith(what, "wait") || startsWith(what, "confirm picture")) {
    return ""; // time shows in the timecodes, pictures in the list of files
  }
  for (const auto &[prefix, how] : {std::pair<const char *, const char *>{"click camera", "button"},
                                    {"click view", "view"},
                                    {"key camera", "key"}}) {
    if (startsWith(what, prefix)) {
      const std::string cam = cameraOf(what, std::string_view(prefix).size());
      // Tested before the restart case, so that a refused camera is not told as the new start of
      // the scene.
      if (refused) {
        return "camera " + cam + " refused (" + how + ")";
      }
      if (note.restarts) {
        // After playback the editor stands at frame 0: the camera replaces the scene's first.
        const std::string first = std::to_string(sceneStart + 1);
        // printSession looks for " starts the scene" in this text and reads the camera digit at
        // index 7, so a change of wording here must be matched there. With camera 1 as the start,
        // a click on 3 gives "camera 3 now starts the scene, replacing camera 1 (button)".
        return "camera " + cam +
               (sceneStart < 0 ? " now starts the scene"
                : first == cam ? " starts the scene, as before"
                               : " now starts the scene, replacing camera " + first) +
               " (" + how + ")";
      }
      // A negative position means the timeline has not run, so the camera is only selected and
      // nothing is cut. printSession drops lines that begin with "select camera".
      return (note.position >= 0 ? "cut to camera " : "select camera ") + cam + " (" + how + ")";
    }
  }
  if (startsWith(what, "click play") || startsWith(what, "key play")) {
    return "play";
  }
  if (startsWith(what, "click pause") || startsWith(what, "key pause")) {
    // Pause works both ways; whether playback was running when the user acted decides the word.
    return note.running ? "pause" : "resume";
  }
  if (startsWith(what, "click stop") || startsWith(what, "key stop")) {
    return "stop";
  }
  if (startsWith(what, "click ok")) {
    return "confirm (OK)";
  }
  if (startsWith(what, "click cancel")) {
    return "cancel";
  }
  if (startsWith(what, "click clear")) {
    // The camera comes from the note: it is the one selected when the user acted.
    return "clear camera " + (note.camera >= 0 ? std::to_string(note.camera + 1) : "?");
  }
  if (startsWith(what, "click choose")) {
    // Opening the clip requester gets no line of its own; the "choose" event that answers it names
    // the clip.
    return "";
  }
  if (startsWith(what, "choose ")) {
    const std::string clip = what.substr(7);
    return clip == "cancel"
               ? "clip requester cancelled"
               : "camera " + (note.camera >= 0 ? std::to_string(note.camera + 1) : "?") + " " +
                     quotedName(clip);
  }
  if (what == "answer yes") {
    return "build the result: yes";
  }
  if (what == "answer no") {
    return "build the result: no";
  }
  if (startsWith(what, "snapshot ")) {
    return "snapshot " + std::filesystem::path(what.substr(9)).filename().string();
  }
  // Any text longer than plain "close" is told as the close at the end of the script.
  if (startsWith(what, "close")) {
    // During playback a close request only stops it; the window stays open.
    if (note.running) {
      return what == "close" ? "close: stops playback"
                             : "close: stops playback (end of the script)";
    }
    return what == "close" ? "close the window" : "close the window (end of the script)";
  }
  return what; // requesters without an answer, script errors
}

void printProject(const Printer &p, const std::string &name) {
  const sim::Media &media = sim::world().media;
  const sim::ProjectSpec &project = media.project();
  std::printf("Project %d (%s): %s, %s, timecode %d NDF\n", project.number, name.c_str(),
              project.ntsc ? "NTSC" : "PAL", project.ntsc ? "29.97 fps" : "25 fps", p.rate);
  std::printf("(timecodes HH:MM:SS:FF at %d frames a second; an out is the first frame after)\n",
              p.rate);
  std::vector<std::string> names = projectClipNames();
  // Read by clip index in the table below, so there must be one reel for each name, in the same
  // order.
  const std::vector<std::string> reels = reelNames(names);
  // Starts at the width of the heading "Clip", so that short names do not push the heading out of
  // line.
  size_t width = 4;
  for (const std::string &n : names) {
    width = std::max(width, displayWidth(n));
  }
  std::printf("  %s  %-8s  %-11s  %-11s  %-11s\n", pad("Clip", width).c_str(), "Reel", "Length",
              "Trim in", "Trim out");
  for (size_t i = 0; i < media.clips().size(); ++i) {
    const sim::ClipSpec &c = media.clips()[i].desc;
    // trimOut is the last frame used, and a negative one stands for the clip's last frame. The
    // table shows the frame after: 100 frames with trimOut -1 give 99 + 1 = 100, trimOut 49 gives
    // 50.
    const int32_t out = (c.trimOut < 0 ? c.frames - 1 : c.trimOut) + 1;
    std::string gaps;
    const auto &stretches = media.clips()[i].gaps->intervals();
    // The intervals include their last frame, so one is added for the printed end, in 64 bits so
    // that it cannot overflow. Frames 10 to 19 print as 10 to 20.
    for (size_t g = 0; g < stretches.size() && g < kGapsShown; ++g) {
      gaps += (g == 0 ? "  no picture " : ", ") + p.tc(stretches[g].first) + "-" +
              p.tc(int64_t{stretches[g].second} + 1);
    }
    if (stretches.size() > kGapsShown) {
      // Five gaps show three and then "and 2 more".
      gaps += " and " + std::to_string(stretches.size() - kGapsShown) + " more";
    }
    std::printf("  %s  %-8s  %s  %s  %s%s\n", pad(c.name, width).c_str(), reels[i].c_str(),
                p.tc(c.frames).c_str(), p.tc(c.trimIn).c_str(), p.tc(out).c_str(), gaps.c_str());
  }
}

// Footage frames the session could not decode (they showed black), as its report has them.
void printUndecodable(const nlohmann::json &report) {
  const auto it = report.find("undecodableFrames");
  // A report without this entry has nothing to tell, so not even a heading is printed.
  if (it == report.end()) {
    return;
  }
  for (const nlohmann::json &clip : *it) {
    const int frames = clip.value("frames", 0);
    std::printf("  %s: %d frame%s could not be decoded and showed black\n",
                quotedName(clip.value("name", std::string())).c_str(), frames,
                frames == 1 ? "" : "s");
  }
}

// Walks the events in order and in two ways: what happened before the timeline ran is collected in
// `setup` and shares lines, later events get a line each with their timecode. Code that prints a
// timed line must flush `setup` first, or the earlier actions would appear below it.
void printSession(const EditSummary &s) {
  const sim::Script &script = sim::script();
  const std::vector<sim::ScriptEvent> &events = script.events();
  const Printer p{timecodeRate(sim::world().media.ntsc())};
  std::printf("\nSession (%s): %zu action%s\n", s.scriptName.c_str(), script.actions().size(),
              script.actions().size() == 1 ? "" : "s");
  std::string setup; // what happened before the timeline ran, on one line
  auto flushSetup = [&] {
    if (!setup.empty()) {
      std::printf("  %-11s  %s\n", "setup", setup.c_str());
      setup.clear();
    }
  };
  const std::vector<SessionObserver::EditorCut> &cuts = s.observer->editorCuts();
  size_t nextCut = 0;
  // Prints the cuts the editor made before event `upTo`. `nextCut` is kept between calls, so no
  // cut is printed twice; this relies on the cuts being in event order. A cut with beforeEvent 3
  // came after events 0 to 2 and is printed ahead of event 3.
  auto printEditorCuts = [&](size_t upTo) {
    for (; nextCut < cuts.size() && cuts[nextCut].beforeEvent <= upTo; ++nextCut) {
      const SessionObserver::EditorCut &c = cuts[nextCut];
      flushSetup();
      std::printf("  %s  the editor cuts to camera %d: camera %d has no picture\n",
                  p.tc(c.position).c_str(), c.camera + 1, c.from + 1);
    }
  };
  const std::vector<std::string> names = projectClipNames();
  for (const SessionObserver::Restored &r : s.observer->restored()) {
    const std::string text = "camera " + std::to_string(r.camera + 1) + " " +
                             quotedName(names[static_cast<size_t>(r.clip)]) + " (state file)";
    // Starts a new line when the text would make this one too long: 70 bytes and 10 more exceed
    // 76. A text that is too long by itself still gets a line of its own.
    if (setup.size() + text.size() > 76) {
      flushSetup();
    }
    setup += (setup.empty() ? "" : ", ") + text;
  }
  int32_t last = -1;   // the timeline position of the line before
  int sceneStart = -1; // the camera that starts the scene
  for (size_t i = 0; i < events.size(); ++i) {
    printEditorCuts(i);
    // A copy, because the position may be filled in below.
    SessionObserver::Note note = s.observer->noteOf(i);
    const std::string &what = events[i].what;
    const bool play = startsWith(what, "click play") || startsWith(what, "key play");
    // Answers given inside the editor's last call come after the last look at the timeline.
    if (note.position < 0 && last >= 0 && !play) {
      // Otherwise these answers would be collected as setup although the timeline has run. Play is
      // left out because its negative position marks a new run further down.
      note.position = last;
    }
    const std::string text = describeEvent(what, note, s.observer->refused(i), sceneStart);
    if (play && (note.position < 0 || note.restarts)) {
      // A new run: the editor's cuts begin again with the current camera.
      sceneStart = std::max(note.camera, 0);
    }
    if (text.empty()) {
      continue;
    }
    if (note.restarts && text.find(" starts the scene") != std::string::npos) {
      flushSetup();
      // Set only after describeEvent has used the old start for its "replacing" text. In "camera 3
      // now starts the scene" the character at index 7 is '3', which gives index 2.
      sceneStart = text[7] - '1'; // "camera N ..."
      // The editor stands at frame 0 again, so later events without a position are placed there
      // and not where the last run ended.
      last = 0;
      std::printf("  %s  %s\n", p.tc(0).c_str(), text.c_str());
      continue;
    }
    // Play is let through even at a negative position: it starts the timeline and gets the first
    // timed line, at frame 0.
    if (note.position < 0 && text != "play") {
      // Before the timeline runs: which clip went into which camera, on as few lines as fit.
      if (startsWith(text, "select camera")) {
        // Left out because the line for the chosen clip names the camera anyway.
        continue;
      }
      if (setup.size() + text.size() > 76) {
        flushSetup();
      }
      setup += (setup.empty() ? "" : ", ") + text;
      continue;
    }
    flushSetup();
    // Remembered for the events after it that have no position of their own.
    last = std::max(note.position, int32_t{0});
    std::printf("  %s  %s\n", p.tc(last).c_str(), text.c_str());
  }
  // Cuts after the last event carry the number of events as beforeEvent, which the loop does not
  // reach.
  printEditorCuts(events.size());
  flushSetup();
  for (const sim::Action &a : script.unused()) {
    std::printf("  %-11s  line %d: %s\n", "not used", a.line, sim::actionText(a).c_str());
  }
}

void printResult(const EditSummary &s) {
  const sim::Media &media = sim::world().media;
  const Printer p{timecodeRate(media.ntsc())};
  const std::vector<std::string> names = projectClipNames();
  int index = -1;
  // Called before the test for a built result, because that message also says which scene is
  // active.
  const std::vector<Stretch> stretches = activeSceneStretches(index);
  const std::vector<sim::SceneView> scenes = media.scenes();
  if (!s.built) {
    const std::string active =
        index < 0 ? "none active" : "scene " + std::to_string(index + 1) + " active";
    std::printf("\nResult: none built in this session; the storyboard has %zu scene%s, %s\n",
                scenes.size(), scenes.size() == 1 ? "" : "s", active.c_str());
    return;
  }
  if (index < 0) {
    std::printf("\nResult: no active scene in the storyboard (%zu scenes)\n", scenes.size());
    return;
  }
  const int *channels = s.observer->channelClips();
  // Finds the camera by the clips that playback last had in its channels. If one clip was in two
  // cameras, the lower number is named; a clip in none of them shows as "camera -".
  auto cameraOf = [&](int clip) {
    for (int c = 0; c < 4; ++c) {
      if (channels[c] == clip && clip >= 0) {
        return "camera " + std::to_string(c + 1);
      }
    }
    return std::string("camera -");
  };
  // A negative clip, or one outside the project, is shown as black.
  auto nameOf = [&](int clip) {
    return clip >= 0 && static_cast<size_t>(clip) < names.size() ? names[static_cast<size_t>(clip)]
                                                                 : std::string("(black)");
  };
  std::printf("\nCuts (what the active scene plays)\n");
  for (const Stretch &st : stretches) {
    std::printf("  %s  %s  %s for %s\n", p.tc(st.recordIn).c_str(), cameraOf(st.clip).c_str(),
                pad(nameOf(st.clip), 24).c_str(), p.tc(st.frames).c_str());
  }

  // The index is in range here: activeSceneStretches has checked it against the same list of
  // scenes, and the negative case has returned above.
  const sim::SceneView &scene = scenes[static_cast<size_t>(index)];
  const sim::AvRecord *master = media.record(scene.element->record);
  std::printf("\nResult: scene %d of %zu (active), master %s, %s (%d frames), %zu insert%s\n",
              index + 1, scenes.size(), quotedName(sim::toUtf8(master->name)).c_str(),
              p.tc(scene.frames).c_str(), scene.frames, scene.inserts.size(),
              scene.inserts.size() == 1 ? "" : "s");
  if (scene.inserts.empty()) {
    return;
  }
  // The names are collected in a pass of their own, as the column's width must be known before the
  // heading is printed. 6 is the width of "Source".
  size_t width = 6;
  std::vector<std::string> pieceNames;
  for (const sim::InsertView &v : scene.inserts) {
    const sim::AvRecord *r = media.record(v.element->record);
    pieceNames.push_back(sim::toUtf8(r->name) + " (" + nameOf(r->clip) + ")");
    width = std::max(width, displayWidth(pieceNames.back()));
  }
  std::printf("  #  %-11s  %-11s  %s  %-11s  %-11s  %5s  %5s\n", "Record in", "Record out",
              pad("Source", width).c_str(), "Source in", "Source out", "Head", "Tail");
  for (size_t i = 0; i < scene.inserts.size(); ++i) {
    // These are the inserts as stored. One that a later insert partly covers is still listed at
    // full length, while the cuts above show only what remains visible.
    const sim::InsertView &v = scene.inserts[i];
    std::printf("  %zu  %s  %s  %s  %s  %s  %5d  %5d\n", i + 1, p.tc(v.at).c_str(),
                p.tc(v.at + v.frames).c_str(), pad(pieceNames[i], width).c_str(),
                p.tc(v.sourceIn).c_str(), p.tc(v.sourceIn + v.frames).c_str(), v.headHandle,
                v.tailHandle);
  }
  std::printf("  (handles in frames)\n");
}

void printFiles(const EditSummary &s) {
  std::printf("\nFiles\n");
  const nlohmann::json &files = s.session->report["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    // Tidies the path by its text alone, without a look at the disk.
    const std::string path =
        (std::filesystem::path(sim::workFolder(s.home)) / it.key()).lexically_normal().string();
    // A file the session left as it found it is not presented as one it wrote.
    const auto before = s.filesBefore.find(it.key());
    // Needs an entry from before the session with equal contents; a file that is new has no such
    // entry and counts as written.
    const bool unchanged = before != s.filesBefore.end() && before->second == it.value();
    // The prefix is that of the editor's state file, as SessionFiles::editorState builds its name.
    std::printf("  %-9s %s%s\n", startsWith(it.key(), "scenes") ? "state" : "file", path.c_str(),
                unchanged ? " (unchanged)" : "");
  }
  if (!s.reportPath.empty()) {
    std::printf("  %-9s %s\n", "report", s.reportPath.c_str());
  }
  for (const auto &[what, path] : s.resultFiles) {
    std::printf("  %-9s %s\n", what.c_str(), path.c_str());
  }
  for (const std::string &picture : s.pictures) {
    std::printf("  %-9s %s\n", "picture", picture.c_str());
  }
}

} // namespace

// The session and the observer are used without a test for null, so the caller must have set both
// and keep them alive during the call.
void printEditSummary(const EditSummary &s) {
  const Printer p{timecodeRate(sim::world().media.ntsc())};
  printProject(p, s.projectName);
  printUndecodable(s.session->report);
  printSession(s);
  printResult(s);
  printFiles(s);
  // Level 4 of the log is counted as errors, level 3 as warnings.
  const size_t errors = sim::world().log.count(4);
  const size_t warnings = sim::world().log.count(3);
  std::printf("\nresult %d, log: %zu error%s, %zu warning%s\n", s.session->result, errors,
              errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

} // namespace kvhost
