// The editor's window follows the screen, the font and the picture format.
#include <optional>

#include "editor_fixture.h"

namespace kvtest {
namespace {

struct LayoutCase {
  const char *name;
  int16_t visibleWidth;
  int16_t visibleHeight;
  bool ntsc;
  std::optional<std::pair<int16_t, int16_t>> picture;
  int16_t viewWidth;
  int16_t viewHeight;
  int16_t windowWidth;
  int16_t windowHeight;
};

// Font height 14 and extra height 6 (f + a = 20) unless a case says otherwise.
const LayoutCase kLayouts[] = {
    // Up to 700 visible pixels the views keep 160; without picture information 128 for PAL
    // and 108 for NTSC.
    {"Narrow700Pal", 700, 1024, false, std::nullopt, 160, 128, 592, 354},
    {"Narrow700Ntsc", 700, 1024, true, std::nullopt, 160, 108, 592, 314},
    // 1280 wide: (1280 - 314) / 2 = 483, two low bits cleared; 720 x 576 gives 384.
    {"Wide1280Pal", 1280, 1024, false, std::pair<int16_t, int16_t>{720, 576}, 480, 384, 1232, 866},
    // 720 x 480 with a 160-wide view: 106.
    {"Narrow720x480", 700, 1024, true, std::pair<int16_t, int16_t>{720, 480}, 160, 106, 592, 310},
    // Too low a screen: the views shrink by 8 until the window fits under 370 - 99 = 271,
    // and the window keeps its minimum height 8 * 20 + 120 = 280.
    {"ShrinkToMinimumHeight", 700, 370, false, std::pair<int16_t, int16_t>{720, 576}, 104, 82, 480,
     280},
    // Without picture information the height cannot change: one pass, whatever the screen.
    {"NoInfoDoesNotLoop", 700, 200, false, std::nullopt, 160, 128, 592, 354},
    // With it, the views stop at the smallest width instead of shrinking without end.
    {"SmallestView", 700, 100, false, std::pair<int16_t, int16_t>{720, 576}, 32, 24, 336, 280},
};

class Layout : public DirectEditor, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, ViewsAndWindowFollowTheScreen) {
  const LayoutCase &c = GetParam();
  world().gui.setVisibleArea(0, 0, c.visibleWidth - 1, c.visibleHeight - 1);
  project.picture = c.picture;
  ASSERT_TRUE(open(c.ntsc));
  EXPECT_EQ(editor->viewWidth, c.viewWidth);
  EXPECT_EQ(editor->columnWidth, c.viewWidth);
  EXPECT_EQ(editor->viewHeight, c.viewHeight);
  EXPECT_EQ(editor->dialog.width, c.windowWidth);
  EXPECT_EQ(editor->dialog.height, c.windowHeight);
  const sim::Window *window = world().gui.window(editor->dialog.window);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->w, c.windowWidth);
  EXPECT_EQ(window->h, c.windowHeight);
  // Each view rectangle is exactly viewWidth x viewHeight.
  for (const CameraChannel &ch : editor->channels) {
    EXPECT_EQ(ch.right - ch.left + 1, c.viewWidth);
    EXPECT_EQ(ch.bottom - ch.top + 1, c.viewHeight);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, Layout, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

class Panel : public DirectEditor {};

TEST_F(Panel, GadgetsOfThe160WideLayout) {
  world().gui.setVisibleArea(0, 0, 699, 1023);
  project.clips = fourClips();
  ASSERT_TRUE(open());
  // The camera panel at x 238 is 354 wide, with columns at x 8 and 178.
  const sim::Panel *cameras = world().gui.panel(editor->cameraPanel);
  ASSERT_NE(cameras, nullptr);
  EXPECT_EQ(cameras->x, 238);
  EXPECT_EQ(cameras->w, 354);
  const int16_t columns[4] = {8, 178, 8, 178};
  const int32_t keys[4] = {0x20, 0x31, 0x32, 0x33};
  for (int k = 0; k < 4; ++k) {
    const sim::Gadget *button = gadget(cameraButtonSlot(k));
    const sim::Gadget *view = gadget(cameraViewSlot(k));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(button->x, columns[k]);
    EXPECT_EQ(view->x, columns[k]);
    EXPECT_EQ(view->w, 168) << "the frame around a 160-wide view";
    EXPECT_EQ(button->w, 134);
    EXPECT_EQ(button->kind, sim::GadgetKind::TextButton);
    EXPECT_EQ(view->kind, sim::GadgetKind::Click);
    EXPECT_TRUE(button->flags & CG_FLAG_TOGGLE);
    // Camera 1's button starts selected, the others do not.
    EXPECT_EQ(button->selected, k == 0) << "camera " << k + 1;
    EXPECT_EQ(button->key, keys[k]);
    EXPECT_EQ(button->extWord, 1);
    EXPECT_TRUE(button->helpText.empty());
  }
  // The rows of views: the second row starts f + a + viewHeight + 26 below the first.
  EXPECT_EQ(gadget(cameraButtonSlot(2))->y - gadget(cameraButtonSlot(0))->y, 20 + 128 + 26);

  struct Expected {
    int slot;
    sim::GadgetKind kind;
    int16_t x, y, w;
    int32_t key;
    int helpId;
  };
  const Expected transport[] = {
      {kChooseClipButton, sim::GadgetKind::TextButton, 8, 8, 202, 0xE009, -1},
      {kClearButton, sim::GadgetKind::TextButton, 8, 64, 202, 0xE002, -1},
      {kLengthDisplay, sim::GadgetKind::Time, 110, 8, 100, 0, kTextHelpLength},
      {kPositionDisplay, sim::GadgetKind::Time, 110, 36, 100, 0, kTextHelpPosition},
      {kStopButton, sim::GadgetKind::ImageButton, 110, 64, 32, 0x4000E01B, kTextHelpStop},
      {kPlayButton, sim::GadgetKind::ImageButton, 144, 64, 32, static_cast<int32_t>(0x8000E01C),
       -1},
      {kPauseButton, sim::GadgetKind::ImageButton, 178, 64, 32, 0x4000E01D, -1},
  };
  for (const Expected &e : transport) {
    const sim::Gadget *g = gadget(e.slot);
    ASSERT_NE(g, nullptr) << "slot " << e.slot;
    EXPECT_EQ(g->kind, e.kind) << "slot " << e.slot;
    EXPECT_EQ(g->x, e.x) << "slot " << e.slot;
    EXPECT_EQ(g->y, e.y) << "slot " << e.slot;
    EXPECT_EQ(g->w, e.w) << "slot " << e.slot;
    EXPECT_EQ(g->h, 24) << "slot " << e.slot;
    EXPECT_EQ(g->key, e.key) << "slot " << e.slot;
    EXPECT_EQ(g->helpId, e.helpId) << "slot " << e.slot;
  }
  EXPECT_TRUE(gadget(kPauseButton)->flags & CG_FLAG_TOGGLE);
  EXPECT_EQ(editor->gadgets[2], 0u);
  EXPECT_EQ(editor->statusBox[3], 2 * 20 + 28 - 16);
  const sim::Window *window = world().gui.window(editor->dialog.window);
  EXPECT_EQ(window->titleId, kTextTitle);
  EXPECT_EQ(world().gui.panel(window->rootPanel)->parserId, CG_PARSER_EDITOR_IDLE);
}

TEST_F(Panel, CameraButtonWidthFollowsTheColumn) {
  // Visible widths that give columns of 256 and 400.
  const std::pair<int16_t, int16_t> cases[] = {{826, 202}, {1114, 304}};
  for (const auto &[visible, width] : cases) {
    world().gui.setVisibleArea(0, 0, visible - 1, 2047);
    project.picture = std::nullopt;
    ASSERT_TRUE(open());
    EXPECT_EQ(gadget(cameraButtonSlot(1))->w, width) << visible;
    close();
  }
}

TEST_F(Panel, MissingPanelRectLeavesTheViewEmptyButClickable) {
  world().recorder.failAt("cgGetPanelRect", 2);
  ASSERT_TRUE(open());
  const CameraChannel &ch = editor->channels[1];
  EXPECT_EQ(ch.left | ch.top | ch.right | ch.bottom, 0);
  EXPECT_NE(editor->gadgets[cameraViewSlot(1)], 0u);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
}

// A view that has no place on the screen is never drawn (not at the screen's corner either)
// and is left out of the engine's layout, through choosing, playing and stopping.
class ViewlessSession : public SessionFixture {};

TEST_F(ViewlessSession, ViewsWithoutARectangleAreNotDrawnOrPlayed) {
  struct Case {
    const char *fail; // the host call that fails at its n-th call
    size_t n;
    const char *choose;
    int32_t layoutFlags;
  };
  const Case cases[] = {
      {"cgGetPanelRect", 2, "click camera2\nclick choose\nchoose \"Cam B\"\nclick camera1\n",
       0x1 | 0x20},
      {"cgCreatePanel", 4, "", 0x20}, // the camera panel: no view has a place
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fail);
    sim::resetWorld();
    project.clips = fourClips();
    loadProject();
    world().recorder.failAt(c.fail, c.n);
    runLoaded(std::string("click choose\nchoose \"Cam A\"\n") + c.choose +
              "click play\nwait 20\nclick stop\nclick cancel\n");
    EXPECT_FALSE(failed()) << failure();
    ASSERT_EQ(world().engine.multiCamLayouts().size(), 1u);
    EXPECT_EQ(world().engine.multiCamLayouts()[0].flags, c.layoutFlags);
    for (const sim::Call &call : world().recorder.calls("cgRectFill"))
      EXPECT_FALSE(call.args[1] == 0 && call.args[2] == 0) << "a view cleared at the corner";
    size_t drawn = 0;
    for (const sim::Call &call : world().recorder.calls("cgmxYUVAtoOvl")) {
      EXPECT_FALSE(call.args[3] == 0 && call.args[4] == 0) << "a preview drawn at the corner";
      ++drawn;
    }
    EXPECT_EQ(drawn > 0, c.layoutFlags != 0x20) << "camera 1's preview is still drawn";
  }
}

} // namespace
} // namespace kvtest
