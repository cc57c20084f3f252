// Building the result: the master scene of camera 1, an insert for every stretch of another
// camera, with handles, names and positions; the failure paths; and the property that the
// result shows, frame by frame, the camera chosen there.
#include <random>

#include "editor_fixture.h"

namespace kvtest {
namespace {

// Tests here skip playback: openWith() prepares the project and the user's answer, build() puts a
// cut list in place and builds from it, and result() reads the added scene back. A test that opens
// several projects closes the editor and loads an empty project between them.
class Result : public DirectEditor {
protected:
  // Four clips, camera k holding clip k, the user confirming the build.
  void openWith(std::vector<sim::ClipSpec> clips, bool ntsc = false, const char *answer = "yes") {
    project.clips = std::move(clips);
    // The storyboard starts with a single active scene of clip 0, so a successful build puts its
    // scene at index 1, where result() looks.
    project.storyboard = {{project.clips[0].name, 1}};
    project.activeScene = 0;
    ASSERT_TRUE(open(ntsc));
    for (int k = 0; k < 4 && k < static_cast<int>(project.clips.size()); ++k)
      give(k, project.clips[static_cast<size_t>(k)].id);
    // One answer is loaded, enough for one confirmation. A test that confirms more than one build
    // has to load its own answers.
    sim::script().load(sim::parseScript(std::string("answer ") + answer + "\n", "answers"),
                       "answers");
  }
  // Each entry is {frame, camera}, with cameras counted from 0: {100, 2} shows the third camera
  // from frame 100 until the next entry. The list replaces whatever opening the editor recorded.
  void build(const Cuts &list) {
    editor->cutList.clear();
    for (const auto &[p, c] : list)
      editor->cutList[p] = CutPoint{c};
    editor->buildResult();
  }
  // The scene the build added (the storyboard's second scene).
  sim::SceneView result() {
    auto scenes = world().media.scenes();
    // Without a second scene an empty view is returned, so a failed build shows up in the checks
    // and not as an access beyond the vector.
    return scenes.size() > 1 ? scenes[1] : sim::SceneView{};
  }
  std::string nameOf(const sim::InsertView &v) {
    return sim::toUtf8(world().media.record(v.element->record)->name);
  }
};

// No clip is trimmed and Cam A is the shortest, so the last common frame is 999 and a clip frame
// has the same number as its place in the scene. The others run on for 200, 300 and 100 frames,
// which leaves material for tail handles.
std::vector<sim::ClipSpec> standardClips() {
  return {makeClip("Cam A", 101, 1000), makeClip("Cam B", 102, 1200), makeClip("Cam C", 103, 1300),
          makeClip("Cam D", 104, 1100)};
}

// The stretch of camera 2 runs from 100 to the last common frame 999, thus 900 frames. Only 100
// frames lie before it, so they all become the head handle; behind it the tail handle reaches its
// limit of 124, at 999 + 124 = 1123.
TEST_F(Result, OneInsertWithHandles) {
  openWith(standardClips());
  build({{0, 0}, {100, 2}});
  ASSERT_EQ(world().media.scenes().size(), 2u);
  const sim::SceneView s = result();
  EXPECT_EQ(world().media.record(s.element->record)->clip, 0);
  EXPECT_EQ(s.frames, 1000);
  ASSERT_EQ(s.inserts.size(), 1u);
  const sim::InsertView &v = s.inserts[0];
  EXPECT_EQ(world().media.record(v.element->record)->clip, 2);
  EXPECT_EQ(v.at, 100);
  EXPECT_EQ(v.sourceIn, 100);
  EXPECT_EQ(v.frames, 900);
  EXPECT_EQ(v.headHandle, 100) << "fewer than 125 frames before: no head split";
  EXPECT_EQ(v.tailHandle, 124) << "the piece ends at frame 1123";
  EXPECT_EQ(v.element->trim.gap, 100);
  EXPECT_EQ(nameOf(v), "Cam C KV");
  EXPECT_EQ(world().media.activeSceneIndex(), 1);
  EXPECT_EQ(world().gui.textRequests().size(), 1u);
  EXPECT_EQ(sim::toUtf8(world().gui.textRequests()[0].text),
            "Build the multicam scene from 2 cut points?");
  EXPECT_EQ(world().gui.textRequests()[0].flags, 67u);
  // Only the records of the four clips given to the cameras may remain; the piece made for the
  // insert must not stay behind.
  EXPECT_EQ(world().media.operatorRecords().size(), 4u) << "pieces are deleted";
  EXPECT_TRUE(log().empty());
}

// Stretches of camera 0 need no insert because the master already shows them; they appear as gaps.
// The first insert covers 50 to 79, so the gap before the one at 120 is 120 - 80 = 40.
TEST_F(Result, ConsecutiveInsertsArePlacedByTheirGaps) {
  openWith(standardClips());
  build({{0, 0}, {50, 1}, {80, 0}, {120, 3}});
  const sim::SceneView s = result();
  ASSERT_EQ(s.inserts.size(), 2u);
  EXPECT_EQ(s.inserts[0].at, 50);
  EXPECT_EQ(s.inserts[0].frames, 30);
  EXPECT_EQ(s.inserts[0].element->trim.gap, 50);
  EXPECT_EQ(s.inserts[1].at, 120);
  EXPECT_EQ(s.inserts[1].frames, 880) << "up to the last common frame 999";
  EXPECT_EQ(s.inserts[1].element->trim.gap, 40);
}

// Frames 0 and 1 are stretches of one frame each, camera 0 takes over from 2, and the cut at 5000
// lies beyond frame 999. The user is still asked and the scene still added, but it carries no
// insert.
TEST_F(Result, OneFrameSegmentsAndCutsBeyondTheEndGiveNoInsert) {
  openWith(standardClips());
  build({{0, 1}, {1, 2}, {2, 0}, {5000, 3}});
  EXPECT_EQ(world().gui.textRequests().size(), 1u);
  ASSERT_EQ(world().media.scenes().size(), 2u);
  EXPECT_TRUE(result().inserts.empty());
}

TEST_F(Result, NtscHandlesAreSixSecondsLess) {
  openWith(standardClips(), true);
  // The stretch 400 to 499 has 400 frames before it and 800 after it in Cam C, so both handles
  // reach their limits: 150 and 149 here, where the tests without NTSC get 125 and 124.
  build({{0, 0}, {400, 2}, {500, 0}});
  const sim::SceneView s = result();
  ASSERT_EQ(s.inserts.size(), 1u);
  const sim::InsertView &v = s.inserts[0];
  EXPECT_EQ(v.sourceIn, 400);
  EXPECT_EQ(v.headHandle, 150);
  EXPECT_EQ(v.tailHandle, 149);
}

// Neither handle exceeds five seconds, whatever material lies beyond the clip's trim.
TEST_F(Result, HandlesStayWithinFiveSecondsBeyondTheTrim) {
  struct Case {
    int32_t frames, trimIn, trimOut;
    int headHandle, tailHandle;
  };
  const Case cases[] = {
      {2000, 0, 1049, 100, 124},   // material runs on 950 frames past the trim-out
      {1050, 0, 1049, 100, 50},    // the material ends 50 frames after the stretch
      {1124, 0, 1049, 100, 124},   // exactly 124 frames follow
      {1125, 0, 1049, 100, 125},   // exactly five seconds follow: nothing to split off
      {1125, 0, 1124, 100, 125},   // the same within the trim
      {1126, 0, 1049, 100, 124},   // one frame more than five seconds
      {2000, 300, 1349, 125, 124}, // material before the trim-in too
      {1425, 300, 1349, 125, 125}, // ... and exactly five seconds after the stretch
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frames);
    auto clips = standardClips();
    clips[1] = makeClip("Cam B", 102, c.frames, c.trimIn, c.trimOut);
    openWith(clips);
    const size_t violations = world().recorder.violations().size();
    build({{0, 0}, {100, 1}});
    EXPECT_EQ(world().recorder.violations().size(), violations) << "a split of nothing";
    const sim::SceneView s = result();
    ASSERT_EQ(s.inserts.size(), 1u);
    const sim::InsertView &v = s.inserts[0];
    EXPECT_EQ(v.sourceIn, c.trimIn + 100);
    EXPECT_EQ(v.frames, 900);
    EXPECT_EQ(v.headHandle, c.headHandle);
    EXPECT_EQ(v.tailHandle, c.tailHandle);
    EXPECT_TRUE(log().empty());
    close();
    world().media.loadProject(sim::ProjectSpec{});
  }
}

// The suffix " KV" is added first and the whole then cut to 31 characters. A name of 28 keeps all
// of it, 29 loses the V, 30 keeps only the space, and from 31 on nothing of the suffix is left.
TEST_F(Result, PieceNamesAreCutTo31Characters) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::pair<size_t, std::string> cases[] = {
      {28, base.substr(0, 28) + " KV"}, {29, base.substr(0, 29) + " K"},
      {30, base.substr(0, 30) + " "},   {32, base.substr(0, 31)},
      {36, base.substr(0, 31)},
  };
  for (const auto &[length, expected] : cases) {
    auto clips = standardClips();
    clips[1].name = base.substr(0, length);
    openWith(clips);
    build({{0, 0}, {10, 1}, {20, 0}});
    ASSERT_EQ(result().inserts.size(), 1u) << length;
    EXPECT_EQ(nameOf(result().inserts[0]), expected) << length;
    close();
    world().media.loadProject(sim::ProjectSpec{});
  }
}

TEST_F(Result, NothingIsBuiltWithoutTwoCutsOrConfirmation) {
  openWith(standardClips(), false, "no");
  // A single cut point means no change of camera, so the user isn't even asked.
  build({{0, 0}});
  EXPECT_TRUE(world().gui.textRequests().empty());
  build({{0, 0}, {10, 1}});
  EXPECT_EQ(world().gui.textRequests().size(), 1u);
  EXPECT_EQ(world().media.scenes().size(), 1u);
  // The build before made the first request and was answered with no; the fault hits the second
  // request. A request that fails counts as a refusal, but is logged as an error.
  world().recorder.failAt("creqTextRequest", 2);
  build({{0, 0}, {10, 1}});
  EXPECT_EQ(world().media.scenes().size(), 1u);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
}

TEST_F(Result, FailedSceneCopyEndsOnlyTheBuild) {
  openWith(standardClips());
  // A recognisable value for the active scene's sample: after the failed copy, the last value set
  // must be this one again.
  world().media.setActSceneSample(77);
  world().recorder.failAt("nslSBSceneCopy", 1);
  build({{0, 0}, {100, 2}});
  // The host goes on; the build ends with a warning from the shared header's place.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].level, LOG_WARNING);
  EXPECT_EQ(log()[0].source, kIncSource);
  EXPECT_EQ(world().media.scenes().size(), 1u);
  EXPECT_EQ(world().media.activeSceneIndex(), 0);
  EXPECT_EQ(world().recorder.calls("mainSetActSceneSample").back().args.at(0), 77);
}

// The cuts give two inserts, Cam C at 100 and Cam B at 300, and each case breaks one step of the
// second. The new scene stays with what it has, but does not become the active one.
TEST_F(Result, FailuresInTheLoopKeepWhatWasAddedAndRestoreTheActiveScene) {
  struct Case {
    const char *op;
    int level;
  };
  for (const Case &c :
       {Case{"nslCopyAVRecord", LOG_ERROR}, Case{"nslSBAddInsertWithTrim", LOG_ERROR},
        Case{"nslSBInsertBeginTrim", LOG_ERROR}, Case{"nslSBInsertEndTrim", LOG_ERROR},
        Case{"nslEndAVRecordTrim", LOG_ERROR}}) {
    openWith(standardClips());
    // The recorder goes on counting over the rounds, so the fault is placed relative to the calls
    // made so far: two more calls, the second of which fails.
    world().recorder.failAt(c.op, world().recorder.count(c.op) + 2); // the second insert
    build({{0, 0}, {100, 2}, {200, 0}, {300, 1}});
    EXPECT_GE(countLog(log(), c.level), 1u) << c.op;
    ASSERT_EQ(world().media.scenes().size(), 2u) << c.op;
    // Whether the second insert is in the scene depends on the step that failed, before or after
    // it was added; the first must be there in each case.
    EXPECT_LE(result().inserts.size(), 2u) << c.op;
    EXPECT_GE(result().inserts.size(), 1u) << c.op;
    EXPECT_EQ(world().media.activeSceneIndex(), 0) << c.op;
    EXPECT_EQ(world().media.operatorRecords().size(), 4u) << c.op << ": no piece left behind";
    close();
    world().log.clear();
    world().recorder.clearFaults();
    world().media.loadProject(sim::ProjectSpec{});
  }
}

// Camera 2 loses its clip while the cut list still names it. The scene has been added by the time
// this is noticed, so there are two scenes, but the first stays active.
TEST_F(Result, AnEmptiedCameraEndsTheBuildWithAWarning) {
  openWith(standardClips());
  editor->channels[2].clear();
  build({{0, 0}, {100, 2}});
  EXPECT_EQ(countLog(log(), LOG_WARNING), 1u);
  EXPECT_EQ(world().media.scenes().size(), 2u);
  EXPECT_EQ(world().media.activeSceneIndex(), 0);
}

TEST_F(Result, InsertionPointSkipsScenesWithInsertsAndOfType2) {
  project.clips = standardClips();
  // The second value is the scene's type. The search starts at active scene 0, passes both scenes
  // of type 2 and stops at "Cam C", index 2, so the new scene gets index 3.
  project.storyboard = {{"Cam A", 2}, {"Cam B", 2}, {"Cam C", 1}, {"Cam D", 1}};
  project.activeScene = 0;
  ASSERT_TRUE(open());
  for (int k = 0; k < 4; ++k)
    give(k, project.clips[static_cast<size_t>(k)].id);
  // Two builds follow, and each one asks for confirmation.
  sim::script().load(sim::parseScript("answer yes\nanswer yes\n", "answers"), "answers");
  build({{0, 0}, {100, 2}});
  // After the two scenes of type 2, behind the first of neither kind.
  auto scenes = world().media.scenes();
  ASSERT_EQ(scenes.size(), 5u);
  EXPECT_EQ(scenes[3].inserts.size(), 1u);
  EXPECT_EQ(world().media.activeSceneIndex(), 3);
  // From the new scene, which carries an insert, the next build goes after scene "Cam D".
  build({{0, 0}, {200, 1}});
  scenes = world().media.scenes();
  ASSERT_EQ(scenes.size(), 6u);
  EXPECT_EQ(scenes[5].inserts.size(), 1u);
  EXPECT_EQ(world().media.activeSceneIndex(), 5);
}

// With no active scene there is nothing to go behind, so the new scene comes first and "Cam B"
// moves to index 1. That is why this test reads scenes[0] and not result().
TEST_F(Result, WithoutAnActiveSceneTheResultHasNoPredecessor) {
  project.clips = standardClips();
  project.storyboard = {{"Cam B", 1}};
  project.activeScene = -1;
  ASSERT_TRUE(open());
  for (int k = 0; k < 4; ++k)
    give(k, project.clips[static_cast<size_t>(k)].id);
  sim::script().load(sim::parseScript("answer yes\n", "answers"), "answers");
  build({{0, 0}, {100, 2}});
  auto scenes = world().media.scenes();
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0].inserts.size(), 1u);
  EXPECT_EQ(world().media.activeSceneIndex(), 0);
}

// Frame by frame, the result shows frame p of the trimmed clip of the camera chosen at p;
// one-frame stretches and frames after the last common frame show camera 1.
TEST_F(Result, ShowsTheChosenCameraAtEveryFrame) {
  // The fixed seed repeats the same projects on each run with one standard library. Another
  // library may draw other numbers, as the standard leaves the distribution's algorithm open.
  std::mt19937 random(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int round = 0; round < 30; ++round) {
    std::vector<sim::ClipSpec> clips;
    for (int k = 0; k < 4; ++k) {
      const int frames = pick(150, 1400);
      // The limits leave room for the trim-out: at least 100 frames follow the trim-in, and the
      // trim-out lies at least 60 behind it. Each trimmed clip thus has 61 frames or more.
      const int in = pick(0, std::min(300, frames - 100));
      const int out = pick(in + 60, frames - 1);
      clips.push_back(makeClip("Cam " + std::to_string(k), 201 + k, frames, in, out));
    }
    openWith(clips, pick(0, 1) == 1);
    const int32_t last = editor->lastCommonFrame();
    Cuts list{{0, pick(0, 3)}};
    // Steps of at least 1 keep the frames ascending and without duplicates, and a step of 1 gives
    // a one-frame stretch. The first cut lies at 40 or earlier and the common end at 60 or later,
    // so there are always the two cut points a build needs.
    for (int p = pick(1, 40); p <= last; p += pick(1, 120))
      list.emplace_back(p, pick(0, 3));
    build(list);
    ASSERT_EQ(world().media.scenes().size(), 2u) << "round " << round;
    const auto shown = flatten(1);
    const auto &master = clips[0];
    // The scene keeps the full trimmed length of camera 1's clip, even where another clip ends
    // earlier.
    ASSERT_EQ(static_cast<int32_t>(shown.size()), master.trimOut - master.trimIn + 1);
    int wrong = 0;
    for (int32_t p = 0; p < static_cast<int32_t>(shown.size()); ++p) {
      int camera = 0;
      if (p <= last) {
        // Works out the expected camera independently of the build: the last cut at or before p
        // opens the stretch, and the stretch ends one frame before the next cut or at the last
        // common frame. With {5, 2} and {6, 1}, the stretch at 5 has end 5, not greater than its
        // start, so camera 0 is expected there.
        size_t k = 0;
        while (k + 1 < list.size() && list[k + 1].first <= p)
          ++k;
        const int32_t end = k + 1 < list.size() ? list[k + 1].first - 1 : last;
        camera = end > list[k].first ? list[k].second : 0;
      }
      const sim::ShownFrame want{camera, clips[static_cast<size_t>(camera)].trimIn + p, camera != 0,
                                 0};
      if (shown[static_cast<size_t>(p)].clip != want.clip ||
          shown[static_cast<size_t>(p)].materialFrame != want.materialFrame) {
        // Only the first three wrong frames of a round are printed, while all of them are counted.
        if (++wrong < 4)
          ADD_FAILURE() << "round " << round << " frame " << p << " shows clip "
                        << shown[static_cast<size_t>(p)].clip << " frame "
                        << shown[static_cast<size_t>(p)].materialFrame << ", wants clip "
                        << want.clip << " frame " << want.materialFrame << " last " << last;
      }
    }
    EXPECT_EQ(wrong, 0) << "round " << round;
    EXPECT_TRUE(log().empty()) << "round " << round;
    for (const auto &e : log())
      ADD_FAILURE() << "log " << e.level << " line " << e.line;
    // Prints the cut list and the frames and trims of the clips, so that a failing round can be
    // rebuilt as a test of its own.
    if (wrong) {
      std::string text;
      for (const auto &[p, c] : list)
        text += std::to_string(p) + ":" + std::to_string(c) + " ";
      for (const auto &c : clips)
        text += "| " + std::to_string(c.frames) + " " + std::to_string(c.trimIn) + ".." +
                std::to_string(c.trimOut);
      ADD_FAILURE() << text;
    }
    EXPECT_EQ(world().media.operatorRecords().size(), 4u);
    close();
    world().media.loadProject(sim::ProjectSpec{});
  }
}

// The same through a whole scripted session: play, switch, confirm.
class ResultSession : public SessionFixture {};

TEST_F(ResultSession, ScriptedSwitchesBecomeInserts) {
  project.clips = standardClips();
  project.storyboard = {{"Cam A", 1}};
  // Camera 1 is current when play starts, so the opening stretch needs no insert. The click on
  // view1 ends the stretch of camera 2 before the confirmation, which leaves one insert for camera
  // 3 and one for camera 2.
  run(chooseFor(1, "Cam A") + chooseFor(2, "Cam B") + chooseFor(3, "Cam C") +
      "click camera1\nclick play\nwait 100\nclick camera3\nwait 50\nkey camera2\nwait 40\n"
      "click view1\nwait 10\nclick ok\nanswer yes\n");
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  const auto &storyboard = report()["storyboard"];
  ASSERT_EQ(storyboard.size(), 2u);
  const auto &inserts = storyboard[1]["inserts"];
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(inserts[0]["source"], "Cam C");
  EXPECT_EQ(inserts[1]["source"], "Cam B");
  const int at0 = inserts[0]["at"], at1 = inserts[1]["at"];
  // The two stretches follow each other directly, so the second insert must begin on the very
  // frame after the first ends. The positions are compared with each other and not with fixed
  // numbers.
  EXPECT_EQ(at1 - at0, inserts[0]["frames"].get<int>());
  EXPECT_EQ(report()["activeScene"], 1);
  // Every frame of an insert is the same frame of its camera's clip.
  const auto shown = flatten(1);
  for (int32_t p = 0; p < static_cast<int32_t>(shown.size()); ++p)
    ASSERT_EQ(shown[static_cast<size_t>(p)].materialFrame, p) << p;
  // The state file was written before the build.
  EXPECT_EQ(report()["files"].count("scenes001.dat"), 1u);
}

// A camera given a shorter clip after cutting: every stretch ends at the last common frame,
// and one that starts beyond it gives nothing, so the result stays in step with the master.
TEST_F(ResultSession, StretchesEndAtTheLastCommonFrameAfterAShorterClip) {
  struct Case {
    const char *cuts; // the cutting, before the shorter clip replaces camera 2's
    std::vector<std::pair<int, int>> inserts; // {at, frames} of Short's pieces
  };
  // The short clip moves the last common frame to 499. In the first case camera 2's stretch from
  // 100 is cut down to 400 frames, and camera 3's, starting near 900, disappears. In the second
  // case the only stretch starts at 600, beyond the end, and no insert is left.
  const Case cases[] = {
      {"wait 100\nclick camera2\nwait 800\nclick camera3\nwait 50\nclick camera1\n", {{100, 400}}},
      {"wait 600\nclick camera2\nwait 100\nclick camera1\n", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cuts);
    // Each case is a whole session of its own, so the simulated world starts afresh.
    sim::resetWorld();
    project.clips = {makeClip("Cam A", 101, 1000), makeClip("Cam B", 102, 1000),
                     makeClip("Cam C", 103, 1200), makeClip("Short", 104, 500)};
    project.storyboard = {{"Cam A", 1}};
    // The clip is exchanged after the cutting, with playback stopped. A switch to a loaded camera
    // while idle cuts at frame 0, so camera1 is clicked last to have the opening stretch belong to
    // camera 1.
    run(chooseFor(1, "Cam A") + chooseFor(2, "Cam B") + chooseFor(3, "Cam C") +
        "click camera1\nclick play\n" + c.cuts + "wait 10\nclick pause\nclick stop\n" +
        chooseFor(2, "Short") + "click camera1\nclick ok\nanswer yes\n");
    EXPECT_FALSE(failed()) << failure();
    EXPECT_TRUE(log().empty());
    const auto &storyboard = report()["storyboard"];
    ASSERT_EQ(storyboard.size(), 2u);
    EXPECT_EQ(report()["activeScene"], 1);
    std::vector<std::pair<int, int>> inserts;
    for (const auto &in : storyboard[1]["inserts"]) {
      // The pieces come from the clip the camera holds when the result is built, not from the one
      // it held during the cutting.
      EXPECT_EQ(in["source"], "Short");
      inserts.emplace_back(in["at"].get<int>(), in["frames"].get<int>());
    }
    EXPECT_EQ(inserts, c.inserts);
    const auto shown = flatten(1);
    for (int32_t p = 0; p < static_cast<int32_t>(shown.size()); ++p)
      ASSERT_EQ(shown[static_cast<size_t>(p)].materialFrame, p) << p;
  }
}

// Camera 4 current at the start, losing its picture within the first frames: the editor
// shows camera 1 from the notice that found no picture on, and the result cuts there too, not
// a stretch of camera 4 without picture, nor a frame of camera 4 too few.
TEST_F(ResultSession, FallBackToCameraOneAtTheStartIsInTheResult) {
  for (const int32_t gapStart : {0, 3}) {
    SCOPED_TRACE(gapStart);
    std::filesystem::remove_all(workFolder()); // no clips of the run before
    project.clips = standardClips();
    project.clips[3].gaps = {{gapStart, 20}};
    project.storyboard = {{"Cam A", 1}};
    run(chooseFor(1, "Cam A") + chooseFor(2, "Cam B") + chooseFor(4, "Cam D") +
        "click camera4\nclick play\nwait 100\nclick camera2\nwait 50\nclick ok\nanswer yes\n");
    EXPECT_FALSE(failed()) << failure();
    const auto &storyboard = report()["storyboard"];
    ASSERT_EQ(storyboard.size(), 2u);
    ASSERT_EQ(storyboard[1]["inserts"].size(), gapStart > 1 ? 2u : 1u);
    EXPECT_EQ(storyboard[1]["inserts"].back()["source"], "Cam B");
    const auto shown = flatten(1);
    ASSERT_GT(shown.size(), 100u);
    for (int32_t p = 0; p < 100; ++p)
      ASSERT_EQ(shown[static_cast<size_t>(p)].clip, p < gapStart ? 3 : 0) << p;
  }
}

} // namespace
} // namespace kvtest
