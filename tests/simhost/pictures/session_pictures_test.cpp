// Pictures of scripted sessions: the editor window with its quad view as snapshots show it,
// the picture at confirm, the list of pictures a session wrote, and the calibration window.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "kvartet.h"
#include "pictures/screen.h"
#include "pictures_support.h"
#include "session/calibration_session.h"
#include "session_fixture.h"
#include "world/world.h"

namespace {

using pictest::at;
using pictest::readPng;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A gadget of the open window on the screen, by its script name.
std::optional<Rect> screenRect(const std::string &name) {
  sim::Gui &gui = sim::world().gui;
  const sim::Gadget *g = gui.findByName(name);
  int16_t r[4];
  if (g == nullptr || !gui.panelRect(g->panel, r)) {
    return std::nullopt;
  }
  return Rect{r[0] + g->x, r[1] + g->y, g->w, g->h};
}

struct Moment {
  bool render = true; // false: the composed overlay only (a moment after a wait comes often)
  sim::RgbImage screen;
  std::vector<uint8_t> composed;
  std::vector<Rect> views; // view1..view4, the picture inside the frame
};

Moment composedOnly() {
  Moment m;
  m.render = false;
  return m;
}

class SessionPicturesTest : public kvtest::SessionFixture {
protected:
  // Runs the editor and keeps what the screen showed before each of the given actions.
  void runWithProbe(const std::string &script, std::map<size_t, Moment> &moments,
                    const std::string &confirm = "", bool errorsAbort = true) {
    sim::SessionOptions options;
    options.entry = pictest::probedEditorEntry([&moments](size_t next) {
      auto it = moments.find(next);
      if (it == moments.end()) {
        return;
      }
      if (it->second.render) {
        it->second.screen = sim::renderScreen();
      }
      it->second.composed = sim::composeScreen();
      it->second.views.clear();
      for (int k = 1; k <= 4; ++k) {
        const auto r = screenRect("view" + std::to_string(k));
        it->second.views.push_back(r ? Rect{r->x + 4, r->y + 4, r->w - 8, r->h - 8} : Rect{});
      }
    });
    options.project = project;
    options.script = sim::parseScript(script, "script");
    options.home = home.string();
    options.out = out.string();
    options.confirmSnapshot = confirm;
    options.scriptErrorsAbort = errorsAbort;
    session = sim::runSession(options);
  }

  // A small screen keeps the pictures quick to write and compare.
  void SetUp() override {
    kvtest::SessionFixture::SetUp();
    world().gui.setScreenSize(800, 600);
  }

  void twoCameras() {
    project.clips = {clip("Cam A", 101, 400), clip("Cam B", 102, 300, 20)};
    project.storyboard = {{"Cam A", 1}};
  }

  sim::SessionResult session;
};

const char kScript[] = "click choose\n"     // 0
                       "choose \"Cam A\"\n" // 1
                       "click camera2\n"    // 2
                       "click choose\n"     // 3
                       "choose \"Cam B\"\n" // 4
                       "snapshot idle\n"    // 5
                       "click play\n"       // 6
                       "wait 12\n"          // 7
                       "snapshot playing\n" // 8
                       "click ok\n"         // 9
                       "answer yes\n";      // 10

TEST_F(SessionPicturesTest, SnapshotsShowTheWindowAndTheQuadViewAsComposed) {
  twoCameras();
  std::map<size_t, Moment> moments{{5, {}}, {8, composedOnly()}, {9, {}}};
  runWithProbe(kScript, moments, "confirm");
  ASSERT_FALSE(session.failed) << session.failure;
  ASSERT_EQ(session.result, 0);

  // Every picture, in the order written, the confirm picture last.
  const std::string folder = out.string() + "/";
  const std::vector<std::string> expected = {folder + "idle.png", folder + "playing.png",
                                             folder + "confirm.png"};
  EXPECT_EQ(session.pictures, expected);

  const sim::RgbImage idle = readPng(expected[0]);
  const sim::RgbImage playing = readPng(expected[1]);
  const sim::RgbImage confirm = readPng(expected[2]);
  ASSERT_EQ(idle.width, world().gui.screenWidth());
  ASSERT_EQ(idle.height, world().gui.screenHeight());
  // The files are the screen as it stood at those moments.
  EXPECT_EQ(idle.rgb, moments[5].screen.rgb);
  EXPECT_EQ(confirm.rgb, moments[9].screen.rgb);

  // Inside every camera view the screen shows the overlay with the clip engine's pictures,
  // exactly as composed; views 1 and 2 hold pictures, 3 and 4 the empty colour.
  const int sw = world().gui.screenWidth();
  for (size_t m : {size_t{5}, size_t{8}}) {
    const Moment &moment = moments[m];
    const sim::RgbImage &screen = m == 5 ? idle : playing;
    ASSERT_EQ(moment.views.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      const Rect v = moment.views[k];
      ASSERT_GT(v.w, 0);
      int mismatches = 0;
      for (int j = 0; j < v.h; ++j) {
        for (int i = 0; i < v.w; ++i) {
          const size_t p = (static_cast<size_t>(v.y + j) * sw + (v.x + i)) * 4;
          uint32_t yuva;
          std::memcpy(&yuva, &moment.composed[p], 4);
          mismatches += at(screen, v.x + i, v.y + j) == pictest::rgbOf(yuva) ? 0 : 1;
        }
      }
      EXPECT_EQ(mismatches, 0) << "moment " << m << " view " << k + 1;
    }
    const Rect empty = moment.views[2];
    EXPECT_EQ(at(screen, empty.x + 5, empty.y + 5), pictest::rgbOf(world().gui.guiColour(19)));
  }
  // Playback moves the pictures on.
  const Rect v1 = moments[5].views[0];
  EXPECT_FALSE(pictest::sameRegion(idle, playing, v1.x, v1.y, v1.w, v1.h));

  // Around the views: the window with its gadgets, the screen's background beyond it.
  const sim::Rgb background = at(idle, 0, 0);
  const Rect view = moments[5].views[0];
  EXPECT_GT(pictest::pixelsOtherThan(idle, view.x - 220, view.y, 200, 200, background), 10000);
}

TEST_F(SessionPicturesTest, ConfirmPictureOnlyWhenConfirmed) {
  twoCameras();
  std::map<size_t, Moment> none;
  runWithProbe("click choose\nchoose \"Cam A\"\nclick cancel\n", none, "confirm");
  ASSERT_FALSE(session.failed) << session.failure;
  EXPECT_TRUE(session.pictures.empty());
  EXPECT_FALSE(std::filesystem::exists(out / "confirm.png"));
}

TEST_F(SessionPicturesTest, ConfirmPictureNameStaysInTheOutputFolder) {
  twoCameras();
  std::map<size_t, Moment> none;
  runWithProbe("click choose\nchoose \"Cam A\"\nclick ok\nanswer yes\n", none, "../escape", false);
  EXPECT_TRUE(session.failed);
  EXPECT_NE(session.failure.find("confirm picture"), std::string::npos) << session.failure;
  EXPECT_TRUE(session.pictures.empty());
  EXPECT_FALSE(std::filesystem::exists(out.parent_path() / "escape.png"));
  // The user did not confirm: the window was closed instead and nothing was built.
  EXPECT_EQ(world().media.scenes().size(), 1u);
}

#ifndef _WIN32
TEST_F(SessionPicturesTest, CalibrationWindowAndItsConfirmPicture) {
  sim::CalibrationOptions options;
  options.entry = [](int16_t command, int16_t sub, uint32_t value) {
    OperatorRequest request{command, sub, value};
    return OperatorEntry(&request);
  };
  sim::loadDemoCameras(options.cameras);
  options.home = home.string();
  options.out = out.string();
  options.confirmSnapshot = "calibrated";
  const std::string script = "snapshot before\n" // 0
                             "click camera1\n"   // 1
                             "click measure\n"   // 2
                             "wait 30\n"         // 3
                             "click ok\n";       // 4
  options.script = sim::parseScript(script, "script");
  sim::RgbImage atOk;
  std::optional<Rect> camera1;
  options.beforeStep = [&](size_t next) {
    if (next == 4) {
      atOk = sim::renderScreen();
      camera1 = screenRect("camera1");
    }
  };
  const sim::SessionResult s = sim::runCalibrationSession(options);
  ASSERT_FALSE(s.failed) << s.failure;
  const std::string folder = out.string() + "/";
  const std::vector<std::string> expected = {folder + "before.png", folder + "calibrated.png"};
  ASSERT_EQ(s.pictures, expected);
  const sim::RgbImage before = readPng(expected[0]);
  const sim::RgbImage confirm = readPng(expected[1]);
  EXPECT_EQ(confirm.rgb, atOk.rgb);
  ASSERT_TRUE(camera1.has_value());
  // Camera 1's text beside its button changed from "not calibrated" to its date and time.
  const int textX = camera1->x + 138, textY = camera1->y;
  EXPECT_FALSE(pictest::sameRegion(before, confirm, textX, textY, 202, camera1->h));
  // Camera 2's did not.
  EXPECT_TRUE(pictest::sameRegion(before, confirm, textX, textY + camera1->h + 4, 202, camera1->h));
}
#endif

} // namespace
