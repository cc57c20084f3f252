// Whole sessions through the statically linked operator: the project file, the runner, the
// report; and failures of a session.
#include "session_fixture.h"

namespace {

class Session : public kvtest::SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project.number = 3;
    // The trims make the expected numbers: Cam A shows 20..579, which is 560 frames, and Cam B
    // 100..799, which is 700. Cam A is the shortest clip and so sets the length of the result. The
    // storyboard already holds one scene, so a new one gets index 1.
    project.clips = {clip("Cam A", 101, 600, 20, 579), clip("Cam B", 102, 800, 100, 799),
                     clip("Cam C", 103, 700)};
    project.storyboard = {{"Cam C", 1}};
  }

  // The common start of a session: a clip for each of two cameras, back to camera 1, then play.
  // The tests append the cuts, waits and the ending, so the line numbers of an appended part begin
  // at 8.
  static constexpr const char *kTwoCameras = "click choose\n"
                                             "choose \"Cam A\"\n"
                                             "click camera2\n"
                                             "click choose\n"
                                             "choose \"Cam B\"\n"
                                             "click camera1\n"
                                             "click play\n";
};

TEST_F(Session, ReportShowsTheResultAsTheStoryboardHoldsIt) {
  run(std::string(kTwoCameras) + "wait 100\nclick camera2\nwait 50\nclick ok\nanswer yes\n");
  ASSERT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  const auto &sb = report()["storyboard"];
  // The scene of Cam C that was there before and the new one; the asserted size also guards the
  // access to sb[1].
  ASSERT_EQ(sb.size(), 2u);
  EXPECT_EQ(report()["activeScene"], 1);
  const auto &scene = sb[1];
  EXPECT_EQ(scene["source"], "Cam A");
  EXPECT_EQ(scene["sourceIn"], 20);
  EXPECT_EQ(scene["frames"], 560);
  ASSERT_EQ(scene["inserts"].size(), 1u);
  const auto &insert = scene["inserts"][0];
  EXPECT_EQ(insert["source"], "Cam B");
  // The exact frame of the cut is left open and only its relations are checked. A cut at frame
  // 100, for example, would have to give 460 frames that start at source frame 200.
  const int at = insert["at"], frames = insert["frames"], sourceIn = insert["sourceIn"];
  EXPECT_GT(at, 0);
  EXPECT_EQ(at + frames, 560);   // to the end of the shortest clip
  EXPECT_EQ(sourceIn, 100 + at); // frame `at` of Cam B's trimmed range
  // The report and the flattened scene agree frame by frame.
  const auto shown = flatten(1);
  // Asserted rather than expected, because the loop below indexes up to frame 559.
  ASSERT_EQ(shown.size(), 560u);
  const int b = world().media.clipIndex("Cam B");
  for (int p = at; p < 560; ++p) {
    EXPECT_EQ(shown[static_cast<size_t>(p)].clip, b);
    EXPECT_EQ(shown[static_cast<size_t>(p)].materialFrame, sourceIn + p - at);
  }
  // The report holds the file as hex text, two characters for each byte, and the file's name
  // carries the project number 3.
  EXPECT_EQ(report()["files"]["scenes003.dat"].get<std::string>().size(), 152u); // 76 bytes
  // Whatever the operator allocated during the session must have been released by its end.
  EXPECT_TRUE(world().recorder.live().empty());
  EXPECT_TRUE(world().recorder.violations().empty());
}

TEST_F(Session, RealtimeSessionEndsTheSameWay) {
  // Here only the number of scenes and inserts is checked, not the frame at which the cut fell.
  run(std::string(kTwoCameras) + "wait 20\nclick camera2\nwait 20\nclick ok\nanswer yes\n",
      /*realtime=*/true);
  ASSERT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  ASSERT_EQ(report()["storyboard"].size(), 2u);
  EXPECT_EQ(report()["storyboard"][1]["inserts"].size(), 1u);
  EXPECT_FALSE(world().playback.running());
  EXPECT_TRUE(world().recorder.live().empty());
}

TEST_F(Session, AScriptErrorFailsTheSessionAndTheOperatorStillCleansUp) {
  run("click choose\nchoose \"Cam D\"\n");
  EXPECT_TRUE(failed());
  EXPECT_NE(failure().find("script:2: choose: the project has no clip \"Cam D\""),
            std::string::npos)
      << failure();
  // The report must carry the very text of the failure, so that either place can be read.
  EXPECT_EQ(report()["error"], failure());
  // Even after a failed script the operator has to give back what it allocated.
  EXPECT_TRUE(world().recorder.live().empty());
}

TEST_F(Session, ProjectFilesAreReadOrRefusedWithFileAndPlace) {
  setProjectJson(R"({"project": 7, "ntsc": true, "picture": null, "hostVersion": 921,
    "clips": [{"name": "Cam A", "id": 5, "frames": 100, "trimIn": 3, "gaps": [[10, 12]]}],
    "storyboard": [{"clip": "Cam A", "type": 4}], "activeScene": -1})");
  EXPECT_EQ(project.number, 7);
  EXPECT_TRUE(project.ntsc);
  // A null picture is read as no value, not refused as a wrong type.
  EXPECT_FALSE(project.picture.has_value());
  EXPECT_EQ(project.clips[0].trimIn, 3);
  EXPECT_EQ(project.clips[0].gaps.size(), 1u);
  EXPECT_EQ(project.storyboard[0].type, 4);
  // With one scene in the storyboard the index may be -1 or 0, as the last case below shows.
  EXPECT_EQ(project.activeScene, -1);
  EXPECT_EQ(project.hostVersion, 921);

  struct Case {
    const char *json;
    const char *expected;
  };
  // The expected ranges follow from the rest of each project. A clip of 9 frames ends at frame 8,
  // so with trimIn 4 its trimOut must lie in 4..8, and a gap of 5..9 is refused at its second
  // number. As above, a part of the message is enough.
  const Case cases[] = {
      {"{\"clips\": [\n{\"name\": \"A\" \"frames\": 3}]}", "p.json:2: not valid JSON"},
      {R"({"clip": []})", "p.json:1: clip: unknown key"},
      {R"({"project": 1})", "p.json:1: clips: missing"},
      {R"({"clips": [{"name": "A", "frames": 0}]})", "p.json:1: clips[0].frames: must lie in 1.."},
      // The line of the value objected to; a missing key is reported at its object.
      {"{\"clips\": [\n{\"name\": \"A\", \"frames\": 9,\n \"trimIn\": 4,\n \"trimOut\": 2}]}",
       "p.json:4: clips[0].trimOut: must lie in 4..8"},
      {"{\"clips\": [{\"name\": \"A\", \"frames\": 9},\n {\"name\": \"B\"}]}",
       "p.json:2: clips[1].frames: missing"},
      {R"({"clips": [{"name": "A", "frames": 9, "gaps": [[5, 9]]}]})", "clips[0].gaps[0][1]"},
      {"{\"clips\": [{\"name\": \"A\", \"id\": 4, \"frames\": 9},\n{\"name\": \"B\", \"id\": 4, "
       "\"frames\": 9}]}",
       "p.json:2: clips[1] (\"B\"): the id 4 is used twice"},
      {"{\"clips\": [{\"name\": \"A\", \"frames\": 9}],\n\n \"storyboard\": [{\"clip\": \"B\"}]}",
       "p.json:3: storyboard[0]: no clip named \"B\""},
      {R"({"clips": [], "ntsc": 1})", "p.json:1: ntsc: must be true or false"},
      {R"({"clips": [{"name": "A", "frames": 9}], "storyboard": [{"clip": "A"}], "activeScene": 1})",
       "p.json:1: activeScene: must lie in -1..0"},
  };
  for (const Case &c : cases) {
    try {
      sim::parseProject(c.json, "p.json");
      // Reached only if the project was accepted; the loop then goes on with the next case.
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const sim::ProjectError &e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << e.what() << " (expected " << c.expected << ")";
    }
  }
}

} // namespace
