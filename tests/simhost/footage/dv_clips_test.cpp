// DV clips: a clip of the project names a DV file; its frames are the clip's picture for the
// clip engine's fields and the quad view, its length comes from the file, and a file that
// cannot be shown is an error of the project. Files are written by ffmpeg at test time and the
// pictures checked against libdv's own decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmotion.h"
#include "media/dv_footage.h"
#include "oplibcommon.h"
#include "peer_tools.h"
#include "session_fixture.h"
#include "vznewscenelist.h"
#include "world/world.h"

#ifdef KV_HAVE_LIBDV
#include <libdv/dv.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The project errors of a build without libdv.
TEST(DvClipsUnsupported, AreOneClearLine) {
  if (sim::dvFootageSupported()) {
    GTEST_SKIP() << "this build shows DV clips";
  }
  try {
    sim::parseProject(R"({"clips": [{"name": "Cam A", "frames": 10, "dv": "a.dv"}]})", "proj.json");
    ADD_FAILURE() << "a DV clip was accepted";
  } catch (const sim::ProjectError &e) {
    EXPECT_EQ(std::string(e.what()),
              "proj.json:1: clips[0] (\"Cam A\"): " + std::string(sim::kDvFootageUnsupported));
  }
  sim::ProjectSpec p;
  p.clips = {sim::makeClip("Cam A", 1, 10)};
  p.clips[0].dv = "a.dv";
  EXPECT_THROW(sim::world().media.loadProject(p), sim::ProjectError);
}

#ifdef KV_HAVE_LIBDV

constexpr int kPalFrames = 12;
constexpr int kNtscFrames = 9;

// Files written once for the whole test program: PAL and NTSC DV from ffmpeg's test picture,
// and files that are not DV.
class DvFiles {
public:
  static const DvFiles &get() {
    static DvFiles files;
    return files;
  }
  bool ok = false;
  fs::path folder, pal, ntsc, text, zeros;

private:
  DvFiles() {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
      return;
    }
    folder = fs::temp_directory_path() / ("kv-footage-" + std::to_string(getpid()));
    fs::create_directories(folder);
    pal = folder / "pal.dv";
    ntsc = folder / "ntsc.dv";
    // Each frame of testsrc differs (its counter and moving parts), so frames can be told apart.
    const std::string common = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=";
    ok = std::system((common + "720x576:rate=25 -frames:v " + std::to_string(kPalFrames) +
                      " -c:v dvvideo -pix_fmt yuv420p -f dv '" + pal.string() + "'")
                         .c_str()) == 0 &&
         std::system((common + "720x480:rate=30000/1001 -frames:v " + std::to_string(kNtscFrames) +
                      " -c:v dvvideo -pix_fmt yuv411p -f dv '" + ntsc.string() + "'")
                         .c_str()) == 0;
    text = folder / "intro.mov";
    std::ofstream(text) << "not a video at all\n";
    zeros = folder / "zeros.dv";
    std::ofstream z(zeros, std::ios::binary);
    const std::vector<char> frame(144000, 0);
    z.write(frame.data(), static_cast<std::streamsize>(frame.size()));
  }
  ~DvFiles() {
    std::error_code ignored;
    if (!folder.empty()) {
      fs::remove_all(folder, ignored);
    }
  }
};

std::vector<uint8_t> readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// libdv's own picture of frame `index` of a file, as YUY2 (Y0 U Y1 V), 720 pixels a line.
std::vector<uint8_t> libdvFrame(const fs::path &path, int index, bool ntsc) {
  const size_t size = ntsc ? 120000 : 144000;
  const std::vector<uint8_t> file = readBytes(path);
  EXPECT_GE(file.size(), (static_cast<size_t>(index) + 1) * size);
  const int lines = ntsc ? 480 : 576;
  std::vector<uint8_t> yuy2(720u * 2 * static_cast<size_t>(lines));
  dv_decoder_t *d = dv_decoder_new(0, 0, 0);
  d->quality = DV_QUALITY_BEST;
  const uint8_t *frame = file.data() + static_cast<size_t>(index) * size;
  EXPECT_GE(dv_parse_header(d, frame), 0);
  uint8_t *pixels[3] = {yuy2.data(), nullptr, nullptr};
  int pitches[3] = {720 * 2, 0, 0};
  dv_decode_full_frame(d, frame, e_dv_color_yuv, pixels, pitches);
  dv_decoder_free(d);
  return yuy2;
}

// A YUY2 pixel as the host's YUVA.
uint32_t yuva(const std::vector<uint8_t> &yuy2, int x, int line) {
  const uint8_t *pair = &yuy2[(static_cast<size_t>(line) * 720 + static_cast<size_t>(x & ~1)) * 2];
  return pair[(x & 1) * 2] | static_cast<uint32_t>(pair[1]) << 8 |
         static_cast<uint32_t>(pair[3]) << 16 | 255u << 24;
}

std::string quoted(const fs::path &p) {
  return "\"" + p.string() + "\"";
}

class DvClips : public kvtest::SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (!DvFiles::get().ok) {
      KV_PEER_MISSING("ffmpeg is not installed: no DV files to test with");
    }
  }
  const DvFiles &files() const { return DvFiles::get(); }

  // The message of the error that a project text raises, "" = none.
  std::string projectError(const std::string &json, const std::string &file) {
    try {
      sim::parseProject(json, file);
    } catch (const sim::ProjectError &e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(DvClips, TakeTheirLengthFromTheFileAndFindItNextToTheProject) {
  // A relative path is relative to the project file's folder.
  const fs::path projectFile = files().folder / "proj.json";
  sim::ProjectSpec p = sim::parseProject(
      R"({"clips": [{"name": "Cam A", "dv": "pal.dv"}, {"name": "Cam B", "dv": "pal.dv",
           "frames": 5, "trimIn": 1}, {"name": "Cam C", "frames": 40}]})",
      projectFile.string());
  ASSERT_EQ(p.clips.size(), 3u);
  EXPECT_EQ(p.clips[0].frames, kPalFrames);
  EXPECT_EQ(p.clips[1].frames, 5); // a shorter clip of the file
  EXPECT_TRUE(fs::equivalent(p.clips[0].dv, files().pal));
  world().media.loadProject(p);
  EXPECT_EQ(world().media.clips()[0].desc.frames, kPalFrames);
  EXPECT_EQ(nslGetTrimmedAVRecordLength(world().media.clips()[1].record), 4);
  ASSERT_NE(world().media.material().footage(world().media.clips()[0].desc.id), nullptr);
  EXPECT_EQ(world().media.material().footage(world().media.clips()[2].desc.id), nullptr);

  // A clip given directly takes the file's frames when it names none; a part of a frame at the
  // end of a file (a capture cut short) is not a frame.
  const fs::path cut = files().folder / "cut.dv";
  fs::copy_file(files().pal, cut, fs::copy_options::overwrite_existing);
  std::ofstream(cut, std::ios::binary | std::ios::app) << std::string(5000, '\x1f');
  sim::ProjectSpec direct;
  direct.clips = {sim::makeClip("Cam A", 7, 0)};
  direct.clips[0].dv = cut.string();
  world().media.loadProject(direct);
  EXPECT_EQ(world().media.clips()[0].desc.frames, kPalFrames);
  EXPECT_EQ(world().media.clips()[0].desc.trimOut, kPalFrames - 1);
}

TEST_F(DvClips, FilesThatCannotBeShownAreProjectErrors) {
  const fs::path &d = files().folder;
  struct Case {
    std::string json;
    std::string expected;
  };
  const std::string a = R"({"clips": [{"name": "Cam A", "frames": 9},
  {"name": "Cam B",
   "dv": )";
  const Case cases[] = {
      {a + quoted(d / "gone.dv") + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + (d / "gone.dv").string() + " does not exist"},
      {a + quoted(files().text) + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + files().text.string() + " is not a DV file"},
      {a + quoted(files().zeros) + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + files().zeros.string() + " is not a DV file"},
      {a + quoted(d) + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + d.string() + " is not a file"},
      {a + quoted(files().ntsc) + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + files().ntsc.string() +
           " is NTSC DV, the project is PAL"},
      {"{\"ntsc\": true, " + a.substr(1) + quoted(files().pal) + "}]}",
       "proj.json:3: clips[1] (\"Cam B\"): " + files().pal.string() +
           " is PAL DV, the project is NTSC"},
      {a + quoted(files().pal) + ",\n \"frames\": 13}]}",
       "proj.json:4: clips[1] (\"Cam B\"): frames 13 is more than the 12 frames of " +
           files().pal.string()},
      {a + "\"\"}]}", "proj.json:3: clips[1].dv: must name a DV file"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(projectError(c.json, "proj.json"), c.expected);
  }
  // The same problems when a project is loaded directly.
  sim::ProjectSpec p;
  p.clips = {sim::makeClip("Cam A", 1, 13)};
  p.clips[0].dv = files().pal.string();
  try {
    world().media.loadProject(p);
    ADD_FAILURE() << "13 frames of a 12-frame file were accepted";
  } catch (const sim::ProjectError &e) {
    EXPECT_EQ(std::string(e.what()),
              "clips[0] (\"Cam A\"): frames 13 is more than the 12 frames of " +
                  files().pal.string());
  }
  p.clips[0].dv = files().text.string();
  EXPECT_THROW(world().media.loadProject(p), sim::ProjectError);
}

TEST_F(DvClips, FieldsAreTheFileFramesAsLibdvDecodesThem) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    sim::ProjectSpec p;
    p.ntsc = ntsc;
    p.clips = {sim::makeClip("Cam A", 11, 0, 2)};
    p.clips[0].dv = (ntsc ? files().ntsc : files().pal).string();
    world().media.loadProject(p);
    const int lines = ntsc ? 480 : 576;
    VZHANDLE engine = cmOpen(0, 0);
    HostImage *image = opAllocImage(-1, -1, 1, 0);
    VZHANDLE copy = nslCopyAVRecord(world().media.clips()[0].record, 0);
    const int32_t offset = nslGetVideoFrameOffset(copy, 0); // the first frame after the trim
    for (int parity : {0, 1}) {
      ASSERT_EQ(cmGetField(engine, image, 0, 2 * (offset + 3) + parity), 0);
      ASSERT_EQ(image->height, lines / 2);
      const std::vector<uint8_t> want = libdvFrame(p.clips[0].dv, 5, ntsc);
      int wrong = 0;
      for (int l = 0; l < lines / 2; ++l) {
        for (int x = 0; x < 720; ++x) {
          uint32_t got;
          std::memcpy(&got, image->data + l * image->bytesPerRow + x * 4, 4);
          wrong += got != yuva(want, x, 2 * l + parity) ? 1 : 0;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
    // Frames of the file differ, and the material function is the same picture.
    const std::vector<uint8_t> first = libdvFrame(p.clips[0].dv, 0, ntsc);
    EXPECT_NE(first, libdvFrame(p.clips[0].dv, 1, ntsc));
    EXPECT_EQ(sim::materialPixel(11, 0, 123, 201), yuva(first, 123, 201));
    EXPECT_EQ(cmGetField(engine, image, 0, 2 * (offset + 40)), -1); // beyond the file
    nslDeleteAVRecord(copy);
    opFreeImage(image);
  }
}

TEST_F(DvClips, DecodeLazilyIntoABoundedCache) {
  project.clips = {clip("Cam A", 11, 0), clip("Cam B", 12, 0)};
  project.clips[0].dv = files().pal.string();
  project.clips[1].dv = files().pal.string();
  loadProject();
  sim::Material &m = world().media.material();
  EXPECT_EQ(m.decodes(), 0u) << "nothing decoded at load";
  // Two clips played in step: each frame decoded once however often its pixels are read.
  for (int f = 0; f < kPalFrames; ++f) {
    for (int pass = 0; pass < 3; ++pass) {
      for (uint32_t clip : {11u, 12u}) {
        for (int l = 0; l < 576; l += 50) {
          sim::materialPixel(clip, f, 360, l);
        }
      }
    }
  }
  EXPECT_EQ(m.decodes(), 2u * kPalFrames);
  EXPECT_LE(m.cachedFrames(), sim::Material::kCachedFrames);
  // A whole frame drawn at once: the same pixels, from the same cache.
  std::vector<uint32_t> whole(720u * 576u);
  sim::drawMaterialFrame(11, kPalFrames - 1, 720, 576, whole.data());
  EXPECT_EQ(m.decodes(), 2u * kPalFrames);
  for (int l : {0, 201, 575}) {
    for (int x : {0, 123, 719}) {
      EXPECT_EQ(whole[static_cast<size_t>(l * 720 + x)],
                sim::materialPixel(11, kPalFrames - 1, x, l));
    }
  }
  sim::drawMaterialFrame(11, kPalFrames, 720, 576, whole.data());
  EXPECT_TRUE(
      std::all_of(whole.begin(), whole.end(), [](uint32_t p) { return p == sim::kBlackPixel; }));
  // Frames outside the file are black, not an error.
  EXPECT_EQ(sim::materialPixel(11, kPalFrames, 10, 10), sim::kBlackPixel);
  EXPECT_EQ(sim::materialPixel(11, -1, 10, 10), sim::kBlackPixel);
}

TEST_F(DvClips, TheQuadViewShowsTheFirstFrameOfTheTrimmedClip) {
  project.clips = {clip("Cam A", 11, 0, 3), clip("Cam B", 12, 300)};
  project.clips[0].dv = files().pal.string();
  run("click choose\nchoose \"Cam A\"\nclose\n");
  ASSERT_FALSE(failed()) << failure();
  std::vector<int64_t> tile; // bytes per row, x, y, width, height of the last preview drawn
  for (const sim::DrawCall &d : world().gui.draws()) {
    if (d.op == "cgmxYUVAtoOvl") {
      tile = d.args;
    }
  }
  ASSERT_EQ(tile.size(), 5u);
  const int w = static_cast<int>(tile[3]), h = static_cast<int>(tile[4]);
  // What it must show: field 0 of frame 3 as libdv decodes it, scaled to the view.
  const std::vector<uint8_t> frame = libdvFrame(files().pal, 3, false);
  std::vector<uint32_t> field(720 * 288);
  for (int l = 0; l < 288; ++l) {
    for (int x = 0; x < 720; ++x) {
      field[static_cast<size_t>(l) * 720 + static_cast<size_t>(x)] = yuva(frame, x, 2 * l);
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
      wrong +=
          world().gui.pixel(static_cast<int>(tile[1]) + x, static_cast<int>(tile[2]) + y) !=
                  scaled[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]
              ? 1
              : 0;
    }
  }
  EXPECT_EQ(wrong, 0);
}

#endif // KV_HAVE_LIBDV

} // namespace
