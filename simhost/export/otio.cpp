#include "export/otio.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "export/edl.h"
#include "export/url.h"

namespace kvhost {

namespace {

using nlohmann::json;

// The division is done in double to keep fractional rates: 30000 over 1001 gives about 29.97.
double rateOf(const FlatScene &s) {
  return static_cast<double>(s.rateNum) / s.rateDen;
}

json rationalTime(int64_t frames, const FlatScene &s) {
  return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rateOf(s)}, {"value", frames}};
}

json timeRange(int64_t start, int64_t frames, const FlatScene &s) {
  return {{"OTIO_SCHEMA", "TimeRange.1"},
          {"start_time", rationalTime(start, s)},
          {"duration", rationalTime(frames, s)}};
}

// The last part of the path, its bytes as they are (a code page of the system's would change
// them where they are not UTF-8).
std::string fileName(const std::string &path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

json mediaReference(const SceneClip &c, const FlatScene &s) {
  const json available = timeRange(0, c.frames, s);
  if (c.footage.empty()) {
    return {{"OTIO_SCHEMA", "MissingReference.1"},
            {"name", c.name},
            {"available_range", available},
            {"metadata", {{"kvartet", {{"clipId", c.id}, {"synthetic", true}}}}}};
  }
  return {{"OTIO_SCHEMA", "ExternalReference.1"},
          {"name", fileName(c.footage)},
          {"target_url", fileUrl(c.footage)},
          {"available_range", available},
          {"metadata", json::object()}};
}

// A null sourceRange, as the track and the stack pass, sets no trim, so their length follows from
// their children.
json item(const char *schema, const std::string &name, json sourceRange) {
  return {{"OTIO_SCHEMA", schema},       {"name", name},
          {"source_range", sourceRange}, {"effects", json::array()},
          {"markers", json::array()},    {"enabled", true},
          {"metadata", json::object()}};
}

// st.clip must be a valid index into the scene's clips; writeOtio checks it before calling. In the
// metadata, insert is -1 for a stretch that does not come from an insert.
json clipItem(const Stretch &st, const FlatScene &s, const std::string &reel) {
  const SceneClip &c = s.clips[static_cast<size_t>(st.clip)];
  json clip = item("Clip.2", c.name, timeRange(st.sourceIn, st.frames, s));
  clip["media_references"] = {{"DEFAULT_MEDIA", mediaReference(c, s)}};
  clip["active_media_reference_key"] = "DEFAULT_MEDIA";
  clip["metadata"] = {{"kvartet", {{"reel", reel}, {"insert", st.fromInsert ? st.insert : -1}}}};
  return clip;
}

// A time in frames that need not be whole: the project's sound file lies where its offset puts
// it, between frames too (a time's value is a real number).
json framesValue(double frames) {
  const double whole = std::round(frames);
  return std::fabs(frames - whole) < 1e-9 ? json(static_cast<int64_t>(whole)) : json(frames);
}

json timeRangeOf(double start, double frames, const FlatScene &s) {
  const json rate = rateOf(s);
  return {{"OTIO_SCHEMA", "TimeRange.1"},
          {"start_time",
           {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", framesValue(start)}}},
          {"duration",
           {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", framesValue(frames)}}}};
}

// The project's sound file under the scene: from the frame its offset gives, or, where it
// starts after the scene does, a gap of silence and then the file from its start.
json soundFileItems(const SceneSound &sound, const FlatScene &s, const std::string &reel) {
  const SceneClip &file = sound.file;
  const double at = sceneFramesOfSamples(sound.source.first, s);
  const double late = std::max(0.0, -at);
  json items = json::array();
  if (late > 0) {
    items.push_back(item("Gap.1", "", timeRangeOf(0, std::min<double>(late, s.frames), s)));
  }
  if (late < s.frames) {
    json clip = item("Clip.2", file.name, timeRangeOf(std::max(0.0, at), s.frames - late, s));
    clip["media_references"] = {
        {"DEFAULT_MEDIA",
         {{"OTIO_SCHEMA", "ExternalReference.1"},
          {"name", file.name},
          {"target_url", fileUrl(file.footage)},
          {"available_range", file.frames > 0 ? timeRange(0, file.frames, s) : json(nullptr)},
          {"metadata", json::object()}}}};
    clip["active_media_reference_key"] = "DEFAULT_MEDIA";
    clip["metadata"] = {{"kvartet", {{"reel", reel}, {"soundFile", true}}}};
    items.push_back(std::move(clip));
  }
  return items;
}

} // namespace

std::string writeOtio(const FlatScene &s) {
  std::vector<std::string> names;
  for (const SceneClip &c : s.clips) {
    names.push_back(c.name);
  }
  const std::vector<std::string> reels = reelNames(names);
  json children = json::array();
  for (const Stretch &st : s.stretches) {
    if (st.clip < 0 || static_cast<size_t>(st.clip) >= s.clips.size()) {
      children.push_back(item("Gap.1", "", timeRange(0, st.frames, s)));
    } else {
      children.push_back(clipItem(st, s, reels[static_cast<size_t>(st.clip)]));
    }
  }
  json track = item("Track.1", "V1", nullptr);
  track["kind"] = "Video";
  track["children"] = std::move(children);
  json stack = item("Stack.1", "tracks", nullptr);
  stack["children"] = json::array({std::move(track)});
  // The scene's sound, one clip under the whole scene.
  const SceneSound &sound = s.sound;
  if (sound.separate() && sound.present(s.clips)) {
    json audio = item("Track.1", "A1", nullptr);
    audio["kind"] = "Audio";
    names.push_back(sound.file.name); // a reel of its own, as in the EDL
    audio["children"] = soundFileItems(sound, s, reelNames(names).back());
    stack["children"].push_back(std::move(audio));
  } else if (sound.present(s.clips)) {
    const Stretch whole{0, s.frames, sound.clip, sound.sourceIn, false, -1};
    json audio = item("Track.1", "A1", nullptr);
    audio["kind"] = "Audio";
    audio["children"] = json::array({clipItem(whole, s, reels[static_cast<size_t>(sound.clip)])});
    stack["children"].push_back(std::move(audio));
  }
  const json timeline = {
      {"OTIO_SCHEMA", "Timeline.1"},
      {"name", s.title},
      {"global_start_time", rationalTime(edlRecordStart(s.timecodeRate), s)},
      {"tracks", std::move(stack)},
      {"metadata", {{"kvartet", {{"project", s.projectNumber}, {"scene", s.name}}}}}};
  // A file name need not be UTF-8: its bytes become U+FFFD in the name (the URL keeps them).
  return timeline.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace kvhost
