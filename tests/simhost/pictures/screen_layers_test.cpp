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

// Each layer follows what it reads, whatever else stays: the overlay's rectangles without a
// change in the windows, and a pressed button without a change in the overlay.
TEST_F(ScreenLayersTest, EachChangeAloneIsInTheNextPicture) {
  sim::Gui &gui = world().gui;
  sim::ScreenLayers layers;
  const auto same = [&] { return layers.render().rgb == sim::renderScreen().rgb; };
  const sim::Window *win = gui.createWindow(400, 300, 0, 0, u"Layers");
  ASSERT_NE(win, nullptr);
  const VZHANDLE panel = gui.createPanel(win->handle, 0, 0, 400, 300, 0);
  const uint32_t button =
      gui.addGadget(sim::GadgetKind::TextButton, panel, 10, 10, 80, 24, u"One", -1, 0, nullptr);
  EXPECT_TRUE(same());
  const int x = win->x + 100, y = win->y + 100;
  gui.setColour(gui.guiColour(3));
  gui.recordDraw({"cgRectFill", win->handle, {x, y, x + 120, y + 60, gui.colour()}, {}, -1});
  gui.fillRect(x, y, x + 120, y + 60);
  EXPECT_TRUE(same()) << "a rectangle filled into the overlay";
  gui.activate(panel, button, true);
  EXPECT_TRUE(same()) << "a button pressed";
}

} // namespace
