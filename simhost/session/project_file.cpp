// The project file: JSON with the project number, video standard, picture size, clips and
// storyboard.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/clip_source.h"
#include "world/media.h"

namespace sim {

namespace {

using nlohmann::json;

int lineOfOffset(const std::string &text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    }
  }
  return line;
}

// The line on which each value of an already valid JSON text starts (for an object's member:
// the line of its key), by the paths the reader names them with: "clips[1].gaps[0][1]".
std::map<std::string, int> linesOfPaths(const std::string &text) {
  struct Frame {
    bool array;
    size_t index;
    std::string key;
    bool expectKey;
  };
  std::vector<Frame> stack;
  std::map<std::string, int> lines;
  int line = 1;
  auto pathOf = [&stack] {
    std::string path;
    for (const Frame &f : stack) {
      if (f.array) {
        path += "[" + std::to_string(f.index) + "]";
      } else {
        path += (path.empty() ? "" : ".") + f.key;
      }
    }
    return path;
  };
  auto skipString = [&](size_t &i) {
    std::string raw;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        raw += text[i++];
      }
      raw += text[i];
    }
    return raw;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == ':') {
    } else if (c == ',') {
      if (!stack.empty()) {
        if (stack.back().array) {
          ++stack.back().index;
        } else {
          stack.back().expectKey = true;
        }
      }
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) {
        stack.pop_back();
      }
    } else if (c == '"' && !stack.empty() && !stack.back().array && stack.back().expectKey) {
      stack.back().key = skipString(i);
      stack.back().expectKey = false;
      lines.emplace(pathOf(), line);
    } else {
      lines.emplace(pathOf(), line);
      if (c == '{' || c == '[') {
        stack.push_back(Frame{c == '[', 0, {}, c == '{'});
      } else if (c == '"') {
        skipString(i);
      } else {
        while (i + 1 < text.size() && std::string_view(",}] \t\r\n").find(text[i + 1]) ==
                                          std::string_view::npos) {
          ++i;
        }
      }
    }
  }
  return lines;
}

// A DV or footage file named in a project is found relative to the project file's folder.
std::string dvPath(const std::string &given, const std::string &projectFile) {
  const std::filesystem::path path(given);
  const std::filesystem::path folder = std::filesystem::path(projectFile).parent_path();
  if (path.is_absolute() || folder.empty()) {
    return given;
  }
  return (folder / path).string();
}

class Reader {
public:
  Reader(std::string file, const std::string &text)
      : file_(std::move(file)), lines_(linesOfPaths(text)) {}

  [[noreturn]] void fail(const std::string &path, const std::string &problem) const {
    throw ProjectError(where(path) + ": " + path + ": " + problem);
  }

  // "file:line" of the value at path, or of the nearest enclosing value that exists (a
  // missing key is reported at its object).
  std::string where(std::string path) const {
    while (!path.empty()) {
      const auto it = lines_.find(path);
      if (it != lines_.end()) {
        return file_ + ":" + std::to_string(it->second);
      }
      const size_t cut = path.find_last_of(".[");
      path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return file_ + ":1";
  }

  int64_t integer(const json &v, const std::string &path, int64_t lo, int64_t hi) const {
    if (!v.is_number_integer()) {
      fail(path, "must be a whole number");
    }
    int64_t n = 0;
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail(path, "is out of range");
      }
      n = static_cast<int64_t>(u);
    } else {
      n = v.get<int64_t>();
    }
    if (n < lo || n > hi) {
      fail(path, "must lie in " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    return n;
  }

  std::string text(const json &v, const std::string &path) const {
    if (!v.is_string()) {
      fail(path, "must be a text");
    }
    return v.get<std::string>();
  }

  void onlyKeys(const json &object, const std::string &path,
                const std::set<std::string> &keys) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (keys.count(it.key()) == 0) {
        fail(path.empty() ? it.key() : path + "." + it.key(), "unknown key");
      }
    }
  }

private:
  std::string file_;
  std::map<std::string, int> lines_;
};

} // namespace

ProjectSpec parseProject(const std::string &text, const std::string &fileName) {
  json doc;
  try {
    doc = json::parse(text);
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
  const Reader r(fileName, text);
  if (!doc.is_object()) {
    throw ProjectError(fileName + ":1: the project must be a JSON object");
  }
  r.onlyKeys(doc, "",
             {"project", "ntsc", "picture", "clips", "storyboard", "activeScene", "hostVersion"});
  ProjectSpec p;
  if (doc.contains("project")) {
    p.number = static_cast<int32_t>(r.integer(doc["project"], "project", 0, 99999));
  }
  if (doc.contains("ntsc")) {
    if (!doc["ntsc"].is_boolean()) {
      r.fail("ntsc", "must be true or false");
    }
    p.ntsc = doc["ntsc"].get<bool>();
  }
  p.picture = std::pair<int16_t, int16_t>{720, static_cast<int16_t>(p.ntsc ? 480 : 576)};
  if (doc.contains("picture")) {
    const json &pic = doc["picture"];
    if (pic.is_null()) {
      p.picture.reset();
    } else {
      if (!pic.is_array() || pic.size() != 2) {
        r.fail("picture", "must be [width, height] or null");
      }
      p.picture = std::pair<int16_t, int16_t>{
          static_cast<int16_t>(r.integer(pic[0], "picture[0]", 1, 32767)),
          static_cast<int16_t>(r.integer(pic[1], "picture[1]", 1, 32767))};
    }
  }
  if (!doc.contains("clips")) {
    throw ProjectError(fileName + ":1: clips: missing");
  }
  const json &clips = doc["clips"];
  if (!clips.is_array()) {
    r.fail("clips", "must be a list");
  }
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string path = "clips[" + std::to_string(i) + "]";
    const json &c = clips[i];
    if (!c.is_object()) {
      r.fail(path, "must be an object");
    }
    r.onlyKeys(c, path, {"name", "id", "frames", "trimIn", "trimOut", "gaps", "dv", "media"});
    ClipSpec desc;
    if (!c.contains("name")) {
      r.fail(path + ".name", "missing");
    }
    desc.name = r.text(c["name"], path + ".name");
    if (desc.name.empty() || desc.name.size() > 200) {
      r.fail(path + ".name", "must have 1 to 200 characters");
    }
    if (c.contains("id")) {
      desc.id = static_cast<uint32_t>(r.integer(c["id"], path + ".id", 1, 0xFFFFFFFFll));
    }
    // A DV or footage clip's frames come from its file; a number given as well may only
    // shorten it.
    int32_t dvFrames = 0;
    if (c.contains("dv")) {
      desc.dv = r.text(c["dv"], path + ".dv");
      if (desc.dv.empty()) {
        r.fail(path + ".dv", "must name a DV file");
      }
      desc.dv = dvPath(desc.dv, fileName);
    }
    if (c.contains("media")) {
      desc.media = r.text(c["media"], path + ".media");
      if (desc.media.empty()) {
        r.fail(path + ".media", "must name a footage file");
      }
      desc.media = dvPath(desc.media, fileName);
    }
    if (!desc.dv.empty() || !desc.media.empty()) {
      const std::string key = path + (desc.media.empty() ? ".dv" : ".media");
      const std::string label = path + " (\"" + desc.name + "\")";
      std::string problem;
      ClipSource source;
      if (!openClipSource(desc.dv, desc.media, p.ntsc, source, problem)) {
        throw ProjectError(r.where(key) + ": " + label + ": " + problem);
      }
      dvFrames = source.frames();
    }
    if (c.contains("frames")) {
      desc.frames = static_cast<int32_t>(r.integer(c["frames"], path + ".frames", 1, 10'000'000));
      if (dvFrames > 0 && desc.frames > dvFrames) {
        throw ProjectError(r.where(path + ".frames") + ": " + path + " (\"" + desc.name +
                           "\"): frames " + std::to_string(desc.frames) + " is more than the " +
                           std::to_string(dvFrames) + " frames of " +
                           (desc.media.empty() ? desc.dv : desc.media));
      }
    } else if (dvFrames > 0) {
      desc.frames = dvFrames;
    } else {
      r.fail(path + ".frames", "missing");
    }
    if (c.contains("trimIn")) {
      desc.trimIn =
          static_cast<int32_t>(r.integer(c["trimIn"], path + ".trimIn", 0, desc.frames - 1));
    }
    if (c.contains("trimOut")) {
      desc.trimOut = static_cast<int32_t>(
          r.integer(c["trimOut"], path + ".trimOut", desc.trimIn, desc.frames - 1));
    }
    if (c.contains("gaps")) {
      const json &gaps = c["gaps"];
      if (!gaps.is_array()) {
        r.fail(path + ".gaps", "must be a list of [first, last]");
      }
      for (size_t g = 0; g < gaps.size(); ++g) {
        const std::string gp = path + ".gaps[" + std::to_string(g) + "]";
        if (!gaps[g].is_array() || gaps[g].size() != 2) {
          r.fail(gp, "must be [first, last]");
        }
        const int32_t a =
            static_cast<int32_t>(r.integer(gaps[g][0], gp + "[0]", 0, desc.frames - 1));
        const int32_t b =
            static_cast<int32_t>(r.integer(gaps[g][1], gp + "[1]", a, desc.frames - 1));
        desc.gaps.emplace_back(a, b);
      }
    }
    p.clips.push_back(desc);
  }
  if (doc.contains("storyboard")) {
    const json &sb = doc["storyboard"];
    if (!sb.is_array()) {
      r.fail("storyboard", "must be a list");
    }
    for (size_t i = 0; i < sb.size(); ++i) {
      const std::string path = "storyboard[" + std::to_string(i) + "]";
      if (!sb[i].is_object()) {
        r.fail(path, "must be an object");
      }
      r.onlyKeys(sb[i], path, {"clip", "type"});
      SceneSpec s;
      if (!sb[i].contains("clip")) {
        r.fail(path + ".clip", "missing");
      }
      s.clip = r.text(sb[i]["clip"], path + ".clip");
      if (sb[i].contains("type")) {
        s.type = static_cast<int32_t>(r.integer(sb[i]["type"], path + ".type", 0, 1000));
      }
      p.storyboard.push_back(s);
    }
  }
  if (doc.contains("activeScene")) {
    p.activeScene = static_cast<int32_t>(r.integer(
        doc["activeScene"], "activeScene", -1,
        std::max<int64_t>(0, static_cast<int64_t>(p.storyboard.size()) - 1)));
  }
  if (doc.contains("hostVersion")) {
    p.hostVersion = static_cast<int32_t>(r.integer(doc["hostVersion"], "hostVersion",
                                                   std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
  }
  // What only the whole project can tell (names, ids, storyboard clips).
  try {
    Media check;
    check.loadProject(p);
  } catch (const ProjectError &e) {
    // The whole-project checks name the value they object to first ("clips[1] (...)").
    const std::string what = e.what();
    throw ProjectError(r.where(what.substr(0, what.find_first_of(" :"))) + ": " + what);
  }
  return p;
}

} // namespace sim
