// The storyboard: scenes and their inserts as a flat sequence, scene cursors, trims of inserts,
// the active scene and the flattening of a scene.
#include "host_fixture.h"

#include "vznewscenelist.h"
#include "vztarn2.h"

namespace {

using simtest::HostTest;

struct Piece {
  std::string clip;
  int32_t first; // frames of the clip's record shown
  int32_t last;
  int32_t gap; // what the builder adds to the trim's third word
};

class Storyboard : public HostTest {
protected:
  // Builds a scene with inserts with the very calls, in the very order, that the editor's
  // result uses; returns the scene handle (pointing where the sequence leaves it).
  VZHANDLE build(VZHANDLE after, const std::string &master, const std::vector<Piece> &pieces) {
    VZHANDLE result = nslSBAllocScene();
    VZHANDLE last = nslSBAllocScene();
    EXPECT_EQ(nslSBAddScene(after, projectRecord(master), result), 0);
    for (const Piece &p : pieces) {
      VZHANDLE piece = nslCopyAVRecord(projectRecord(p.clip), 0);
      int32_t in = 0, out = 0;
      EXPECT_EQ(nslBeginAVRecordTrim(piece, &in, &out), 0);
      EXPECT_EQ(nslEndAVRecordTrim(piece, p.first, p.last), 0);
      EXPECT_EQ(nslSBAddInsertWithTrim(result, piece, result), 0);
      EXPECT_EQ(nslDeleteAVRecord(piece), 0); // the storyboard keeps its own copy
      InsertTrimRecord trim{};
      EXPECT_EQ(nslSBInsertBeginTrim(result, &trim, 0), 0);
      EXPECT_EQ(trim.first, p.first);
      EXPECT_EQ(trim.last, p.last);
      EXPECT_EQ(trim.gap, 0);
      trim.gap += p.gap;
      EXPECT_EQ(nslSBInsertEndTrim(result, &trim), 0);
      EXPECT_EQ(nslSBGetLastScene(last), 0);
      if (nslSBSceneCmp(result, last) == 0) {
        EXPECT_EQ(nslSBGetNextScene(result, result), 0);
      }
    }
    EXPECT_EQ(mainSetActiveStoryboardScene(result), 0);
    nslSBFreeScene(last);
    return result;
  }

  // "A", "B+", ... : the storyboard's elements by source clip, inserts marked with '+'.
  std::vector<std::string> layout() {
    std::vector<std::string> out;
    for (const sim::SbElement &e : w().media.storyboard()) {
      out.push_back(sourceOf(e) + (e.insert ? "+" : ""));
    }
    return out;
  }

  void SetUp() override {
    HostTest::SetUp();
    load({clip("A", 1, 300), clip("B", 2, 400), clip("C", 3, 500), clip("M", 4, 200),
          clip("X", 5, 100)},
         {"A", "B", "C"}, 1);
  }
};

// Where the scene goes for each predecessor, and that its inserts follow it wherever it is.
TEST_F(Storyboard, NewSceneAndItsInsertsLandAfterThePredecessorAnywhere) {
  struct Case {
    int after; // index of the predecessor scene, -1 = none (the start)
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {-1, {"M", "X+", "X+", "A", "B", "C"}},
      {0, {"A", "M", "X+", "X+", "B", "C"}},
      {1, {"A", "B", "M", "X+", "X+", "C"}},
      {2, {"A", "B", "C", "M", "X+", "X+"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.after);
    SetUp();
    VZHANDLE after = 0;
    if (c.after >= 0) {
      after = nslSBAllocScene();
      w().media.setCursor(after, w().media.storyboard()[static_cast<size_t>(c.after)].serial);
    }
    VZHANDLE result = build(after, "M", {{"X", 10, 29, 10}, {"X", 50, 59, 5}});
    EXPECT_EQ(layout(), c.expected);

    const auto scenes = w().media.scenes();
    const size_t index = static_cast<size_t>(c.after + 1);
    ASSERT_EQ(scenes.size(), 4u);
    ASSERT_EQ(scenes[index].inserts.size(), 2u);
    EXPECT_EQ(scenes[index].inserts[0].at, 10);
    EXPECT_EQ(scenes[index].inserts[0].frames, 20);
    EXPECT_EQ(scenes[index].inserts[1].at, 35); // 10 + 20 + 5
    EXPECT_EQ(w().media.activeSceneIndex(),
              static_cast<int>(index));      // an insert makes its scene active
    EXPECT_EQ(nslSBGetSceneType(result), 2); // the sequence leaves the handle on the last insert
    nslSBFreeScene(result);
    if (after != 0) {
      nslSBFreeScene(after);
    }
    EXPECT_TRUE(w().recorder.violations().empty());
  }
}

TEST_F(Storyboard, SceneAfterOneWithInsertsGoesAfterItsInserts) {
  VZHANDLE first = build(0, "M", {{"X", 0, 9, 3}});
  // The handle denotes the insert; a scene added after it follows its owner's whole group.
  VZHANDLE second = build(first, "C", {{"A", 100, 119, 0}, {"B", 7, 7, 1}});
  EXPECT_EQ(layout(), (std::vector<std::string>{"M", "X+", "C", "A+", "B+", "A", "B", "C"}));
  const auto scenes = w().media.scenes();
  EXPECT_EQ(scenes[1].inserts[0].at, 0);
  EXPECT_EQ(scenes[1].inserts[1].at, 21);
  EXPECT_EQ(w().media.activeSceneIndex(), 1);
  nslSBFreeScene(first);
  nslSBFreeScene(second);
}

TEST_F(Storyboard, CursorsWalkTheElements) {
  VZHANDLE a = nslSBAllocScene(), b = nslSBAllocScene();
  ASSERT_NE(a, 0u);
  EXPECT_EQ(nslSBSceneCmp(a, b), 0); // two empty cursors are not one scene
  EXPECT_EQ(nslSBGetNextScene(a, b), -1);
  ASSERT_EQ(mainGetActiveStoryboardScene(a), 0);
  EXPECT_EQ(nslSBGetNextScene(a, b), 0);
  EXPECT_EQ(sourceOf(*w().media.element(w().media.cursor(b))), "C");
  EXPECT_EQ(nslSBGetNextScene(b, b), -1); // at the end; b stays on C
  EXPECT_EQ(nslSBGetLastScene(a), 0);
  EXPECT_NE(nslSBSceneCmp(a, b), 0);
  EXPECT_EQ(nslSBSceneCopy(a, b), 0);
  EXPECT_NE(nslSBSceneCmp(a, b), 0);
  EXPECT_EQ(nslSBGetSceneType(a), 1);
  EXPECT_EQ(nslSBSceneHasInsert(a), 0);
  nslSBFreeScene(b);
  nslSBFreeScene(a);
  EXPECT_TRUE(w().recorder.live().empty());
  EXPECT_EQ(w().recorder.released().front().second, b); // released in the order freed
}

TEST_F(Storyboard, EmptyStoryboardHasNoActiveOrLastScene) {
  load({clip("A", 1, 10)});
  VZHANDLE s = nslSBAllocScene();
  EXPECT_NE(mainGetActiveStoryboardScene(s), 0);
  EXPECT_EQ(nslSBGetLastScene(s), -1);
  EXPECT_EQ(mainSetActiveStoryboardScene(s), -1);
  EXPECT_EQ(nslSBAddScene(0, projectRecord("A"), s), 0); // at the start of nothing
  EXPECT_EQ(nslSBGetLastScene(s), 0);
  nslSBFreeScene(s);
}

TEST_F(Storyboard, InsertTrimsAreChecked) {
  VZHANDLE s = nslSBAllocScene();
  ASSERT_EQ(nslSBAddScene(0, projectRecord("M"), s), 0);
  InsertTrimRecord trim{};
  EXPECT_EQ(nslSBInsertBeginTrim(s, &trim, 0), -1); // no insert yet
  ASSERT_EQ(nslSBAddInsertWithTrim(s, projectRecord("X"), s), 0);
  ASSERT_EQ(nslSBInsertBeginTrim(s, &trim, 0), 0);
  EXPECT_EQ(trim.first, 0);
  EXPECT_EQ(trim.last, 99);
  const InsertTrimRecord bad[] = {{-1, 10, 0, 0}, {20, 10, 0, 0}, {0, 100, 0, 0}, {0, 10, -1, 0}};
  for (const auto &t : bad) {
    EXPECT_EQ(nslSBInsertEndTrim(s, const_cast<InsertTrimRecord *>(&t)), -1);
  }
  InsertTrimRecord good{5, 99, 12, 0};
  EXPECT_EQ(nslSBInsertEndTrim(s, &good), 0);
  const auto scenes = w().media.scenes();
  EXPECT_EQ(scenes[0].inserts[0].at, 12);
  EXPECT_EQ(scenes[0].inserts[0].headHandle, 5);
  EXPECT_EQ(scenes[0].inserts[0].tailHandle, 0);
  nslSBFreeScene(s);
}

TEST_F(Storyboard, FlatteningShowsInsertsOverTheMaster) {
  // M is 200 frames; X over 10..29 from its frame 20, then over 195..199 only (cut at the end).
  VZHANDLE s = build(0, "M", {{"X", 20, 39, 10}, {"X", 0, 9, 165}});
  const auto scenes = w().media.scenes();
  const auto frames = w().media.flattenScene(scenes[0].element->serial);
  ASSERT_EQ(frames.size(), 200u);
  const int m = w().media.clipIndex("M"), x = w().media.clipIndex("X");
  for (int32_t p = 0; p < 200; ++p) {
    SCOPED_TRACE(p);
    if (p >= 10 && p < 30) {
      EXPECT_EQ(frames[static_cast<size_t>(p)], (sim::ShownFrame{x, 20 + p - 10, true, 0}));
    } else if (p >= 195) {
      EXPECT_EQ(frames[static_cast<size_t>(p)], (sim::ShownFrame{x, p - 195, true, 1}));
    } else {
      EXPECT_EQ(frames[static_cast<size_t>(p)], (sim::ShownFrame{m, p, false, -1}));
    }
  }
  nslSBFreeScene(s);
}

} // namespace
