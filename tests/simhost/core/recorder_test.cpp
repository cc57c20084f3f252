// Call recording, fault injection and the live resource registry.
#include <gtest/gtest.h>

#include <set>

#include "vzmsgq.h"
#include "vztarnres.h"
#include "world/world.h"

namespace {

// rec() looks the recorder up on each use instead of keeping a reference, because the sweep test
// resets the world in the middle of its run.
class RecorderTest : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }
  sim::Recorder &rec() { return sim::world().recorder; }
};

// A small session of failable calls: three queues and the string set, then their release.
std::vector<bool> session() {
  // Seven flags come back whatever fails: a create and a delete for each of the three queues, then
  // the load. Results of different runs can therefore be compared place by place.
  std::vector<bool> failed;
  for (int i = 0; i < 3; ++i) {
    VZHANDLE q = msgQCreate(100, 44, 0);
    failed.push_back(q == 0);
    if (q != 0) {
      failed.push_back(msgQDelete(q) != 0);
    } else {
      // A queue that was not created has no delete call. Its place is filled with false, so only
      // the create counts as failed.
      failed.push_back(false);
    }
  }
  VZHANDLE s = resLoadStrings("kvartet");
  failed.push_back(s == 0);
  if (s != 0) {
    resFreeStrings(s);
  }
  return failed;
}

TEST_F(RecorderTest, FailAtHitsExactlyTheNthCallsOfThatOperation) {
  rec().failAt("msgQCreate", 2);
  rec().failAt("msgQCreate", 3);
  std::vector<bool> failed = session();
  // Places 0, 2 and 4 belong to the creates, so failing the second and third sets places 2 and 4.
  // The failed calls still count among the three below.
  EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, true, false, false}));
  EXPECT_EQ(rec().count("msgQCreate"), 3u);
  EXPECT_EQ(rec().injectedCount(), 2u);
}

TEST_F(RecorderTest, FailFromHitsEveryLaterCall) {
  rec().failFrom("msgQCreate", 2);
  EXPECT_EQ(session(), (std::vector<bool>{false, false, true, false, true, false, false}));
}

TEST_F(RecorderTest, SweepOverFailableCallsFailsEachPointOnce) {
  // A run without planned failures finds out how many points there are. Releasing the strings is
  // not among them, since that call has no way to fail.
  session();
  const size_t points = rec().failableCount();
  ASSERT_EQ(points, 7u); // 3 creates, 3 deletes, 1 load
  std::set<std::vector<bool>> outcomes;
  for (size_t n = 1; n <= points; ++n) {
    // The reset clears earlier plans and counts, so that n is counted from the start of the
    // session. Points are numbered from 1.
    sim::resetWorld();
    rec().failNthFailable(n);
    std::vector<bool> failed = session();
    size_t failures = 0;
    for (bool f : failed) {
      failures += f ? 1 : 0;
    }
    // A failed create leads to its delete being skipped, not to a second failure, so one planned
    // failure always shows as one flag.
    EXPECT_EQ(failures, 1u) << "point " << n;
    outcomes.insert(failed);
  }
  // A failing call can change which calls follow, but every point gives its own outcome.
  EXPECT_EQ(outcomes.size(), points);
}

TEST_F(RecorderTest, FailedDeleteLeavesTheResourceLiveAndRecordsReleaseOrder) {
  VZHANDLE a = msgQCreate(10, 44, 0);
  VZHANDLE b = msgQCreate(10, 44, 0);
  VZHANDLE s = resLoadStrings("kvartet");
  rec().failAt("msgQDelete", 1);
  // The injected failure hits the delete of the first queue, which therefore stays in the live
  // list and is missing from the released one.
  EXPECT_EQ(msgQDelete(a), -1);
  resFreeStrings(s);
  EXPECT_EQ(msgQDelete(b), 0);
  auto live = rec().live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], (std::pair<std::string, uint64_t>{"queue", a}));
  // Releases are listed in the order they succeeded, not in the order of creation: the strings
  // went before the second queue.
  EXPECT_EQ(rec().released(),
            (std::vector<std::pair<std::string, uint64_t>>{{"strings", s}, {"queue", b}}));
  // An injected failure is the host's doing and is not held against the caller. Releasing the same
  // strings twice is, and adds the one violation below.
  EXPECT_TRUE(rec().violations().empty());
  resFreeStrings(s); // twice
  EXPECT_EQ(rec().violations().size(), 1u);
}

TEST_F(RecorderTest, CallsKeepTheirArgumentsInOrder) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  msgQDelete(q);
  auto calls = rec().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "msgQCreate");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{100, 44, 0}));
  EXPECT_EQ(calls[1].op, "msgQDelete");
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{q}));
  rec().clearCalls();
  EXPECT_TRUE(rec().calls().empty());
  // Clearing the calls also sets the counts per operation back to zero.
  EXPECT_EQ(rec().count("msgQCreate"), 0u);
}

// A world that only counts its calls still counts each one and still fails the planned ones.
TEST_F(RecorderTest, CountingOnlyKeepsNoCallsButCountsAndFailsAsBefore) {
  rec().setKeepCalls(false);
  rec().failAt("msgQCreate", 2);
  // The second create fails, so its delete never happens and its place stays false. That is also
  // why only two deletes are counted below.
  EXPECT_EQ(session(), (std::vector<bool>{false, false, true, false, false, false, false}));
  EXPECT_TRUE(rec().calls().empty());
  EXPECT_EQ(rec().count("msgQCreate"), 3u);
  EXPECT_EQ(rec().count("msgQDelete"), 2u);
  EXPECT_EQ(rec().totalCalls(), 7u); // 3 creates, 2 deletes, the strings and their release
  EXPECT_EQ(rec().lastInjected(), "msgQCreate #2");
  rec().clearCalls();
  EXPECT_EQ(rec().totalCalls(), 0u);
  EXPECT_EQ(rec().count("msgQCreate"), 0u);
  rec().setKeepCalls(true);
  // Calls are kept again from here on, and this create and delete are the only two since the
  // clearing.
  msgQDelete(msgQCreate(100, 44, 0));
  EXPECT_EQ(rec().calls().size(), 2u);
  EXPECT_EQ(rec().totalCalls(), 2u);
}
TEST_F(RecorderTest, StringSetTextsAreStableAndKnowTheirIds) {
  VZHANDLE s = resLoadStrings("kvartet");
  ASSERT_NE(s, 0u);
  // A set that does not exist gives handle 0 without being noted as a violation.
  EXPECT_EQ(resLoadStrings("other"), 0u);
  const XCHAR *title = resGetString(s, 200);
  // Asking twice must give the same pointer, not just equal text, so a caller may hold on to it
  // while the set is loaded.
  EXPECT_EQ(resGetString(s, 200), title);
  EXPECT_EQ(sim::world().strings.idOfText(title), 200);
  EXPECT_EQ(sim::toUtf8(resGetString(s, 213)), "Build the multicam scene from %ld cut points?");
  for (int id : {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 211, 213,
                 221, 224, 300, 305, 309, 310, 311, 312, 314, 316, 317, 319}) {
    EXPECT_TRUE(sim::world().strings.has(id)) << id;
  }
  EXPECT_TRUE(rec().violations().empty());
  // An unknown id still gives a text that can be read, so the caller does not crash on null. It
  // belongs to no id and is noted as a violation.
  const XCHAR *missing = resGetString(s, 999);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(sim::world().strings.idOfText(missing), -1);
  EXPECT_EQ(rec().violations().size(), 1u);
  VZHANDLE images = sim::world().strings.guiImageSet();
  for (int id : {534, 549, 550}) {
    VZHANDLE image = resGetImage(images, id);
    EXPECT_NE(image, 0u);
    EXPECT_EQ(sim::world().strings.imageId(image), id);
  }
  resFreeStrings(s);
}

} // namespace
