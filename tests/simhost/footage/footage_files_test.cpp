// Footage clips: a clip names any file FFmpeg's libraries read. Its frames, addressed by index
// whatever the codec, are what ffmpeg itself decodes, scaled to the frame; the quad view shows
// them; a session through such clips ends as it does on synthetic clips; the sound comes in one
// format. Files are made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "footage_samples.h"
#include "media/footage.h"
#include "media/frame_cache.h"
#include "media/sound.h"
#include "session_fixture.h"
#include "world/world.h"

namespace fs = std::filesystem;

namespace {

using kvtest::FootageFiles;

// The ffmpeg program is the build machine's (64-bit); the 32-bit host decodes with the i386
// libraries, whose SIMD code rounds a few pixels of some codecs (MPEG-4) one level apart.
constexpr int kDecoderSlack = sizeof(void *) == 4 ? 1 : 0;

// The largest difference of Y, U or V between two pixels.
int delta(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  }
  return d;
}

TEST(FootageUnsupported, IsOneClearLine) {
  if (sim::footageSupported()) {
    GTEST_SKIP() << "this build shows footage clips";
  }
  try {
    sim::parseProject(R"({"clips": [{"name": "Cam A", "media": "a.mp4"}]})", "proj.json");
    ADD_FAILURE() << "a footage clip was accepted";
  } catch (const sim::ProjectError &e) {
    EXPECT_EQ(std::string(e.what()),
              "proj.json:1: clips[0] (\"Cam A\"): " + std::string(sim::kFootageUnsupported));
  }
}

class FootageClips : public kvtest::SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (!sim::footageSupported()) {
      GTEST_SKIP() << "this build has no FFmpeg libraries";
    }
    if (!FootageFiles::get().ok) {
      GTEST_SKIP() << "ffmpeg is not installed: no footage to test with";
    }
  }
  FootageFiles &files() { return FootageFiles::get(); }

  std::unique_ptr<sim::Footage> open(const std::string &name, bool ntsc = false) {
    std::string problem;
    auto f = sim::Footage::open(files().path(name).string(), ntsc, problem);
    EXPECT_NE(f, nullptr) << problem;
    return f;
  }

  // Pixels of a decoded frame that differ from ffmpeg's decoding of frame n by more than the
  // decoders of the two builds may (see kDecoderSlack), -1 = ffmpeg has no frame n.
  static int differences(const std::vector<uint32_t> &got, const std::vector<uint8_t> &ref, int n,
                         int lines = 576) {
    const size_t size = 720u * static_cast<size_t>(lines) * 3;
    if (ref.size() < (static_cast<size_t>(n) + 1) * size) {
      return -1;
    }
    const uint8_t *frame = ref.data() + static_cast<size_t>(n) * size;
    int wrong = 0;
    for (int l = 0; l < lines; ++l) {
      for (int x = 0; x < 720; ++x) {
        const uint32_t a = got[static_cast<size_t>(l) * 720 + static_cast<size_t>(x)];
        const uint32_t b = FootageFiles::yuva(frame, x, l, lines);
        wrong += delta(a, b) > kDecoderSlack ? 1 : 0;
      }
    }
    return wrong;
  }
};

// Frames asked for out of order (backwards, across key frames, into a group of pictures and
// on from there) are exactly ffmpeg's frames of the same index.
TEST_F(FootageClips, FramesByIndexAreWhatFfmpegDecodes) {
  const int order[] = {59, 0, 31, 13, 14, 15, 47, 12, 11, 58, 1, 30, 29, 36, 5};
  for (const kvtest::FootageSample &s : kvtest::footageSamples()) {
    SCOPED_TRACE(s.file);
    auto f = open(s.file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frames(), kvtest::kSampleFrames);
    const std::vector<uint8_t> &ref = files().reference(s.file);
    std::vector<uint32_t> got(720 * 576);
    for (int n : order) {
      ASSERT_TRUE(f->decode(n, got.data())) << "frame " << n;
      EXPECT_EQ(differences(got, ref, n), 0) << "frame " << n;
    }
    EXPECT_FALSE(f->decode(kvtest::kSampleFrames, got.data()));
    EXPECT_FALSE(f->decode(-1, got.data()));
    EXPECT_EQ(f->undecodable(), 0);
  }
}

// Timestamps that jitter around the rate (a camera's variable frame rate), and an NTSC clip.
TEST_F(FootageClips, VariableFrameRateAndNtscByIndex) {
  ASSERT_TRUE(FootageFiles::ffmpeg(
      "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 40 -vf "
      "\"settb=1/1000,setpts='(N+if(eq(mod(N\\,5)\\,2)\\,0.3\\,0))*40'\" -fps_mode passthrough "
      "-c:v libx264 -bf 2 -g 8 '" +
      files().path("vfr.mkv").string() + "'"));
  ASSERT_TRUE(
      files().make({"ntsc.mp4", "-s 720x480 -c:v libx264 -bf 3 -g 15 -pix_fmt yuv420p", "", 0},
                   "30000/1001", 45));
  struct Case {
    const char *file;
    bool ntsc;
    int frames;
  };
  for (const Case &c : {Case{"vfr.mkv", false, 40}, Case{"ntsc.mp4", true, 45}}) {
    SCOPED_TRACE(c.file);
    const int lines = c.ntsc ? 480 : 576;
    auto f = open(c.file, c.ntsc);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->frames(), c.frames);
    const std::vector<uint8_t> &ref = files().reference(c.file, lines);
    std::vector<uint32_t> got(720u * static_cast<size_t>(lines));
    for (int n : {c.frames - 1, 2, 7, 8, 9, 3, 22}) {
      ASSERT_TRUE(f->decode(n, got.data())) << "frame " << n;
      EXPECT_EQ(differences(got, ref, n, lines), 0) << "frame " << n;
    }
  }
}

// The luma PSNR in dB of a decoded frame against frame n of ffmpeg's frames (planar 4:4:4,
// 720 × 576); 0 when ffmpeg has no frame n.
double lumaPsnr(const std::vector<uint32_t> &got, const std::vector<uint8_t> &ref, int n) {
  const size_t plane = 720u * 576;
  if (ref.size() < (static_cast<size_t>(n) + 1) * plane * 3) {
    return 0;
  }
  const uint8_t *y = ref.data() + static_cast<size_t>(n) * plane * 3;
  double sum = 0;
  for (size_t i = 0; i < plane; ++i) {
    const double d = static_cast<double>(got[i] & 0xFF) - y[i];
    sum += d * d;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(plane) / sum);
}

// Phone footage: pictures stored on their side with a display matrix that turns them, and a
// camera that dropped pictures. Each frame is what ffmpeg shows on the project's frame grid
// (it turns pictures upright; `fps=25` repeats and drops to keep time), by PSNR.
TEST_F(FootageClips, PhoneFootageIsUprightAndKeepsItsTime) {
  const std::string source = "-f lavfi -i testsrc=size=160x120:rate=25 -pix_fmt yuv420p ";
  ASSERT_TRUE(FootageFiles::ffmpeg(source + "-frames:v 12 -c:v libx264 -g 5 '" +
                                   files().path("flat.mp4").string() + "'"));
  // Pictures 1, 6, 11, ... and 3, 10, 17, ... dropped; the rest keep their times.
  ASSERT_TRUE(FootageFiles::ffmpeg(
      source +
      "-vf \"select='not(eq(mod(n\\,5)\\,1)+eq(mod(n\\,7)\\,3))'\" -frames:v 40 "
      "-fps_mode passthrough -c:v libx264 -g 10 -bf 2 '" +
      files().path("dropped.mp4").string() + "'"));
  struct Case {
    std::string file;
    int turn;   // the rotation written into the file, degrees
    int width;  // its picture upright
    int frames; // on the grid
  };
  std::vector<Case> cases;
  for (int turn : {90, 180, 270}) {
    const std::string name = "turned" + std::to_string(turn) + ".mp4";
    ASSERT_TRUE(FootageFiles::ffmpeg("-i '" + files().path("flat.mp4").string() +
                                     "' -c copy -metadata:s:v:0 rotate=" + std::to_string(turn) +
                                     " '" + files().path(name).string() + "'"));
    cases.push_back({name, turn, turn == 180 ? 160 : 120, 12});
  }
  // 40 pictures kept of the first 59: the grid runs to the last one's time.
  cases.push_back({"dropped.mp4", 0, 160, 59});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto f = open(c.file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sourceWidth(), c.width);
    const std::vector<uint8_t> ref = files().filtered(c.file, "fps=25,");
    ASSERT_EQ(f->frames(), c.frames);
    EXPECT_EQ(ref.size(), static_cast<size_t>(c.frames) * 720 * 576 * 3) << "ffmpeg's frames";
    std::vector<uint32_t> got(720 * 576);
    for (int n = 0; n < f->frames(); ++n) {
      ASSERT_TRUE(f->decode(n, got.data())) << "frame " << n;
      EXPECT_GT(lumaPsnr(got, ref, n), 35) << "frame " << n;
    }
  }
}

// A frame whose data is damaged shows black and is counted; its neighbours are unharmed.
TEST_F(FootageClips, AnUndecodableFrameIsBlackAndCounted) {
  // Pictures that decode alone (PNG), so that damage stays in one frame.
  const fs::path damaged = files().path("damaged.mkv");
  ASSERT_TRUE(files().make({"pictures.mkv", "-s 352x288 -c:v png", "", 0}));
  fs::copy_file(files().path("pictures.mkv"), damaged, fs::copy_options::overwrite_existing);
  // Where frame 20's packet lies, from ffprobe.
  const fs::path probe = files().path("packets.txt");
  ASSERT_EQ(std::system(("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of "
                         "csv=p=0 '" +
                         damaged.string() + "' > '" + probe.string() + "'")
                            .c_str()),
            0);
  std::ifstream packets(probe);
  std::string line;
  for (int i = 0; i <= 20 && std::getline(packets, line); ++i) {
  }
  // ffprobe gives the size first, whatever order it is asked in.
  const long size = std::stol(line.substr(0, line.find(',')));
  const long pos = std::stol(line.substr(line.find(',') + 1));
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(pos + size / 2); // its picture data, not the container's block header
    const std::string noise(static_cast<size_t>(std::min(size, 64L)), '\x5a');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  auto f = open("damaged.mkv");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frames(), kvtest::kSampleFrames) << "a damaged frame keeps its place";
  const std::vector<uint8_t> &ref = files().reference("pictures.mkv");
  std::vector<uint32_t> got(720 * 576);
  for (int n : {19, 21, 20, 18}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(f->decode(n, got.data()), n != 20);
    if (n != 20) {
      EXPECT_EQ(differences(got, ref, n), 0);
    }
  }
  EXPECT_EQ(f->undecodable(), 1);

  project.clips = {clip("Cam A", 11, 0)};
  project.clips[0].media = damaged.string();
  loadProject();
  EXPECT_EQ(sim::materialPixel(11, 20, 300, 300), sim::kBlackPixel);
  EXPECT_NE(sim::materialPixel(11, 21, 300, 300), sim::kBlackPixel);
}

TEST_F(FootageClips, TheCacheIsBoundedAndReadsAhead) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read-ahead on its thread" : "decoded when asked");
    sim::FrameCache cache(open("a.mp4"));
    cache.setReadAhead(ahead);
    const std::vector<uint8_t> &ref = files().reference("a.mp4");
    for (int n = 0; n < kvtest::kSampleFrames; ++n) {
      const sim::FrameCache::Frame frame = cache.get(n);
      ASSERT_NE(frame, nullptr);
      ASSERT_EQ(differences(*frame, ref, n), 0) << "frame " << n;
      EXPECT_EQ(cache.get(n), frame) << "a frame asked for again comes from the cache";
      EXPECT_LE(cache.held(), sim::FrameCache::kCapacity);
    }
    EXPECT_EQ(cache.get(kvtest::kSampleFrames), nullptr);
    cache.setReadAhead(false);
    EXPECT_EQ(cache.decodes(), static_cast<size_t>(kvtest::kSampleFrames))
        << "each frame decoded once";
  }
}

// Frames are kept for as many clips as the editor has channels: a session that goes through
// many clips holds the frames of the few it showed last; a clip shown again decodes afresh.
TEST_F(FootageClips, OnlyTheClipsShownLastKeepTheirFrames) {
  constexpr int kClips = static_cast<int>(sim::Material::kWarmFootage) + 3;
  for (int i = 0; i < kClips; ++i) {
    project.clips.push_back(clip("Cam " + std::to_string(i), 11 + static_cast<uint32_t>(i), 0));
    project.clips.back().media = files().path(kvtest::footageSamples()[i % 3].file).string();
  }
  loadProject();
  sim::Material &material = world().media.material();
  material.setReadAhead(true);
  auto holding = [&] {
    int n = 0;
    for (int i = 0; i < kClips; ++i) {
      n += material.frames(11 + static_cast<uint32_t>(i))->held() > 0 ? 1 : 0;
    }
    return n;
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kClips; ++i) {
      SCOPED_TRACE("clip " + std::to_string(i));
      const sim::FrameCache::Frame frame = material.footageFrame(11 + static_cast<uint32_t>(i), 7);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(differences(*frame, files().reference(kvtest::footageSamples()[i % 3].file), 7), 0);
      EXPECT_LE(holding(), static_cast<int>(sim::Material::kWarmFootage));
    }
  }
  EXPECT_EQ(material.frames(11)->held(), 0u) << "the clip used longest ago";
  material.setReadAhead(false);
}

// A window that must not wait for the decoder asks whether a frame is there: the read-ahead
// decodes it on its own thread, a frame skipped to as well, and get() then gives it.
TEST_F(FootageClips, ReadyFramesAreDecodedByTheReadAhead) {
  sim::FrameCache cache(open("a.mp4"));
  cache.setReadAhead(true);
  const std::vector<uint8_t> &ref = files().reference("a.mp4");
  for (int n : {0, 1, 5, 6}) {
    SCOPED_TRACE("frame " + std::to_string(n));
    int looks = 0;
    while (!cache.ready(n) && looks < 100000) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++looks;
    }
    ASSERT_TRUE(cache.ready(n));
    const sim::FrameCache::Frame frame = cache.get(n);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(differences(*frame, ref, n), 0);
  }
  EXPECT_TRUE(cache.ready(kvtest::kSampleFrames)) << "beyond the end: get() answers at once";
  cache.setReadAhead(false);
}

// The tiles of the quad view (the last picture drawn at each place), in reading order.
std::vector<std::vector<int64_t>> quadTiles(sim::World &w) {
  std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> byPlace;
  for (const sim::DrawCall &d : w.gui.draws()) {
    if (d.op == "cgmxYUVAtoOvl" && d.args.size() == 5) {
      byPlace[{d.args[2], d.args[1]}] = d.args;
    }
  }
  std::vector<std::vector<int64_t>> tiles;
  for (const auto &[place, args] : byPlace) {
    tiles.push_back(args);
  }
  return tiles;
}

const char *const kChooseAll = "click choose\nchoose \"Cam A\"\n"
                               "click camera2\nclick choose\nchoose \"Cam B\"\n"
                               "click camera3\nclick choose\nchoose \"Cam C\"\n"
                               "click camera4\nclick choose\nchoose \"Cam D\"\n"
                               "click camera1\n";

TEST_F(FootageClips, TheQuadViewShowsWhatFfmpegDecodesAfterTheTrim) {
  const int trims[] = {3, 7, 11, 0};
  const char *const names[] = {"Cam A", "Cam B", "Cam C", "Cam D"};
  for (size_t i = 0; i < 4; ++i) {
    project.clips.push_back(clip(names[i], 11 + static_cast<uint32_t>(i), 0, trims[i]));
    project.clips.back().media = files().path(kvtest::footageSamples()[i].file).string();
  }
  run(std::string(kChooseAll) + "close\n");
  ASSERT_FALSE(failed()) << failure();
  const std::vector<std::vector<int64_t>> tiles = quadTiles(world());
  ASSERT_EQ(tiles.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<int64_t> &tile = tiles[i];
    const int w = static_cast<int>(tile[3]), h = static_cast<int>(tile[4]);
    // Field 0 of ffmpeg's picture of the first frame after the trim, scaled to the view.
    const std::vector<uint8_t> frame = files().selected(kvtest::footageSamples()[i].file, trims[i]);
    ASSERT_EQ(frame.size(), 720u * 576 * 3);
    std::vector<uint32_t> field(720 * 288);
    for (int l = 0; l < 288; ++l) {
      for (int x = 0; x < 720; ++x) {
        field[static_cast<size_t>(l) * 720 + static_cast<size_t>(x)] =
            FootageFiles::yuva(frame.data(), x, 2 * l);
      }
    }
    HostImage source{reinterpret_cast<uint8_t *>(field.data()), 720, 288, 4, 720 * 4, 0};
    std::vector<uint32_t> scaled(static_cast<size_t>(w) * static_cast<size_t>(h));
    HostImage view{reinterpret_cast<uint8_t *>(scaled.data()),
                   static_cast<int16_t>(w),
                   static_cast<int16_t>(h),
                   4,
                   static_cast<int16_t>(w * 4),
                   0};
    ASSERT_TRUE(sim::scalePart(source, view, 0.0, 0.0, 720, 288));
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t shown =
            world().gui.pixel(static_cast<int>(tile[1]) + x, static_cast<int>(tile[2]) + y);
        wrong +=
            delta(
                shown,
                scaled[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]) >
                    kDecoderSlack
                ? 1
                : 0;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The same cuts on footage and on synthetic clips of the same lengths give the same result:
// the storyboard, the state file and the log.
TEST_F(FootageClips, ASessionEndsAsOnSyntheticClips) {
  const std::string script = std::string(kChooseAll) +
                             "click play\nwait 10\nclick camera2\nwait 10\nclick view3\nwait 10\n"
                             "key camera4\nwait 10\nclick camera1\nwait 5\nclick stop\n"
                             "click ok\nanswer yes\n";
  const int trims[] = {3, 7, 11, 0};
  const char *const names[] = {"Cam A", "Cam B", "Cam C", "Cam D"};
  auto session = [&](bool footage, bool realtime) {
    sim::resetWorld();
    fs::remove_all(home);
    fs::create_directories(home);
    project.clips.clear();
    for (size_t i = 0; i < 4; ++i) {
      project.clips.push_back(
          clip(names[i], 11 + static_cast<uint32_t>(i), kvtest::kSampleFrames, trims[i]));
      if (footage) {
        project.clips.back().media = files().path(kvtest::footageSamples()[i].file).string();
      }
    }
    project.storyboard = {{"Cam A", 1}};
    run(script, realtime);
    EXPECT_FALSE(failed()) << failure();
    nlohmann::json r = report();
    r.erase("files"); // the state file holds the home folder's name; compared below
    return std::make_pair(r, readFile(workFolder() / "scenes001.dat"));
  };
  const auto synthetic = session(false, false);
  ASSERT_EQ(synthetic.first["storyboard"].size(), 2u);
  EXPECT_EQ(synthetic.first["storyboard"][1]["inserts"].size(), 3u);
  EXPECT_EQ(session(true, false), synthetic);
  // In real time the cuts fall where the clock puts them; the session still ends whole.
  const auto live = session(true, true);
  EXPECT_EQ(live.first["result"], 0);
  EXPECT_EQ(live.first["log"], synthetic.first["log"]);
  ASSERT_EQ(live.first["storyboard"].size(), 2u);
  EXPECT_EQ(live.first["storyboard"][1]["inserts"].size(), 3u);
}

// The sound in the one format: 48 kHz float, mono or stereo, its sample 0 at the first video
// frame; as ffmpeg decodes and resamples it.
TEST_F(FootageClips, SoundIsTheFirstAudioStreamResampled) {
  for (const kvtest::FootageSample &s : kvtest::footageSamples()) {
    SCOPED_TRACE(s.file);
    sim::Sound sound;
    std::string problem;
    ASSERT_TRUE(sim::readSound(files().path(s.file).string(), 0, -1, sound, problem)) << problem;
    if (s.tone == 0) {
      EXPECT_EQ(sound.channels, 0);
      EXPECT_TRUE(sound.samples.empty());
      continue;
    }
    ASSERT_EQ(sound.channels, 1);
    // ffmpeg's own decoding, resampled the same way.
    const fs::path raw = files().path(std::string(s.file) + ".f32");
    ASSERT_TRUE(FootageFiles::ffmpeg("-i '" + files().path(s.file).string() +
                                     "' -map 0:a:0 -ar 48000 -ac 1 -f f32le '" + raw.string() +
                                     "'"));
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<float> want(bytes.size() / 4);
    std::memcpy(want.data(), bytes.data(), want.size() * 4);
    ASSERT_GT(sound.frames(), 2 * sim::Sound::kRate);
    ASSERT_GE(want.size(), static_cast<size_t>(sound.frames()) - 2048);
    double worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(2 * sim::Sound::kRate); ++i) {
      worst = std::max(worst, static_cast<double>(std::fabs(sound.samples[i] - want[i])));
    }
    EXPECT_LT(worst, 1e-4);
    // The tone itself: as many rising zero crossings a second as its frequency.
    int crossings = 0;
    for (size_t i = 1; i < static_cast<size_t>(sim::Sound::kRate); ++i) {
      crossings += sound.samples[i - 1] < 0 && sound.samples[i] >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(crossings, s.tone, 1);
    // A window of it is the same samples.
    sim::Sound part;
    ASSERT_TRUE(sim::readSound(files().path(s.file).string(), 12345, 1000, part, problem));
    ASSERT_EQ(part.frames(), 1000);
    EXPECT_TRUE(
        std::equal(part.samples.begin(), part.samples.end(), sound.samples.begin() + 12345));
  }
  EXPECT_EQ(sim::soundFramesOfVideo(25, false), 48000);
}

// Rising zero crossings in the first second of a file's sound from sample frame `first` on: the
// tone's frequency.
int toneOf(const fs::path &file, int64_t first = 0) {
  sim::Sound sound;
  std::string problem;
  EXPECT_TRUE(sim::readSound(file.string(), first, sim::Sound::kRate, sound, problem)) << problem;
  int crossings = 0;
  for (size_t i = 1; i < sound.samples.size(); ++i) {
    crossings += sound.samples[i - 1] < 0 && sound.samples[i] >= 0 ? 1 : 0;
  }
  return crossings;
}

// Footage replaced on disk while a session shows it: its sound still comes from the file its
// pictures come from; a file opened afresh is the new one.
TEST_F(FootageClips, SoundAndPicturesComeFromOneOpenFile) {
  for (int tone : {440, 880}) {
    ASSERT_TRUE(FootageFiles::ffmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=" +
        std::to_string(tone) + ":sample_rate=48000 -t 2 -c:v libx264 -c:a flac '" +
        files().path("tone" + std::to_string(tone) + ".mkv").string() + "'"));
  }
  const fs::path shown = files().path("shown.mkv");
  fs::copy_file(files().path("tone440.mkv"), shown, fs::copy_options::overwrite_existing);
  {
    auto f = open("shown.mkv");
    ASSERT_NE(f, nullptr);
    fs::rename(files().path("tone880.mkv"), shown);
    EXPECT_NEAR(toneOf(shown), 440, 1);
  }
  EXPECT_NEAR(toneOf(shown), 880, 1);
}

// Sound stamped ten hours after the picture starts ten hours in, sample exact, with nothing
// but silence before it; the silence is not held (the 32-bit host would run out of memory).
TEST_F(FootageClips, SoundHoursAfterThePictureIsCountedSilence) {
  const fs::path late = files().path("late.mkv");
  const fs::path picture = files().path("picture.mkv");
  ASSERT_TRUE(FootageFiles::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 25 "
                                   "-c:v libx264 '" +
                                   picture.string() + "'"));
  ASSERT_TRUE(FootageFiles::ffmpeg("-i '" + picture.string() +
                                   "' -itsoffset 36000 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=48000:duration=1 -map 0:v "
                                   "-map 1:a -c:v copy -c:a pcm_s16le '" +
                                   late.string() + "'"));
  const int64_t start = int64_t{36000} * sim::Sound::kRate;
  sim::Sound sound;
  std::string problem;
  ASSERT_TRUE(sim::readSound(late.string(), start - 100, 200, sound, problem)) << problem;
  ASSERT_EQ(sound.frames(), 200);
  EXPECT_TRUE(std::all_of(sound.samples.begin(), sound.samples.begin() + 100,
                          [](float s) { return s == 0; }));
  EXPECT_TRUE(std::any_of(sound.samples.begin() + 101, sound.samples.end(),
                          [](float s) { return std::fabs(s) > 0.01; }));
  EXPECT_NEAR(toneOf(late, start), 440, 1);
  sim::SoundReader reader;
  ASSERT_TRUE(reader.open(late.string(), 0, problem)) << problem;
  std::vector<float> first;
  EXPECT_EQ(reader.read(sim::Sound::kRate, first), sim::Sound::kRate);
  EXPECT_EQ(std::count(first.begin(), first.end(), 0.0f), sim::Sound::kRate);
  EXPECT_EQ(sim::soundFramesOfVideo(30, true), 48048);
}

} // namespace
