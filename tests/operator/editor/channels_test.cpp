// Camera channels: choosing, re-choosing, cancelling, unresolvable scenes, clearing, the
// labels on the camera buttons, the status texts, and the quad preview they show.
#include "editor_fixture.h"
#include "world/media.h"

namespace kvtest {
namespace {

// Every test starts with four clips and no remembered scene. The project is filled in SetUp
// because open() loads it, so a test that alters a clip must do so before calling open().
class Channels : public DirectEditor {
protected:
  void SetUp() override {
    DirectEditor::SetUp();
    // This value is not part of the editor object, so a new editor does not reset it; the first
    // step of the requester test relies on 0 here.
    lastChosenSceneId = 0;
    project.clips = fourClips();
  }
  // The next scene requester answers with this clip ("cancel" to cancel).
  void answer(const std::string &clip) {
    sim::script().load(
        sim::parseScript(clip == "cancel" ? "choose cancel\n" : "choose \"" + clip + "\"\n",
                         "answers"),
        "answers");
  }
  // The count runs for the whole test, so callers take it before an action and compare afterwards.
  size_t overlays() { return world().recorder.count("cgmxYUVAtoOvl"); }
  std::string label(int k) { return sim::toUtf8(gadget(cameraButtonSlot(k))->label); }
};

TEST_F(Channels, RequesterPreselectsTheChannelsSceneOrTheLastChoice) {
  ASSERT_TRUE(open());
  // The steps share one editor and depend on their order. Choosing Cam A leaves 101 as the last
  // choice, which the empty second channel then preselects; after Cam B that channel preselects
  // its own 102.
  const struct {
    int camera;
    const char *answer;
    uint32_t preselected;
  } steps[] = {
      {0, "Cam A", 0},    // nothing chosen yet
      {1, "Cam B", 101},  // an empty channel: the scene chosen last
      {1, "Cam B", 102},  // a loaded channel: its own scene
      {2, "cancel", 102}, // cancelling forgets the last choice ...
      {3, "Cam C", 0},    // ... so the next empty channel opens without one
      {0, "Cam D", 101},  // a loaded channel still preselects its own
  };
  for (const auto &s : steps) {
    editor->currentCamera = s.camera;
    answer(s.answer);
    editor->chooseClipCommand();
    // Calls pile up over the steps, so the last one belongs to this step.
    const auto calls = world().recorder.calls("mainSelectSceneRequesterExt");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args.at(0), s.preselected) << "camera " << s.camera + 1;
  }
  EXPECT_EQ(editor->channels[0].sceneId, 104u);
  EXPECT_EQ(editor->channels[1].sceneId, 102u);
  EXPECT_FALSE(editor->channels[2].loaded());
  EXPECT_EQ(editor->channels[3].sceneId, 103u);
  EXPECT_EQ(label(0), "Cam D");
  EXPECT_EQ(label(1), "Cam B");
  EXPECT_EQ(label(2), "Camera 3");
  EXPECT_EQ(label(3), "Cam C");
}

TEST_F(Channels, ChoosingTheSameSceneTakesAFreshCopyWithoutRedrawing) {
  project.clips[0].trimIn = 10;
  ASSERT_TRUE(open());
  answer("Cam A");
  EXPECT_TRUE(editor->chooseClip(0));
  const VZHANDLE first = editor->channels[0].avRecord;
  EXPECT_EQ(editor->channels[0].trimIn, 10);
  answer("Cam A");
  // Taken after the first choice has been drawn, so only the second choice is measured.
  const size_t drawn = overlays();
  editor->chooseClipCommand();
  EXPECT_NE(editor->channels[0].avRecord, first);
  EXPECT_EQ(world().media.record(first), nullptr) << "the old copy is deleted";
  EXPECT_EQ(overlays(), drawn);
  // One record left means that the new copy replaced the old one instead of joining it.
  EXPECT_EQ(world().media.operatorRecords().size(), 1u);
}

TEST_F(Channels, UnresolvableSceneKeepsTheClipButRedraws) {
  ASSERT_TRUE(open());
  give(0, 101);
  world().recorder.failAt("mainGetAVRecordFromId", 1);
  answer("Cam B");
  const size_t drawn = overlays();
  editor->chooseClipCommand();
  EXPECT_EQ(editor->channels[0].sceneId, 101u);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  // Unlike choosing the same scene again, a failed choice draws the preview once more although the
  // clip is unchanged.
  EXPECT_EQ(overlays(), drawn + 1);
}

TEST_F(Channels, ClearingEmptiesTheCameraAndTheCutList) {
  ASSERT_TRUE(open());
  give(0, 101);
  give(1, 102);
  // give() bypasses the chooser, so the clip names are put on the buttons explicitly.
  editor->showChannelNames();
  EXPECT_EQ(label(1), "Cam B");
  editor->beginEventLoop();
  // The switch does two things this test needs: it records a cut to channel index 1 at position 0,
  // and it makes that camera current, which is the one the clear command empties.
  editor->switchCamera(1, -1);
  EXPECT_EQ(cuts(), (Cuts{{0, 1}}));
  const VZHANDLE copy = editor->channels[1].avRecord;
  editor->clearChannelCommand();
  EXPECT_FALSE(editor->channels[1].loaded());
  EXPECT_EQ(world().media.record(copy), nullptr);
  EXPECT_TRUE(cuts().empty());
  EXPECT_EQ(label(1), "Camera 2");
  // Only Cam A is left: 1000 frames of two fields each.
  EXPECT_EQ(editor->totalFields, 2000u);
  // Clearing an empty channel still clears its quadrant and the cut list.
  editor->switchCamera(0, -1);
  // The switch just before put a cut in the list again, so the second clear has something to
  // remove even though this channel was never loaded.
  editor->currentCamera = 2;
  const size_t fills = world().recorder.count("cgRectFill");
  editor->clearChannelCommand();
  EXPECT_EQ(world().recorder.count("cgRectFill"), fills + 1);
  EXPECT_TRUE(cuts().empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(Channels, ClearingWhilePlayingOnlyBeeps) {
  ASSERT_TRUE(open());
  give(0, 101);
  editor->beginEventLoop();
  editor->startPlayback();
  ASSERT_TRUE(frames(2));
  const int beeps = world().gui.pointerBeeps();
  editor->clearChannelCommand();
  EXPECT_TRUE(editor->channels[0].loaded());
  EXPECT_TRUE(editor->playing);
  EXPECT_EQ(world().gui.pointerBeeps(), beeps + 1);
}

TEST_F(Channels, StatusTellsWhenCameraOneIsEmptyOrAlone) {
  ASSERT_TRUE(open());
  // Searches the drawing history backwards for the newest box text; -1 means none was drawn.
  auto lastStatus = [&]() {
    for (auto it = world().gui.draws().rbegin(); it != world().gui.draws().rend(); ++it)
      if (it->op == "cgBoxText")
        return it->textId;
    return -1;
  };
  editor->currentCamera = 1;
  answer("Cam B");
  editor->chooseClipCommand();
  EXPECT_EQ(lastStatus(), kTextNoReference);
  // Camera 2 must be emptied first, or camera 1 would not be alone when it gets its clip.
  editor->clearChannelCommand();
  editor->currentCamera = 0;
  answer("Cam A");
  editor->chooseClipCommand();
  EXPECT_EQ(lastStatus(), kTextOneCamera);
  const size_t texts = world().recorder.count("cgBoxText");
  editor->currentCamera = 2;
  answer("Cam C");
  editor->chooseClipCommand();
  EXPECT_EQ(world().recorder.count("cgBoxText"), texts) << "a second camera leaves the box";
}

TEST_F(Channels, CanSwitchOnlyToPicturesWhilePlayingOrPaused) {
  // Camera 3 has no picture at the start of its clip: frame 5 falls in the gap, and 30 frames
  // later playback is past it.
  project.clips[2].gaps = {{0, 20}};
  ASSERT_TRUE(open());
  give(0, 101);
  give(2, 103);
  EXPECT_TRUE(editor->canSwitch(1)) << "idle: even an empty camera";
  editor->beginEventLoop();
  editor->startPlayback();
  ASSERT_TRUE(frames(5));
  EXPECT_FALSE(editor->canSwitch(1));
  EXPECT_FALSE(editor->canSwitch(2)) << "no picture at frame 5";
  EXPECT_TRUE(editor->canSwitch(0));
  ASSERT_TRUE(frames(30));
  EXPECT_TRUE(editor->canSwitch(2));
  editor->pauseCommand();
  // A position above zero shows that playback is paused midway; when idle, switching to the empty
  // camera would be allowed.
  ASSERT_GT(editor->resumePosition, 0);
  EXPECT_FALSE(editor->canSwitch(1));
}

// ---- The quad preview ----

struct VisibleArea {
  const char *name;
  // Corners are inclusive and y counts frame lines, two for each field line.
  int16_t x0, y0, x1, y1;
  // What is copied after clipping to the fetched field (720 x 288): x, field line, width,
  // lines; width 0 = nothing left.
  int cx, cy, cw, ch;
};

const VisibleArea kAreas[] = {
    {"WholeFrame", 0, 0, 719, 575, 0, 0, 720, 288},
    {"OddTopLine", 8, 3, 711, 572, 8, 1, 704, 285},
    {"BeyondTheImage", -40, -9, 900, 1200, 0, 0, 720, 288},
    {"NothingLeft", 800, 0, 900, 575, 0, 0, 0, 0},
};

class Preview : public DirectEditor, public ::testing::WithParamInterface<VisibleArea> {};

TEST_P(Preview, ViewShowsTheFirstTrimmedFrameScaled) {
  const VisibleArea &a = GetParam();
  project.clips = fourClips();
  // A trim other than zero tells the first trimmed frame apart from the first frame of the
  // material.
  project.clips[1].trimIn = 37;
  ASSERT_TRUE(open());
  world().engine.setVisibleArea(a.x0, a.y0, a.x1, a.y1);
  give(1, 102);
  // From here on the log holds only what drawing the preview reports.
  world().log.clear();
  editor->drawPreview(1);
  EXPECT_EQ(world().media.liveImages(), 0u) << "every image freed";
  const CameraChannel &ch = editor->channels[1];
  const int w = editor->viewWidth, h = editor->viewHeight;
  if (a.cw == 0) {
    EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
    // The quadrant keeps the background it had.
    EXPECT_EQ(world().gui.pixel(ch.left, ch.top), world().gui.guiColour(19));
    return;
  }
  EXPECT_TRUE(log().empty());
  // The expected picture: field 0 of material frame 37 of clip 102, cropped and scaled.
  std::vector<uint8_t> crop(static_cast<size_t>(a.cw) * a.ch * 4);
  for (int l = 0; l < a.ch; ++l)
    for (int x = 0; x < a.cw; ++x) {
      uint32_t px = sim::materialPixel(102, 37, a.cx + x, 2 * (a.cy + l));
      std::memcpy(&crop[(static_cast<size_t>(l) * a.cw + x) * 4], &px, 4);
    }
  HostImage source{crop.data(), static_cast<int16_t>(a.cw),     static_cast<int16_t>(a.ch),
                   4,           static_cast<int16_t>(a.cw * 4), 0};
  std::vector<uint8_t> tile(static_cast<size_t>(w) * h * 4);
  HostImage scaled{tile.data(), static_cast<int16_t>(w),     static_cast<int16_t>(h),
                   4,           static_cast<int16_t>(w * 4), 0};
  ASSERT_TRUE(sim::scalePart(source, scaled, 0.0, 0.0, a.cw, a.ch));
  // Mismatches are counted so that a wrong picture gives one failure, not one per pixel.
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t want;
      std::memcpy(&want, &tile[(static_cast<size_t>(y) * w + x) * 4], 4);
      wrong += world().gui.pixel(ch.left + x, ch.top + y) != want ? 1 : 0;
    }
  EXPECT_EQ(wrong, 0);
}

// The case names become part of the test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(VisibleAreas, Preview, ::testing::ValuesIn(kAreas),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Channels, EmptyChannelIsBackgroundOverTheWholeInclusiveRectangle) {
  ASSERT_TRUE(open());
  const uint32_t background = world().gui.guiColour(19);
  for (const CameraChannel &ch : editor->channels) {
    int wrong = 0;
    for (int y = ch.top; y <= ch.bottom; ++y)
      for (int x = ch.left; x <= ch.right; ++x)
        wrong += world().gui.pixel(x, y) != background ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    // The pixels just outside the right and bottom edges must differ, which proves that the fill
    // stops exactly at the inclusive bounds.
    EXPECT_NE(world().gui.pixel(ch.right + 1, ch.top), background);
    EXPECT_NE(world().gui.pixel(ch.left, ch.bottom + 1), background);
  }
}

TEST_F(Channels, FailedFetchKeepsTheQuadrantAndFreesTheImages) {
  // Each host call that the preview needs fails in turn, with a newly built editor for each.
  for (const char *op : {"opAllocImage", "nslGetVideoFrameOffset", "cmGetField", "cmGetVisibleArea",
                         "cgmxYUVAtoOvl"}) {
    ASSERT_TRUE(open());
    give(0, 101);
    world().log.clear();
    world().recorder.clearFaults();
    // Failures are set by absolute call number. Earlier calls, such as those made while opening,
    // already count, so one more than the current count hits the next call, the one made by
    // drawPreview.
    world().recorder.failAt(op, world().recorder.count(op) + 1);
    editor->drawPreview(0);
    EXPECT_EQ(countLog(log(), LOG_ERROR), 1u) << op;
    EXPECT_EQ(world().media.liveImages(), 0u) << op;
    world().recorder.clearFaults();
    close();
  }
}

} // namespace
} // namespace kvtest
