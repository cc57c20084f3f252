// The playback engine: frame events on the clock, the end of playback, camera end notices,
// engine problems, pause and stop, the clip engine's picture test; and the same on the
// engine's own thread.
#include "host_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "cmotion.h"
#include "vztarn2.h"

namespace {

using simtest::HostTest;

struct Event {
  char what; // 'p' position, 's' status
  uint32_t a;
  uint32_t b;
  bool operator==(const Event &) const = default;
};

std::mutex eventsMutex;
std::vector<Event> events;

void onPosition(int32_t frame) {
  std::lock_guard lock(eventsMutex);
  events.push_back({'p', static_cast<uint32_t>(frame), 0});
}

void onStatus(uint32_t kind, uint32_t value) {
  std::lock_guard lock(eventsMutex);
  events.push_back({'s', kind, value});
}

std::vector<Event> takeEvents() {
  std::lock_guard lock(eventsMutex);
  std::vector<Event> out;
  out.swap(events);
  return out;
}

size_t eventCount() {
  std::lock_guard lock(eventsMutex);
  return events.size();
}

class Playing : public HostTest {
protected:
  PlayInitRecord init{20, onPosition, onStatus, 0, 0};
  const int64_t frame = 40'000'000;

  void SetUp() override {
    HostTest::SetUp();
    takeEvents();
    // B has no picture at its material frames 60..69, i.e. trimmed frames 50..59.
    load({clip("A", 1, 500), clip("B", 2, 400, 10, 399, {{60, 69}}), clip("C", 3, 300)});
    ASSERT_EQ(mainPlayInit(&init, 0), 0);
  }

  int32_t start(int32_t from, int32_t to) {
    return mainPlayStartMultiple(projectRecord("A"), from, to, projectRecord("B"), from, to, 0,
                                 from, to, projectRecord("C"), from, to, 0);
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      w().clock.advanceNs(frame);
    }
  }
};

TEST_F(Playing, ReportsOneFrameAPeriodAndEndsAfterTheLastFrame) {
  ASSERT_EQ(start(0, 120), 0);
  frames(100);
  std::vector<Event> got = takeEvents();
  std::vector<Event> expected;
  for (uint32_t f = 0; f <= 100; ++f) {
    expected.push_back({'p', f, 0});
    if (f == 50) {
      expected.push_back({'s', 7, 1u << 30 | 100}); // camera 2 enters its gap at frame 50
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(w().playback.position(), 100);
  frames(30);
  got = takeEvents();
  ASSERT_EQ(got.size(), 21u); // 101..120, then the end
  EXPECT_EQ(got.back(), (Event{'s', 1, 0}));
  EXPECT_FALSE(w().playback.running());
  frames(5);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(Playing, PictureTestFollowsThePosition) {
  ASSERT_EQ(start(45, 200), 0);
  const VZHANDLE engine = cmOpen(0, 0);
  frames(3); // 45..48
  EXPECT_NE(cmIsScene(engine, 1), 0);
  EXPECT_EQ(cmIsScene(engine, 2), 0); // an empty channel
  frames(5);                          // 53: inside B's gap
  EXPECT_EQ(cmIsScene(engine, 1), 0);
  EXPECT_NE(cmIsScene(engine, 0), 0);
  frames(10); // 63: picture again, no notice for coming back
  EXPECT_NE(cmIsScene(engine, 1), 0);
  std::vector<Event> got = takeEvents();
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Event &e) { return e.what == 's'; }), 1);
}

TEST_F(Playing, PauseAndStopEndTheFrames) {
  w().playback.injectProblem(12, 0x23);
  ASSERT_EQ(start(10, 400), 0);
  frames(4); // 10..14
  std::vector<Event> got = takeEvents();
  EXPECT_NE(std::find(got.begin(), got.end(), Event{'s', 8, 0x23}), got.end());
  EXPECT_EQ(mainPlayPause(0), 14);
  frames(10);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(mainPlayStop(0), 0);
  EXPECT_EQ(mainPlayExit(0), 0);
  // After the exit a start needs a new init.
  EXPECT_EQ(start(0, 10), -1);
  ASSERT_EQ(mainPlayInit(&init, 0), 0);
  ASSERT_EQ(start(14, 400), 0);
  frames(1);
  EXPECT_EQ(takeEvents().front(), (Event{'p', 14, 0}));
  EXPECT_EQ(mainPlayStop(0), 0);
  frames(3);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(mainPlayPause(0), 15); // where it stood
}

TEST_F(Playing, CallsAreRecordedWithTheirArguments) {
  const int16_t rect[4] = {0, 0, 1280, 1024};
  EXPECT_EQ(mainPlaySetGuiRect(rect, 0), 0);
  EXPECT_EQ(mainPlaySetGuiRect(nullptr, 0), 0);
  ASSERT_EQ(start(0, 99), 0);
  const auto setRect = w().recorder.calls("mainPlaySetGuiRect");
  ASSERT_EQ(setRect.size(), 2u);
  EXPECT_EQ(setRect[0].args, (std::vector<int64_t>{0, 0, 1280, 1024, 0}));
  EXPECT_EQ(setRect[1].args, (std::vector<int64_t>{0}));
  const auto startCall = w().recorder.calls("mainPlayStartMultiple").at(0);
  EXPECT_EQ(startCall.args[3], projectRecord("B"));
  EXPECT_EQ(startCall.args[6], 0);
  EXPECT_EQ(startCall.args[12], 0);
  w().recorder.failAt("mainPlayStartMultiple", 2);
  EXPECT_EQ(start(0, 99), -1);
}

TEST_F(Playing, RealtimeFramesComeFromTheEnginesThread) {
  w().playback.setRealtime(true, 20.0); // 2 ms a frame
  const std::thread::id self = std::this_thread::get_id();
  static std::thread::id caller;
  PlayInitRecord threaded{20,
                          [](int32_t f) {
                            caller = std::this_thread::get_id();
                            onPosition(f);
                          },
                          onStatus, 0, 0};
  ASSERT_EQ(mainPlayInit(&threaded, 0), 0);
  ASSERT_EQ(start(0, 30), 0);
  for (int i = 0; i < 2000 && w().playback.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(mainPlayStop(0), 0); // joins the thread
  std::vector<Event> got = takeEvents();
  ASSERT_EQ(got.size(), 32u); // 0..30 (the gap at 50 lies beyond), then the end
  EXPECT_EQ(got[30], (Event{'p', 30, 0}));
  EXPECT_EQ(got.back(), (Event{'s', 1, 0}));
  EXPECT_NE(caller, self);
  // A pause while running stops the thread at once, whenever it comes: here after the first
  // frame, however long the thread took to start.
  ASSERT_EQ(start(0, 100000), 0);
  for (int i = 0; i < 5000 && eventCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int32_t at = mainPlayPause(0);
  EXPECT_GE(at, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  got = takeEvents();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (Event{'p', static_cast<uint32_t>(at), 0}));
  mainPlayExit(0);
}

} // namespace
