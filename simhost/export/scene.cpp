/*
 * Turns the active scene of the world's storyboard into the flat description that the exports and
 * the renderer read, and works out the geometry and timing that go with it. flattenActiveScene
 * takes the shown frames from the world, joins them into stretches through stretchesOf and opens
 * the clips' files to learn their format and sound. picturesOf unrolls the stretches again to one
 * entry a frame. renderFrameOf picks the output frame and fitPicture places a picture in it. A
 * file that will not open leaves its values at 0 and does not stop the export.
 */
#include "export/scene.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

#ifdef KV_HAVE_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}

#include "media/media_file.h"
#endif
#include "media/sound.h"
#include "world/media.h"
#include "world/strings.h"
#include "world/world.h"

namespace kvhost {

namespace {

// Works on the text of the path alone: "a/../b.dv" loses its "a/.." without a look at links on
// disk. An empty path stays empty, since that marks a clip without a file, and a path the system
// cannot resolve comes back as given.
std::string absolutePath(const std::string &path) {
  if (path.empty()) {
    return path;
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// The size, rate and pixel aspect of the file's picture and the rate of its sound, as its
// streams give them; left 0 where the file says nothing (or this host reads no such files).
void readFileFormat(const std::string &file, SceneClip &clip) {
#ifdef KV_HAVE_FFMPEG
  sim::MediaFile media;
  std::string problem; // a file the clip loaded from: what it lacks is left unknown
  if (!media.open(file, problem)) {
    return;
  }
  // A negative index means the file has no such stream, so picture and sound are each asked for
  // before their index is used.
  if (media.videoStream() >= 0) {
    AVStream *video = media.format()->streams[media.videoStream()];
    const AVRational rate = av_guess_frame_rate(media.format(), video, nullptr);
    const AVRational aspect = av_guess_sample_aspect_ratio(media.format(), video, nullptr);
    clip.width = video->codecpar->width;
    clip.height = video->codecpar->height;
    // Both halves of the fraction are taken together or not at all, so a reader never meets a rate
    // such as 25/0.
    if (rate.num > 0 && rate.den > 0) {
      clip.rateNum = rate.num, clip.rateDen = rate.den;
    }
    if (aspect.num > 0 && aspect.den > 0) {
      clip.pixelAspectNum = aspect.num, clip.pixelAspectDen = aspect.den;
    }
  }
  if (media.audioStream() >= 0) {
    clip.soundRate = media.format()->streams[media.audioStream()]->codecpar->sample_rate;
  }
#else
  (void)file;
  (void)clip;
#endif
}

// The project's separate sound file as the exports name it: its sound's channels and rate,
// and its length in the scene's frames where the file gives one.
SceneClip soundFileOf(const std::string &file, bool ntsc) {
  // Both kinds of slash end a folder, whatever system the path was written on.
  const size_t slash = file.find_last_of("/\\");
  SceneClip clip{slash == std::string::npos ? file : file.substr(slash + 1), 0, 0,
                 absolutePath(file)};
  sim::SoundReader sound;
  std::string problem; // the project checked it on loading: a file that fails now has none
  if (sound.open(file, 0, problem)) {
    clip.soundChannels = sound.channels();
  }
#ifdef KV_HAVE_FFMPEG
  sim::MediaFile media;
  if (media.open(file, problem) && media.audioStream() >= 0) {
    clip.soundRate = media.format()->streams[media.audioStream()]->codecpar->sample_rate;
    // FFmpeg counts the duration in units of 1/AV_TIME_BASE second and gives a negative number
    // where it is unknown. The cast drops a part frame: 10 seconds are 250 frames in PAL and 299
    // (from 299.7) in NTSC.
    if (media.format()->duration > 0) {
      const double seconds = static_cast<double>(media.format()->duration) / AV_TIME_BASE;
      clip.frames = static_cast<int32_t>(seconds * (ntsc ? 30000.0 / 1001.0 : 25.0));
    }
  }
#else
  (void)ntsc;
#endif
  return clip;
}

} // namespace

// Solves width * aspect / height = 4/3 for the pixel aspect and reduces the fraction: 720x576
// gives 2304/2160, and dividing by 144 leaves 16/15. Both sides of the frame must be above 0.
void framePixelAspect(const FlatScene &scene, int &num, int &den) {
  const int64_t w = int64_t{scene.height} * 4, h = int64_t{scene.width} * 3;
  const int64_t common = std::gcd(w, h);
  num = static_cast<int>(w / common);
  den = static_cast<int>(h / common);
}

// The project's frame is filled in first, and a chosen size or else the master's own picture
// overwrites it. A master without footage, or with a side below 16, leaves it standing.
RenderFrame renderFrameOf(const FlatScene &scene, int width, int height) {
  RenderFrame f;
  f.width = scene.width;
  f.height = scene.height;
  framePixelAspect(scene, f.aspectNum, f.aspectDen);
  const SceneClip *master =
      scene.master >= 0 && static_cast<size_t>(scene.master) < scene.clips.size()
          ? &scene.clips[static_cast<size_t>(scene.master)]
          : nullptr;
  if (width > 0 && height > 0) {
    // A choice equal to the project's frame keeps its 4:3 pixels: in a 720x576 project that size
    // stays at 16:15, while 1280x720 gets square ones.
    if (width != f.width || height != f.height) {
      f.width = width, f.height = height;
      f.aspectNum = f.aspectDen = 1;
    }
  } else if (master != nullptr && !master->footage.empty() && master->width >= 16 &&
             master->height >= 16) {
    // Even sides, as 4:2:0 pictures need.
    f.width = master->width & ~1;
    f.height = master->height & ~1;
    f.aspectNum = master->pixelAspectNum > 0 ? master->pixelAspectNum : 1;
    f.aspectDen = master->pixelAspectDen > 0 ? master->pixelAspectDen : 1;
  }
  // Judged last, on the final height, whichever case has set it.
  f.hd = f.height >= 720;
  return f;
}

// Cross-multiplying keeps the comparison exact in integers. A 4:3 picture in 1920x1080 with square
// pixels gives 4320 against 5760, hence a width of 1440 at x = 240. An aspect that is not above 0
// fills the whole frame.
PictureBox fitPicture(const RenderFrame &frame, int64_t aspectNum, int64_t aspectDen) {
  PictureBox b{0, 0, frame.width, frame.height};
  if (aspectNum <= 0 || aspectDen <= 0) {
    return b;
  }
  // Compared as display widths over heights: the picture's against the frame's.
  const int64_t pictureW = aspectNum * frame.height * frame.aspectDen;
  const int64_t frameW = aspectDen * frame.width * frame.aspectNum;
  if (pictureW > frameW) { // wider: bars above and below
    // Adding 1 and clearing the lowest bit rounds an odd height up to an even one, and the clamp
    // leaves a very flat picture 2 lines. 16:9 in 720x576 at 16:15 gives 576 * 103680 / 138240 =
    // 432 lines.
    b.height = static_cast<int>(
        std::clamp<int64_t>((int64_t{frame.height} * frameW / pictureW + 1) & ~1, 2, frame.height));
  } else if (pictureW < frameW) { // narrower: bars at the sides
    b.width = static_cast<int>(
        std::clamp<int64_t>((int64_t{frame.width} * pictureW / frameW + 1) & ~1, 2, frame.width));
  }
  // The division binds before the mask, so the margin is halved first and then lowered to an even
  // number.
  b.x = (frame.width - b.width) / 2 & ~1;
  b.y = (frame.height - b.height) / 2 & ~1;
  return b;
}

// At 25 frames a second 1920 samples make one frame, at 30000/1001 it takes 1601.6.
double sceneFramesOfSamples(int64_t samples, const FlatScene &scene) {
  return static_cast<double>(samples) * scene.rateNum / (48000.0 * scene.rateDen);
}

// Material frames 10, 11, 12, 20 of one clip become two stretches, three frames from 10 and one
// from 20. The stretches follow each other without gaps, so recordIn is the index of the first
// frame in the list.
std::vector<Stretch> stretchesOf(const std::vector<sim::ShownFrame> &frames) {
  std::vector<Stretch> out;
  for (size_t p = 0; p < frames.size(); ++p) {
    const sim::ShownFrame &f = frames[p];
    if (!out.empty()) {
      Stretch &s = out.back();
      const bool sameElement =
          s.clip == f.clip && s.fromInsert == f.fromInsert && s.insert == f.insert;
      // Black has no material to run on, so its frames join whatever their number; a clip's frame
      // must be the very next one, and a repeated or skipped frame starts a new stretch.
      if (sameElement && (f.clip < 0 || f.materialFrame == s.sourceIn + s.frames)) {
        ++s.frames;
        continue;
      }
    }
    Stretch s;
    s.recordIn = static_cast<int32_t>(p);
    s.frames = 1;
    s.clip = f.clip;
    s.sourceIn = f.clip < 0 ? 0 : f.materialFrame;
    s.fromInsert = f.fromInsert;
    s.insert = f.insert;
    out.push_back(s);
  }
  return out;
}

// A failure returns before the scene is touched; otherwise its old content is dropped whole.
bool flattenActiveScene(FlatScene &scene, std::string &error) {
  const sim::Media &media = sim::world().media;
  const int index = media.activeSceneIndex();
  const std::vector<sim::SceneView> scenes = media.scenes();
  if (index < 0 || static_cast<size_t>(index) >= scenes.size()) {
    error = "the storyboard has no active scene to export";
    return false;
  }
  const sim::SceneView &view = scenes[static_cast<size_t>(index)];
  const sim::AvRecord *record = media.record(view.element->record);
  scene = FlatScene{};
  scene.serial = view.element->serial;
  // An element without a record still exports, with an empty name and, below, -1 as its master.
  scene.name = record != nullptr ? sim::toUtf8(record->name) : "";
  scene.projectNumber = media.projectNumber();
  scene.title = "KVARTET PROJECT " + std::to_string(scene.projectNumber) + " " + scene.name;
  scene.ntsc = media.ntsc();
  scene.rateNum = scene.ntsc ? 30000 : 25;
  scene.rateDen = scene.ntsc ? 1001 : 1;
  scene.timecodeRate = timecodeRate(scene.ntsc);
  scene.width = media.frameWidth();
  scene.height = media.frameHeight();
  scene.master = record != nullptr ? record->clip : -1;
  scene.masterSourceIn = view.sourceIn;
  scene.stretches = stretchesOf(media.flattenScene(view.element->serial));
  for (const Stretch &s : scene.stretches) {
    scene.frames += s.frames;
  }
  for (const sim::Clip &c : media.clips()) {
    const std::string &file = c.desc.media.empty() ? c.desc.dv : c.desc.media;
    SceneClip clip{c.desc.name, c.desc.id, c.desc.frames, absolutePath(file)};
    sim::SoundReader sound;
    std::string problem; // a file that loaded but whose sound cannot be read: no sound
    if (!file.empty() && sound.open(file, 0, problem)) {
      clip.soundChannels = sound.channels();
    }
    if (!file.empty()) {
      readFileFormat(file, clip);
    }
    // A clip is added even if its file gave nothing, because stretches and the master refer to
    // clips by their index in this list.
    scene.clips.push_back(std::move(clip));
  }
  // Needs the master and its source frame, which are set above.
  scene.sound.source = sim::sceneSound(media.project(), scene.master, scene.masterSourceIn);
  if (scene.sound.separate()) {
    scene.sound.file = soundFileOf(scene.sound.source.file, scene.ntsc);
  } else if (!scene.sound.source.file.empty()) { // the master's own file (none: synthetic)
    scene.sound.clip = scene.master;
    scene.sound.sourceIn = scene.masterSourceIn;
  }
  return true;
}

std::vector<uint64_t> storyboardScenes() {
  std::vector<uint64_t> serials;
  for (const sim::SceneView &v : sim::world().media.scenes()) {
    serials.push_back(v.element->serial);
  }
  return serials;
}

std::vector<ScenePicture> picturesOf(const FlatScene &scene) {
  std::vector<ScenePicture> out;
  out.reserve(static_cast<size_t>(scene.frames));
  for (const Stretch &s : scene.stretches) {
    // Three frames from 10 give 10, 11, 12; a black stretch gives frame 0 each time.
    for (int32_t k = 0; k < s.frames; ++k) {
      out.push_back({s.clip, s.clip < 0 ? 0 : s.sourceIn + k});
    }
  }
  return out;
}

} // namespace kvhost
