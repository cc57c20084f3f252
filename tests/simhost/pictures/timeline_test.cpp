// The timeline picture of a result scene: segment colours where the cuts put them, the
// inserts' handles, and thumbnails of the frame the scene really plays at each cut.
#include <gtest/gtest.h>

#include <filesystem>

#include "pictures/screen.h"
#include "pictures/timeline.h"
#include "pictures_support.h"
#include "session_fixture.h"
#include "world/world.h"

namespace {

using pictest::at;

class TimelineTest : public kvtest::SessionFixture {
protected:
  // Three cameras, cut 1 -> 2 -> 3 -> 1 -> 2 while playing, then confirmed.
  void cutThreeCameras() {
    project.clips = {clip("Cam A", 101, 400), clip("Cam B", 102, 300, 20),
                     clip("Cam C", 103, 300, 0, -1, {{120, 129}})};
    project.storyboard = {{"Cam A", 1}};
    run("click choose\nchoose \"Cam A\"\n"
        "click camera2\nclick choose\nchoose \"Cam B\"\n"
        "click camera3\nclick choose\nchoose \"Cam C\"\n"
        "click camera1\nclick play\nwait 20\n"
        "click camera2\nwait 30\nclick camera3\nwait 25\nclick camera1\nwait 20\n"
        "click camera2\nwait 10\nclick ok\nanswer yes\n");
    ASSERT_FALSE(failed()) << failure();
    ASSERT_EQ(result(), 0);
  }

  // What the scene shows, from the report: {start, clip name, material frame, insert}.
  struct Expected {
    int32_t start;
    std::string clip;
    int32_t sourceIn;
    int insert;
  };
  std::vector<Expected> expectedSegments() const {
    const nlohmann::json &scene = report()["storyboard"][report()["activeScene"].get<size_t>()];
    std::vector<Expected> out;
    int32_t pos = 0;
    const int32_t in = scene["sourceIn"].get<int32_t>();
    const int32_t frames = scene["frames"].get<int32_t>();
    int index = 0;
    for (const nlohmann::json &i : scene["inserts"]) {
      const int32_t a = i["at"].get<int32_t>();
      if (a > pos) {
        out.push_back({pos, scene["source"].get<std::string>(), in + pos, -1});
      }
      out.push_back({a, i["source"].get<std::string>(), i["sourceIn"].get<int32_t>(), index++});
      pos = a + i["frames"].get<int32_t>();
    }
    if (pos < frames) {
      out.push_back({pos, scene["source"].get<std::string>(), in + pos, -1});
    }
    return out;
  }
};

TEST_F(TimelineTest, SegmentsColouredByCameraWithThumbnailsOfTheirFirstFrame) {
  cutThreeCameras();
  const std::vector<Expected> expected = expectedSegments();
  ASSERT_GE(expected.size(), 5u);

  const sim::TimelineLayout layout = sim::layoutTimeline();
  ASSERT_TRUE(layout.ok);
  const sim::RgbImage image = sim::renderTimeline(layout);
  ASSERT_EQ(image.width, layout.width);
  ASSERT_EQ(image.height, layout.height);
  ASSERT_EQ(layout.segments.size(), expected.size());

  // Colours: the scene's clip first, then the inserts' clips as they first come.
  std::vector<std::string> order;
  auto colourOf = [&order](const std::string &clip) {
    auto it = std::find(order.begin(), order.end(), clip);
    if (it == order.end()) {
      order.push_back(clip);
      return static_cast<int>(order.size() - 1);
    }
    return static_cast<int>(it - order.begin());
  };
  colourOf("Cam A");
  const auto &clips = world().media.clips();
  const int fw = world().media.frameWidth(), fh = world().media.frameHeight();
  for (size_t s = 0; s < expected.size(); ++s) {
    const Expected &e = expected[s];
    const sim::TimelineSegment &seg = layout.segments[s];
    EXPECT_EQ(seg.start, e.start) << s;
    const int end = s + 1 < expected.size() ? expected[s + 1].start : layout.frames;
    // The bar's lowest row carries the camera's colour across the segment.
    const int x = sim::timelineX(layout, (e.start + end) / 2);
    EXPECT_EQ(at(image, x, layout.barY + layout.barH - 1),
              sim::timelineColour(layout, colourOf(e.clip)))
        << "segment " << s << " (" << e.clip << ")";

    // The thumbnail is the material of the frame the scene plays at the cut, not a neighbour.
    const int c = world().media.clipIndex(e.clip);
    ASSERT_GE(c, 0);
    const uint32_t id = clips[static_cast<size_t>(c)].desc.id;
    int wrong = 0, likeNext = 0;
    for (int j = 0; j < layout.thumbH; ++j) {
      for (int i = 0; i < layout.thumbW; ++i) {
        const sim::Rgb shown = at(image, seg.thumbX + i, seg.thumbY + j);
        const int mx = i * fw / layout.thumbW, my = j * fh / layout.thumbH;
        wrong += shown == pictest::rgbOf(sim::materialPixel(id, e.sourceIn, mx, my)) ? 0 : 1;
        likeNext += shown == pictest::rgbOf(sim::materialPixel(id, e.sourceIn + 1, mx, my)) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "segment " << s;
    EXPECT_LT(likeNext, layout.thumbW * layout.thumbH) << "segment " << s;
  }

  // A timecode under every cut and the end, at the project's rate.
  ASSERT_EQ(layout.labels.size(), expected.size() + 1);
  for (size_t s = 0; s < layout.labels.size(); ++s) {
    const int32_t frame = s < expected.size() ? expected[s].start : layout.frames;
    EXPECT_EQ(layout.labels[s].frame, frame);
    EXPECT_EQ(layout.labels[s].text, sim::timecode(frame, 25));
  }

  // The written file is the same picture.
  const std::string path = (out / "timeline.png").string();
  ASSERT_TRUE(sim::writeTimelinePng(path));
  EXPECT_EQ(pictest::readPng(path).rgb, image.rgb);
}

TEST_F(TimelineTest, InsertsShowTheirHandlesLighterBesideWhatTheyShow) {
  cutThreeCameras();
  const sim::TimelineLayout layout = sim::layoutTimeline();
  const sim::RgbImage image = sim::renderTimeline(layout);
  const nlohmann::json &scene = report()["storyboard"][report()["activeScene"].get<size_t>()];
  const nlohmann::json &first = scene["inserts"][0];
  const int32_t a = first["at"].get<int32_t>(), frames = first["frames"].get<int32_t>();
  const int32_t head = first["headHandle"].get<int32_t>();
  ASSERT_GT(head, 0);
  const sim::Rgb colour = sim::timelineColour(layout, 1);
  ASSERT_GE(layout.laneOfCamera.size(), 2u);
  const int y =
      layout.handleY + layout.laneOfCamera[1] * layout.handleLane + (layout.handleLane - 4) / 2;
  EXPECT_EQ(at(image, sim::timelineX(layout, a + frames / 2), y), colour);
  const sim::Rgb handle = at(image, sim::timelineX(layout, a - std::min(head, a) / 2), y);
  EXPECT_NE(handle, colour);
  EXPECT_GT(handle.r + handle.g + handle.b, colour.r + colour.g + colour.b);
}

TEST_F(TimelineTest, NoActiveSceneNoPicture) {
  project.clips = {clip("Cam A", 101, 100)};
  project.activeScene = -1;
  loadProject();
  const std::string path = (out / "none.png").string();
  EXPECT_FALSE(sim::writeTimelinePng(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // A scene without inserts is one segment of camera 1 and its end.
  project.storyboard = {{"Cam A", 1}};
  project.activeScene = 0;
  loadProject();
  const sim::TimelineLayout layout = sim::layoutTimeline();
  ASSERT_TRUE(layout.ok);
  ASSERT_EQ(layout.segments.size(), 1u);
  EXPECT_EQ(layout.frames, 100);
  EXPECT_EQ(layout.labels.size(), 2u);
  EXPECT_TRUE(sim::writeTimelinePng(path));
}

} // namespace
