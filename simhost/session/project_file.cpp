// The project file: JSON with the project number, video standard, picture size, clips and
// storyboard. Read in phases: the nesting, the JSON itself, the project's keys, the clips, the
// storyboard, then what only the whole project can tell.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/clip_source.h"
#include "media/sound.h"
#include "world/media.h"

namespace sim {

namespace {

using nlohmann::json;

// A project is four levels deep; anything far deeper is not a project, and the reader's
// work stays linear in the size of the file.
constexpr int kMostDepth = 32;
// Applied to the "frames" key in readFrames. It fits an int32_t, so the cast after the range check
// loses nothing.
constexpr int32_t kMostClipFrames = 10'000'000;
// A day, either way.
constexpr int64_t kMostSoundOffsetMs = 86'400'000;

// Where a value sits in the project: the keys and list positions from the top, written as
// the messages name it ("clips[1].gaps[0][1]").
class Place {
public:
  // key, index and parent return a new Place and leave this one unchanged, so a reader can derive
  // the places of several keys from one `place`.
  Place key(const std::string &k) const { return with(k); }
  Place index(size_t i) const { return with(i); }
  // Needs at least one part, since pop_back on an empty vector is undefined; Reader::where tests
  // top() first.
  Place parent() const {
    Place p = *this;
    p.parts_.pop_back();
    return p;
  }
  bool top() const { return parts_.empty(); }
  const std::vector<std::variant<std::string, size_t>> &parts() const { return parts_; }
  // A position follows directly in brackets, a key gets a dot unless it comes first: the parts
  // clips, 1, name give "clips", "clips[1]", "clips[1].name". The top itself gives "".
  std::string text() const {
    std::string t;
    for (const auto &part : parts_) {
      if (const auto *i = std::get_if<size_t>(&part)) {
        t += "[" + std::to_string(*i) + "]";
      } else {
        t += (t.empty() ? "" : ".") + std::get<std::string>(part);
      }
    }
    return t;
  }

private:
  Place with(std::variant<std::string, size_t> part) const {
    Place p = *this;
    p.parts_.push_back(std::move(part));
    return p;
  }
  // A string is a key of an object, a size_t a position in a list. lineOfPlace relies on this
  // difference to tell the two kinds of level apart.
  std::vector<std::variant<std::string, size_t>> parts_;
};

int lineOfOffset(const std::string &text, size_t offset) {
  const size_t end = std::min(offset, text.size());
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// The end of the string that starts at text[i] (the index of its closing quote).
size_t stringEnd(const std::string &text, size_t i) {
  // A backslash skips the character after it, so \" does not end the string. For a string that is
  // never closed the result is text.size(), or one more if the text ends in a backslash; callers
  // must clamp it before making an iterator of it.
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\') {
      ++i;
    }
  }
  return i;
}

// Refuses nesting deeper than the limit, at the line of the bracket that goes too deep.
void checkDepth(const std::string &text, const std::string &fileName) {
  // This runs on text that is not yet known to be JSON. A stray closing bracket only lowers the
  // depth and an unclosed string runs to the end of the text; json::parse refuses both afterwards.
  int depth = 0;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      // Brackets inside a string are not nesting, so the whole string is skipped. Raw newlines in
      // it are counted separately because the loop no longer sees them; they are not valid JSON,
      // but at this point they may still occur.
      const size_t end = stringEnd(text, i);
      line += static_cast<int>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                     text.begin() + static_cast<std::ptrdiff_t>(std::min(end, text.size())), '\n'));
      i = end;
    } else if (c == '{' || c == '[') {
      // The outermost bracket is level 1, so 32 open brackets pass and the 33rd throws.
      if (++depth > kMostDepth) {
        throw ProjectError(fileName + ":" + std::to_string(line) + ": nested deeper than " +
                           std::to_string(kMostDepth) + " levels");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

// The depth check comes first, so that the parser never gets text nested beyond the limit. A
// syntax error leaves here as a ProjectError with file and line, like the other refusals.
json parseJson(const std::string &text, const std::string &fileName) {
  checkDepth(text, fileName);
  try {
    return json::parse(text);
  } catch (const json::parse_error &e) {
    // The reader names the byte it read last (1 = the first); the line is the one that holds
    // it. Its own text says what it expected there.
    const size_t last = e.byte > 0 ? e.byte - 1 : 0;
    std::string reason = e.what();
    const size_t at = reason.find("parse error");
    const size_t colon = at == std::string::npos ? std::string::npos : reason.find(": ", at);
    reason = colon == std::string::npos ? std::string() : " (" + reason.substr(colon + 2) + ")";
    throw ProjectError(fileName + ":" + std::to_string(lineOfOffset(text, last)) +
                       ": not valid JSON" + reason);
  }
}

// The line on which the value at a place starts (for an object's member: the line of its
// key) in an already valid JSON text; 0 = no such value. One pass, kept for errors only.
int lineOfPlace(const std::string &text, const Place &place) {
  // One open bracket on the way to the current character. A list uses `index`, an object uses
  // `key`, the key read last, and `expectKey`, which tells whether the next string is a key or a
  // value.
  struct Level {
    bool array;
    size_t index;
    bool expectKey;
    std::string key;
  };
  const auto &target = place.parts();
  std::vector<Level> stack;
  // True when the open levels spell out the target exactly. For clips[1].name the stack must hold
  // an object at key "clips", a list at index 1 and an object at key "name"; a different depth, or
  // a key where a list is open, is no match.
  auto here = [&] {
    if (stack.size() != target.size()) {
      return false;
    }
    for (size_t d = 0; d < stack.size(); ++d) {
      const Level &l = stack[d];
      const auto *i = std::get_if<size_t>(&target[d]);
      if (l.array ? (i == nullptr || *i != l.index)
                  : (i != nullptr || std::get<std::string>(target[d]) != l.key)) {
        return false;
      }
    }
    return true;
  };
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == ':') {
    } else if (c == ',') {
      // In a list a comma moves on to the next position; in an object it makes the next string a
      // key.
      if (!stack.empty()) {
        stack.back().array ? void(++stack.back().index) : void(stack.back().expectKey = true);
      }
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) {
        stack.pop_back();
      }
    } else if (c == '"' && !stack.empty() && !stack.back().array && stack.back().expectKey) {
      const size_t end = stringEnd(text, i);
      const std::string raw = text.substr(i, end + 1 - i);
      stack.back().key = raw.find('\\') == std::string::npos ? raw.substr(1, raw.size() - 2)
                                                             : json::parse(raw).get<std::string>();
      stack.back().expectKey = false;
      if (here()) {
        return line;
      }
      i = end;
    } else {
      // The test must come before a bracket is pushed: the stack still describes the position of
      // the value itself, while afterwards it would be one level too deep.
      if (here()) {
        return line;
      }
      if (c == '{' || c == '[') {
        stack.push_back(Level{c == '[', 0, c == '{', {}});
      } else if (c == '"') {
        const size_t end = stringEnd(text, i);
        line += static_cast<int>(std::count(
            text.begin() + static_cast<std::ptrdiff_t>(i),
            text.begin() + static_cast<std::ptrdiff_t>(std::min(end, text.size())), '\n'));
        i = end;
      } else {
        // A number, true, false or null: stops on its last character, so that the loop itself sees
        // the comma, bracket or newline that follows and keeps its counts right.
        while (i + 1 < text.size() &&
               std::string_view(",}] \t\r\n").find(text[i + 1]) == std::string_view::npos) {
          ++i;
        }
      }
    }
  }
  return 0;
}

// A DV or footage file named in a project is found relative to the project file's folder.
std::string dvPath(const std::string &given, const std::string &projectFile) {
  // With the project file /p/x.json, "a.dv" becomes /p/a.dv. An absolute path stays as given, and
  // so does any path when the project file is named without a folder, which leaves it relative to
  // the current one.
  const std::filesystem::path path(given);
  const std::filesystem::path folder = std::filesystem::path(projectFile).parent_path();
  if (path.is_absolute() || folder.empty()) {
    return given;
  }
  return (folder / path).string();
}

// Checks single values and turns each refusal into a ProjectError that names file, line and place.
// The parsed values carry no positions, so the readers pass a Place along with each value and the
// line is searched for in the text only when something fails.
class Reader {
public:
  // The text is kept by reference and must outlive the Reader; in parseProject it is the caller's
  // argument, which does.
  Reader(std::string file, const std::string &text) : file_(std::move(file)), text_(text) {}

  const std::string &file() const { return file_; }

  // Gives messages such as "x.json:7: clips[1].name: missing". It never returns, so callers go on
  // after a failed check without an else.
  [[noreturn]] void fail(const Place &place, const std::string &problem) const {
    throw ProjectError(where(place) + ": " + place.text() + ": " + problem);
  }

  // "file:line" of the value at a place, or of the nearest enclosing value that exists (a
  // missing key is reported at its object).
  std::string where(Place place) const {
    for (; !place.top(); place = place.parent()) {
      if (const int line = lineOfPlace(text_, place); line > 0) {
        return file_ + ":" + std::to_string(line);
      }
    }
    return file_ + ":1";
  }

  // Both bounds are inclusive. Callers narrow the result with a cast, so the bounds they pass must
  // fit the type they store it in. A number written with a fraction is refused even if it is
  // whole, such as 5.0.
  int64_t integer(const json &v, const Place &place, int64_t lo, int64_t hi) const {
    if (!v.is_number_integer()) {
      fail(place, "must be a whole number");
    }
    int64_t n = 0;
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      // Without this test a huge value would wrap in the cast and could pass the range check:
      // 18446744073709551615 would become -1, which activeScene allows.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail(place, "is out of range");
      }
      n = static_cast<int64_t>(u);
    } else {
      n = v.get<int64_t>();
    }
    if (n < lo || n > hi) {
      fail(place, "must lie in " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    return n;
  }

  // An empty text passes; callers that need a name or a path test for it themselves.
  std::string text(const json &v, const Place &place) const {
    if (!v.is_string()) {
      fail(place, "must be a text");
    }
    return v.get<std::string>();
  }

  // Call it only with an object, because key() of an iterator over anything else throws. The place
  // of the unknown key itself is reported, so the message points at its own line.
  void onlyKeys(const json &object, const Place &place, const std::set<std::string> &keys) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (keys.count(it.key()) == 0) {
        fail(place.key(it.key()), "unknown key");
      }
    }
  }

private:
  std::string file_;
  const std::string &text_;
};

// Checks the keys of the whole top level, including those that later phases read, so a new
// top-level key must be added to this list or it is refused. Keys that are absent leave the spec's
// defaults.
void readHeader(const json &doc, const Reader &r, ProjectSpec &p) {
  const Place top;
  r.onlyKeys(doc, top,
             {"project", "ntsc", "picture", "clips", "storyboard", "activeScene", "hostVersion",
              "sound", "soundOffset"});
  if (doc.contains("project")) {
    p.number = static_cast<int32_t>(r.integer(doc["project"], top.key("project"), 0, 99999));
  }
  if (doc.contains("ntsc")) {
    if (!doc["ntsc"].is_boolean()) {
      r.fail(top.key("ntsc"), "must be true or false");
    }
    p.ntsc = doc["ntsc"].get<bool>();
  }
  // The default height follows the standard, so "ntsc" must have been read by now: 480 lines for
  // NTSC, otherwise 576.
  p.picture = std::pair<int16_t, int16_t>{720, static_cast<int16_t>(p.ntsc ? 480 : 576)};
  if (doc.contains("picture")) {
    const json &pic = doc["picture"];
    const Place place = top.key("picture");
    if (pic.is_null()) {
      // An explicit null removes the picture size, whereas leaving the key out keeps the default
      // set above.
      p.picture.reset();
    } else {
      if (!pic.is_array() || pic.size() != 2) {
        r.fail(place, "must be [width, height] or null");
      }
      // 32767 is the largest int16_t, so neither cast can overflow.
      p.picture = std::pair<int16_t, int16_t>{
          static_cast<int16_t>(r.integer(pic[0], place.index(0), 1, 32767)),
          static_cast<int16_t>(r.integer(pic[1], place.index(1), 1, 32767))};
    }
  }
}

// The scene's separate sound: a file FFmpeg reads with sound, and where it starts against
// camera 1's clip.
void readSceneSound(const json &doc, const Reader &r, ProjectSpec &p) {
  const Place top;
  if (doc.contains("sound")) {
    p.sound = r.text(doc["sound"], top.key("sound"));
    // This has to be tested before dvPath, which would join an empty name to the folder and return
    // the folder's path, no longer empty.
    if (p.sound.empty()) {
      r.fail(top.key("sound"), "must name a sound file");
    }
    p.sound = dvPath(p.sound, r.file());
#ifdef KV_HAVE_FFMPEG
    // Opening the file now lets an unreadable file, or one without sound, be reported at its line
    // in the project. A build without FFmpeg stores the path unopened.
    SoundReader reader;
    std::string problem;
    if (!reader.open(p.sound, 0, problem)) {
      throw ProjectError(r.where(top.key("sound")) + ": sound: " + problem);
    }
    if (reader.channels() == 0) {
      throw ProjectError(r.where(top.key("sound")) + ": sound: " + p.sound + " has no sound");
    }
#endif
  }
  if (doc.contains("soundOffset")) {
    const json &v = doc["soundOffset"];
    // Whole and fractional numbers are both accepted, and exactly a day either way still passes.
    if (!v.is_number() || !std::isfinite(v.get<double>()) ||
        std::fabs(v.get<double>()) > kMostSoundOffsetMs) {
      r.fail(top.key("soundOffset"), "must be a number of ms within -" +
                                         std::to_string(kMostSoundOffsetMs) + ".." +
                                         std::to_string(kMostSoundOffsetMs));
    }
    if (!doc.contains("sound")) {
      r.fail(top.key("soundOffset"), "needs \"sound\"");
    }
    p.soundOffsetMs = v.get<double>();
  }
}

// The clip's length must already be set, as it bounds both ends. With 100 frames [10, 10] is a gap
// of one frame, while [10, 9] and [0, 100] are refused. Gaps are kept in the order given, neither
// sorted nor merged.
void readGaps(const json &gaps, const Place &place, const Reader &r, ClipSpec &desc) {
  if (!gaps.is_array()) {
    r.fail(place, "must be a list of [first, last]");
  }
  desc.gaps.reserve(gaps.size());
  for (size_t g = 0; g < gaps.size(); ++g) {
    const Place gp = place.index(g);
    if (!gaps[g].is_array() || gaps[g].size() != 2) {
      r.fail(gp, "must be [first, last]");
    }
    const auto a = static_cast<int32_t>(r.integer(gaps[g][0], gp.index(0), 0, desc.frames - 1));
    const auto b = static_cast<int32_t>(r.integer(gaps[g][1], gp.index(1), a, desc.frames - 1));
    desc.gaps.emplace_back(a, b);
  }
}

// The clip's length: from its DV or footage file, which `frames` may only shorten, or from
// `frames`.
void readFrames(const json &c, const Place &place, const Reader &r, bool ntsc, ClipSpec &desc) {
  // Stays 0 when the clip names no file; the checks below take 0 as "no length known from a file".
  int32_t fileFrames = 0;
  if (c.contains("dv")) {
    desc.dv = r.text(c["dv"], place.key("dv"));
    if (desc.dv.empty()) {
      r.fail(place.key("dv"), "must name a DV file");
    }
    desc.dv = dvPath(desc.dv, r.file());
  }
  if (c.contains("media")) {
    desc.media = r.text(c["media"], place.key("media"));
    if (desc.media.empty()) {
      r.fail(place.key("media"), "must name a footage file");
    }
    desc.media = dvPath(desc.media, r.file());
  }
  // If both keys are given, messages name the footage file and point at "media", though
  // openClipSource gets both paths.
  const std::string &file = desc.media.empty() ? desc.dv : desc.media;
  if (!file.empty()) {
    std::string problem;
    ClipSource source;
    if (!openClipSource(desc.dv, desc.media, ntsc, source, problem)) {
      throw ProjectError(r.where(place.key(desc.media.empty() ? "dv" : "media")) + ": " +
                         place.text() + " (\"" + desc.name + "\"): " + problem);
    }
    fileFrames = source.frames();
  }
  // With a file of 500 frames, "frames": 300 gives 300, 501 is refused and leaving the key out
  // gives 500. Without a file the key is required.
  if (c.contains("frames")) {
    desc.frames =
        static_cast<int32_t>(r.integer(c["frames"], place.key("frames"), 1, kMostClipFrames));
    if (fileFrames > 0 && desc.frames > fileFrames) {
      throw ProjectError(r.where(place.key("frames")) + ": " + place.text() + " (\"" + desc.name +
                         "\"): frames " + std::to_string(desc.frames) + " is more than the " +
                         std::to_string(fileFrames) + " frames of " + file);
    }
  } else if (fileFrames > 0) {
    desc.frames = fileFrames;
  } else {
    r.fail(place.key("frames"), "missing");
  }
}

// The order of the steps matters: the name comes first because readFrames puts it in its messages,
// and the length comes before trims and gaps because it bounds them.
ClipSpec readClip(const json &c, const Place &place, const Reader &r, bool ntsc) {
  if (!c.is_object()) {
    r.fail(place, "must be an object");
  }
  r.onlyKeys(c, place,
             {"name", "id", "frames", "trimIn", "trimOut", "gaps", "dv", "media", "camera"});
  ClipSpec desc;
  if (!c.contains("name")) {
    r.fail(place.key("name"), "missing");
  }
  desc.name = r.text(c["name"], place.key("name"));
  if (desc.name.empty() || desc.name.size() > 200) {
    r.fail(place.key("name"), "must have 1 to 200 characters");
  }
  // Only the range is checked here; whether two clips share an id is left to checkWhole.
  if (c.contains("id")) {
    desc.id = static_cast<uint32_t>(r.integer(c["id"], place.key("id"), 1, 0xFFFFFFFFll));
  }
  readFrames(c, place, r, ntsc, desc);
  if (c.contains("trimIn")) {
    desc.trimIn =
        static_cast<int32_t>(r.integer(c["trimIn"], place.key("trimIn"), 0, desc.frames - 1));
  }
  // The lower bound is the trimIn just read, or its default. With 100 frames and trimIn 20,
  // trimOut may be 20..99, so at least one frame remains in use.
  if (c.contains("trimOut")) {
    desc.trimOut = static_cast<int32_t>(
        r.integer(c["trimOut"], place.key("trimOut"), desc.trimIn, desc.frames - 1));
  }
  // Gaps are bounded by the clip's full length, not by its trimmed part.
  if (c.contains("gaps")) {
    readGaps(c["gaps"], place.key("gaps"), r, desc);
  }
  if (c.contains("camera")) {
    desc.camera = static_cast<int>(r.integer(c["camera"], place.key("camera"), 1, 4));
  }
  return desc;
}

// Needs the video standard from readHeader, as each clip's file is opened with it. The first clip
// refused ends the reading.
void readClips(const json &doc, const Reader &r, ProjectSpec &p) {
  const Place place = Place().key("clips");
  if (!doc.contains("clips")) {
    throw ProjectError(r.file() + ":1: clips: missing");
  }
  const json &clips = doc["clips"];
  if (!clips.is_array()) {
    r.fail(place, "must be a list");
  }
  for (size_t i = 0; i < clips.size(); ++i) {
    p.clips.push_back(readClip(clips[i], place.index(i), r, p.ntsc));
  }
}

// A scene names its clip by text. Only the type of that value is checked here; the name is matched
// against the clips in checkWhole.
void readStoryboard(const json &doc, const Reader &r, ProjectSpec &p) {
  const Place top;
  if (doc.contains("storyboard")) {
    const json &sb = doc["storyboard"];
    if (!sb.is_array()) {
      r.fail(top.key("storyboard"), "must be a list");
    }
    for (size_t i = 0; i < sb.size(); ++i) {
      const Place place = top.key("storyboard").index(i);
      if (!sb[i].is_object()) {
        r.fail(place, "must be an object");
      }
      r.onlyKeys(sb[i], place, {"clip", "type"});
      SceneSpec s;
      if (!sb[i].contains("clip")) {
        r.fail(place.key("clip"), "missing");
      }
      s.clip = r.text(sb[i]["clip"], place.key("clip"));
      if (sb[i].contains("type")) {
        s.type = static_cast<int32_t>(r.integer(sb[i]["type"], place.key("type"), 0, 1000));
      }
      p.storyboard.push_back(s);
    }
  }
  // Read after the scenes because their number sets the upper bound: three scenes allow -1..2.
  // With no scenes the bound is held at 0, so that 0 is still accepted beside -1.
  if (doc.contains("activeScene")) {
    p.activeScene = static_cast<int32_t>(
        r.integer(doc["activeScene"], top.key("activeScene"), -1,
                  std::max<int64_t>(0, static_cast<int64_t>(p.storyboard.size()) - 1)));
  }
  // Every int32_t is allowed; the bounds only ensure that the cast keeps the value.
  if (doc.contains("hostVersion")) {
    p.hostVersion = static_cast<int32_t>(r.integer(doc["hostVersion"], top.key("hostVersion"),
                                                   std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
  }
}

// What only the whole project can tell (names, ids, storyboard clips, the total length): the
// host's own checks, which name the list entry they object to first ("clips[1] (...)").
void checkWhole(const ProjectSpec &p, const Reader &r) {
  // Loads the project into a temporary Media for the sake of the exceptions it throws; the loaded
  // result is dropped.
  try {
    Media check;
    check.loadProject(p);
  } catch (const ProjectError &e) {
    const std::string what = e.what();
    Place place;
    for (const char *list : {"clips", "storyboard"}) {
      const std::string head = std::string(list) + "[";
      if (what.rfind(head, 0) == 0) {
        place = Place().key(list).index(std::stoul(what.substr(head.size())));
      }
    }
    // The message already names its entry, so only file and line are put before it; fail() would
    // add the place a second time.
    throw ProjectError(r.where(place) + ": " + what);
  }
}

} // namespace

// The ranges, the default values and the depth limit are typed out in this text, not taken from
// the constants and checks above, so a change there must be repeated here. Being a raw string, it
// is returned with its line breaks and indentation as they stand.
std::string projectFileHelp() {
  return R"(A project file is one JSON object; every key but "clips" is optional.

  project      the project's number, 0..99999 (default 1); the editor's state file is
               scenesNNN.dat for it
  ntsc         true: NTSC, 29.97 frames a second, 720 x 480; false (default): PAL, 25 a
               second, 720 x 576
  picture      [width, height], each 1..32767, what the host's information record gives
               (default the standard's frame size); null: the host gives no record
  clips        the project's clips, a list of objects:
    name       1..200 characters, unique in the project
    id         the clip's unique id, 1..4294967295, unique; default: the next free one after
               the largest id given (never 0, which the state file keeps for an empty camera)
    frames     the clip's length, 1..10000000; a DV clip takes its file's length, which
               frames may only shorten
    trimIn     the first frame used, 0..frames-1 (default 0)
    trimOut    the last frame used, trimIn..frames-1 (default the last frame)
    gaps       stretches without picture, a list of [first, last] (inclusive), each in
               0..frames-1 with first <= last; they may overlap
    dv         a raw DV file of the project's standard with the clip's pictures (Linux
               builds); a relative path is taken from the project file's folder
    media      a footage file FFmpeg reads instead (Linux builds), relative as dv
    camera     the camera that recorded the clip, 1..4: whose calibrated clock kvhost sync
               applies (default: the clips in order take the cameras not named)
  storyboard   the storyboard's scenes in order, a list of objects:
    clip       the name of a clip of the project
    type       the scene's type, 0..1000 (default 1); the editor puts its result after
               the active scene and past the scenes of type 2 or with inserts that follow
  activeScene  the index of the active scene in storyboard, -1 (none) or 0..scenes-1
               (default 0)
  hostVersion  the version the host reports (-2147483648..2147483647, default 1000); a
               plug-in may refuse old hosts
  sound        a separate sound file (a recorder's; any file FFmpeg reads with sound,
               relative as dv) that is the scene's sound instead of camera 1's clip's: the
               render, the interchange files and the live window play it (Linux builds)
  soundOffset  where the sound file starts against camera 1's clip's frame 0, in ms,
               positive = later (default 0); kvhost sync --audio lines the file up by its
               sound and sets it

A file is at most 16 MB and nested at most 32 levels deep.

kvhost sync lines the clips up against camera 1's clip and sets their trimIn: each clip by
the first of its start timecode (--timecode), its recording time with the cameras'
calibration (--calibration) and its file's creation date (--file-time) that camera 1's clip
has too; with --audio a sure match of its sound refines that, places a clip none of them
places, and lines the sound file up (soundOffset).
)";
}

// Returns a spec only when all phases have passed; the first problem found throws, so a caller
// never gets a half-read project.
ProjectSpec parseProject(const std::string &text, const std::string &fileName) {
  const json doc = parseJson(text, fileName);
  const Reader r(fileName, text);
  // A lone number or a list is valid JSON too, and the phases below look up keys, so anything but
  // an object must be refused first.
  if (!doc.is_object()) {
    throw ProjectError(fileName + ":1: the project must be a JSON object");
  }
  ProjectSpec p;
  // The header goes first because the clips need its video standard, and checkWhole goes last
  // because it loads the finished spec.
  readHeader(doc, r, p);
  readSceneSound(doc, r, p);
  readClips(doc, r, p);
  readStoryboard(doc, r, p);
  checkWhole(p, r);
  return p;
}

} // namespace sim
