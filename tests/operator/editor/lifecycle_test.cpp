// An editor run acquires its host resources in order and, however it ends, releases exactly
// what it acquired, in reverse order.
#include <algorithm>
#include <stdexcept>

#include "editor_fixture.h"

namespace kvtest {
namespace {

struct Acquisition {
  const char *op;
  size_t n; // the n-th call fails
};

// The resources the editor holds for its whole run (images and clip copies come and go).
bool heldForTheRun(const sim::ResourceEvent &e) {
  return e.kind != "image" && e.kind != "avrecord";
}

std::vector<sim::ResourceEvent> acquisitions(const std::vector<sim::ResourceEvent> &events) {
  std::vector<sim::ResourceEvent> out;
  for (const auto &e : events)
    if (e.acquired && heldForTheRun(e))
      out.push_back(e);
  return out;
}

std::vector<sim::ResourceEvent> releases(const std::vector<sim::ResourceEvent> &events) {
  std::vector<sim::ResourceEvent> out;
  for (const auto &e : events)
    if (!e.acquired && heldForTheRun(e))
      out.push_back(e);
  return out;
}

// Every resource of the run released once, the last acquired first, and nothing left.
void expectReleasedInReverse() {
  const auto events = sim::world().recorder.resourceEvents();
  auto acquired = acquisitions(events);
  auto released = releases(events);
  std::reverse(acquired.begin(), acquired.end());
  ASSERT_EQ(acquired.size(), released.size());
  for (size_t i = 0; i < acquired.size(); ++i) {
    EXPECT_EQ(acquired[i].kind, released[i].kind) << "release " << i;
    EXPECT_EQ(acquired[i].handle, released[i].handle) << "release " << i;
  }
  EXPECT_TRUE(sim::world().recorder.live().empty());
  EXPECT_TRUE(sim::world().recorder.violations().empty());
  EXPECT_TRUE(sim::world().media.operatorRecords().empty());
  EXPECT_EQ(sim::world().media.liveImages(), 0u);
}

class AcquisitionFails : public SessionFixture,
                         public ::testing::WithParamInterface<Acquisition> {};

TEST_P(AcquisitionFails, ReleasesWhatWasAcquiredAndReturnsMinusOne) {
  project.clips = fourClips();
  world().recorder.failAt(GetParam().op, GetParam().n);
  run("");
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(activeEditor.load(), nullptr);
  EXPECT_EQ(world().recorder.count("cgMsgQReceive2"), 0u) << "the loop must not run";
  EXPECT_EQ(world().recorder.count("creqDeleteRequest"), 0u);
  EXPECT_GE(countLog(log(), LOG_ERROR), 1u);
  expectReleasedInReverse();
}

INSTANTIATE_TEST_SUITE_P(
    EachResource, AcquisitionFails,
    ::testing::Values(Acquisition{"resLoadStrings", 1}, Acquisition{"cgAllocGadExt", 1},
                      Acquisition{"msgQCreate", 1}, Acquisition{"cmOpen", 1},
                      Acquisition{"nslSBAllocScene", 1}, Acquisition{"nslSBAllocScene", 2},
                      Acquisition{"nslSBAllocScene", 3}, Acquisition{"creqCreateRequest", 1}),
    [](const auto &info) { return std::string(info.param.op) + std::to_string(info.param.n); });

class Lifecycle : public SessionFixture {};

TEST_F(Lifecycle, ConstructionFailureReleasesInReverseOrderOfAcquisition) {
  // cmOpen failing: the queue, the gadget extension and the strings go, in this order.
  world().recorder.failAt("cmOpen", 1);
  run("");
  std::vector<std::string> kinds;
  for (const auto &e : releases(world().recorder.resourceEvents()))
    kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"queue", "gadext", "strings"}));
}

TEST_F(Lifecycle, NormalRunReturnsZeroAndReleasesEverything) {
  project.clips = fourClips();
  run(chooseFor(1, "Cam A") + chooseFor(3, "Cam C") + "click cancel\n");
  EXPECT_EQ(result(), 0);
  EXPECT_FALSE(failed()) << failure();
  EXPECT_EQ(activeEditor.load(), nullptr);
  EXPECT_EQ(world().recorder.count("creqDeleteRequest"), 1u);
  // The two channel copies are deleted with the editor.
  EXPECT_EQ(world().recorder.count("nslDeleteAVRecord"), 2u);
  EXPECT_TRUE(log().empty());
  expectReleasedInReverse();
}

TEST_F(Lifecycle, ExceptionFromTheLoopGivesZeroAndStopsPlayback) {
  // The host throws out of the operator's wait for a message while the clips play.
  project.clips = fourClips();
  loadProject();
  std::filesystem::create_directories(home / "programs");
  sim::script().loadText(chooseFor(1, "Cam A") + "click play\nwait 5\n");
  world().queues.setIdleHook([this] {
    if (sim::script().finished() && world().playback.running())
      throw std::runtime_error("the host gives up");
    sim::script().step();
  });
  OperatorRequest request{4, 1, 0};
  EXPECT_EQ(OperatorEntry(&request), 0);
  world().queues.setIdleHook(nullptr);
  EXPECT_EQ(activeEditor.load(), nullptr);
  // The engine is stopped before the editor goes.
  EXPECT_EQ(world().recorder.count("mainPlayStop"), 1u);
  EXPECT_EQ(world().recorder.count("mainPlayExit"), 1u);
  EXPECT_EQ(world().recorder.count("creqDeleteRequest"), 1u);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  expectReleasedInReverse();
}

TEST_F(Lifecycle, FailedRequesterDeletionIsLoggedAndStillZero) {
  world().recorder.failAt("creqDeleteRequest", 1);
  run("close\n");
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(countLog(log(), LOG_ERROR), 1u);
  EXPECT_EQ(activeEditor.load(), nullptr);
}

} // namespace
} // namespace kvtest
