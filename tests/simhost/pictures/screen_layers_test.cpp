// The screen drawn in layers for a window that shows it again and again must be the very
// picture renderScreen draws, whatever changed since the last one: looked at before every
// step of a session that loads, plays, cuts, pauses and confirms.
#include <gtest/gtest.h>

#include "pictures/screen_layers.h"
#include "pictures_support.h"
#include "session_fixture.h"
#include "world/world.h"

namespace {

class ScreenLayersTest : public kvtest::SessionFixture {
protected:
  void SetUp() override {
    kvtest::SessionFixture::SetUp();
    world().gui.setScreenSize(800, 600);
  }
};

TEST_F(ScreenLayersTest, EveryPictureIsTheScreenAsRendered) {
  project.clips = {clip("Cam A", 101, 300), clip("Cam B", 102, 260, 10),
                   clip("Cam C", 103, 200, 0, -1, {{40, 60}})};
  project.storyboard = {{"Cam A", 1}};
  sim::ScreenLayers layers;
  int looks = 0, differing = 0;
  sim::SessionOptions options;
  options.entry = pictest::probedEditorEntry([&](size_t) {
    ++looks;
    const sim::RgbImage drawn = layers.render();
    const sim::RgbImage expected = sim::renderScreen();
    if (drawn.rgb != expected.rgb || drawn.width != expected.width) {
      ++differing;
    }
  });
  options.project = project;
  options.script = sim::parseScript("click choose\nchoose \"Cam A\"\nclick camera2\n"
                                    "click choose\nchoose \"Cam B\"\nclick camera3\n"
                                    "click choose\nchoose \"Cam C\"\nclick camera1\n"
                                    "click play\nwait 6\nkey camera2\nwait 5\nclick view3\n"
                                    "wait 45\nclick pause\nwait 2\nclick pause\nwait 4\n"
                                    "click stop\nclick clear\nclick ok\nanswer yes\n",
                                    "script");
  options.home = home.string();
  options.out = out.string();
  const sim::SessionResult session = sim::runSession(options);
  ASSERT_FALSE(session.failed) << session.failure;
  EXPECT_GT(looks, 60);
  EXPECT_EQ(differing, 0) << "of " << looks << " pictures";
  // Most pictures of playback reuse the windows painted before.
  EXPECT_LT(layers.repaints(), looks / 2);
}

} // namespace
