// A session in real time: the playback engine calls the editor's callbacks from its own
// thread while the editor's loop handles the notices (run it under ThreadSanitizer too).
#include "editor_fixture.h"

namespace kvtest {
namespace {

class RealTime : public SessionFixture {};

TEST_F(RealTime, PlaySwitchPauseAndConfirm) {
  project.clips = fourClips();
  project.storyboard = {{"Cam A", 1}};
  run(chooseFor(1, "Cam A") + chooseFor(2, "Cam B") + chooseFor(3, "Cam C") +
          "click camera1\nclick play\nwait 40\nclick camera2\nwait 30\nclick pause\n"
          "click camera3\nclick pause\nwait 30\nkey camera1\nwait 20\nclick ok\nanswer yes\n",
      true);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  EXPECT_GT(world().playback.framesReported(), 50);
  EXPECT_EQ(activeEditor.load(), nullptr);
  const auto &storyboard = report()["storyboard"];
  ASSERT_EQ(storyboard.size(), 2u);
  EXPECT_GE(storyboard[1]["inserts"].size(), 1u);
  // Frame by frame the result shows the trimmed clips' own frames.
  const auto shown = flatten(1);
  for (int32_t p = 0; p < static_cast<int32_t>(shown.size()); ++p)
    ASSERT_EQ(shown[static_cast<size_t>(p)].materialFrame, p) << p;
  EXPECT_TRUE(world().recorder.live().empty());
}

TEST_F(RealTime, PlaybackEndsByItselfAndCloseLeaves) {
  project.clips = {makeClip("Short", 301, 60), makeClip("Other", 302, 80)};
  run(chooseFor(1, "Short") + "click play\nwait 90\nclose\n", true);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(result(), 0);
  // The end of playback came from the engine: the close then left at once.
  EXPECT_EQ(world().recorder.count("mainPlayStartMultiple"), 1u);
  for (const sim::ScriptEvent &e : sim::script().events())
    EXPECT_EQ(e.what.find("the script has ended"), std::string::npos) << e.what;
  EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace kvtest
