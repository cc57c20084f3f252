// The simulated host holds the operator to the contracts of its services: a call out of
// order or with values the host does not take is refused and noted, and a session in which
// the operator broke one fails with a message that names it.
#include "host_fixture.h"

#include <array>

#include "kvartet.h"
#include "session/session.h"
#include "vzmsgq.h"
#include "vznewscenelist.h"
#include "vztarn2.h"
#include "vztarnreq.h"
#include "vztarnres.h"

namespace {

using simtest::HostTest;

// Violations add up over a test, so the checks compare either with a count taken just before or
// with the running total since the start.
class Contracts : public HostTest {
protected:
  size_t violations() { return w().recorder.violations().size(); }
  std::string lastViolation() {
    const auto v = w().recorder.violations();
    // With nothing noted the text is empty, so a search in it fails as an ordinary check instead
    // of reading from an empty list.
    return v.empty() ? "" : v.back();
  }
};

TEST_F(Contracts, CallbacksSendWithoutWaitingAtNormalPriority) {
  const VZHANDLE q = msgQCreate(100, 44, 0);
  const std::array<uint8_t, 44> m{};
  // Time-out and priority are wrong first one at a time, then both together. The 100 shows that a
  // limited wait is refused just like an endless one.
  const std::pair<int32_t, int32_t> wrong[] = {{-1, 0}, {0, 1}, {-1, 1}, {100, 0}};
  for (const auto &[timeout, priority] : wrong) {
    SCOPED_TRACE(timeout);
    const size_t before = violations();
    EXPECT_EQ(msgQSend(q, m.data(), 44, timeout, priority), -1);
    EXPECT_EQ(violations(), before + 1);
    EXPECT_NE(lastViolation().find("timeout " + std::to_string(timeout)), std::string::npos);
  }
  EXPECT_EQ(w().queues.pending(q), 0u) << "nothing refused was queued";
  EXPECT_EQ(msgQSend(q, m.data(), 44, 0, 0), 0);
  msgQDelete(q);
}

TEST_F(Contracts, WindowDescriptorAsTheProgramSetsIt) {
  const VZHANDLE strings = resLoadStrings("kvartet");
  // Builds a fresh, valid descriptor for each case, with a queue of its own, so exactly one thing
  // is wrong with it after spoiling.
  auto descriptor = [&] {
    RequestDescriptor d{};
    d.width = 600;
    d.height = 400;
    d.msgPort = msgQCreate(100, 44, 0);
    d.flags = CREQ_WINDOW_FLAGS;
    d.title = resGetString(strings, 200);
    return d;
  };
  // what is a piece of the text the violation must contain, so a refusal for another reason does
  // not pass. spoil is a plain function pointer, hence the lambdas capture nothing.
  struct Case {
    const char *what;
    void (*spoil)(RequestDescriptor &);
  };
  const Case cases[] = {
      {"window flags 0x10401F", [](RequestDescriptor &d) { d.flags = 0x10401F; }},
      {"window flags 0x0", [](RequestDescriptor &d) { d.flags = 0; }},
      {"no title", [](RequestDescriptor &d) { d.title = nullptr; }},
      {"bytes set", [](RequestDescriptor &d) { d.reserved24[2] = 1; }},
      {"bytes set", [](RequestDescriptor &d) { d.okButton = 5; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RequestDescriptor d = descriptor();
    c.spoil(d);
    EXPECT_EQ(creqCreateRequest(&d), -1);
    EXPECT_NE(lastViolation().find(c.what), std::string::npos) << lastViolation();
  }
  const size_t before = violations();
  RequestDescriptor good = descriptor();
  // The same descriptor without a spoiled field is accepted and deleted with nothing noted, so the
  // refusals above were due to the spoiled fields alone.
  EXPECT_EQ(creqCreateRequest(&good), 0);
  EXPECT_EQ(creqDeleteRequest(&good), 0);
  EXPECT_EQ(violations(), before);
  // The text requester: the text and flags 67 (editor) or 1 (calibration), nothing else.
  TextRequestRecord r{};
  r.text = resGetString(strings, 213);
  for (uint32_t flags : {67u, 1u}) {
    r.flags = flags;
    EXPECT_EQ(creqTextRequest(&r), 0) << flags;
  }
  r.flags = 3;
  EXPECT_EQ(creqTextRequest(&r), -1);
  r.flags = 67;
  // The flags are valid again here, so the extra word alone causes the second refusal.
  r.word3 = 1;
  EXPECT_EQ(creqTextRequest(&r), -1);
  EXPECT_EQ(violations(), before + 2);
  resFreeStrings(strings);
}

TEST_F(Contracts, TrimEndsOnlyAfterASuccessfulBegin) {
  load({clip("A", 1, 500)});
  // The trim works on a copy of the project's record, which the test owns and deletes at the end
  // together with the part split from it.
  const VZHANDLE copy = nslCopyAVRecord(projectRecord("A"), 0);
  EXPECT_EQ(nslEndAVRecordTrim(copy, 0, 99), -1);
  EXPECT_EQ(violations(), 1u);
  // A begin the host refused opens nothing either.
  w().recorder.failAt("nslBeginAVRecordTrim", 1);
  int32_t in = 0, out = 0;
  EXPECT_NE(nslBeginAVRecordTrim(copy, &in, &out), 0);
  // Only this end is noted. The injected failure of the begin is no violation, so the total goes
  // from 1 to 2.
  EXPECT_EQ(nslEndAVRecordTrim(copy, 0, 99), -1);
  EXPECT_EQ(violations(), 2u);
  // Begin, split (the operator goes on with either part), end: in order.
  ASSERT_EQ(nslBeginAVRecordTrim(copy, &in, &out), 0);
  // Splitting passes the open trim on to both parts, so the end may be called on the new part
  // although the begin was called on the copy.
  const VZHANDLE head = nslSplitAVRecord(copy, 299);
  ASSERT_NE(head, 0u);
  EXPECT_EQ(nslEndAVRecordTrim(head, 100, 199), 0);
  EXPECT_EQ(nslEndAVRecordTrim(head, 100, 199), -1) << "ended twice";
  // This begin succeeds and is noted all the same, because the copy's earlier one was never ended.
  // With the double end before it, the total rises from 2 to 4.
  EXPECT_EQ(nslBeginAVRecordTrim(copy, &in, &out), 0);
  EXPECT_EQ(violations(), 4u) << "the split's other part still had its begin open";
  EXPECT_EQ(nslDeleteAVRecord(head), 0);
  EXPECT_EQ(nslDeleteAVRecord(copy), 0);
}

TEST_F(Contracts, InsertTrimOnlyRightAfterTheInsert) {
  load({clip("M", 1, 500), clip("X", 2, 100)});
  const VZHANDLE s = nslSBAllocScene();
  ASSERT_EQ(nslSBAddScene(0, projectRecord("M"), s), 0);
  InsertTrimRecord trim{};
  EXPECT_EQ(nslSBInsertEndTrim(s, &trim), -1);
  // An insert allows one begin, and a begin allows one end. The three violations are an end before
  // any insert, an end before the begin, and a second begin without a new insert.
  ASSERT_EQ(nslSBAddInsertWithTrim(s, projectRecord("X"), s), 0);
  EXPECT_EQ(nslSBInsertEndTrim(s, &trim), -1) << "begin first";
  ASSERT_EQ(nslSBInsertBeginTrim(s, &trim, 0), 0);
  EXPECT_EQ(nslSBInsertEndTrim(s, &trim), 0);
  EXPECT_EQ(nslSBInsertBeginTrim(s, &trim, 0), -1) << "no insert added since";
  EXPECT_EQ(violations(), 3u);
  nslSBFreeScene(s);
}

TEST_F(Contracts, PlaybackStopIsFollowedByExit) {
  PlayInitRecord init{20, [](int32_t) {}, [](uint32_t, uint32_t) {}, 0, 0};
  ASSERT_EQ(mainPlayInit(&init, 0), 0);
  mainPlayStop(0);
  EXPECT_EQ(violations(), 0u);
  // Playback was stopped but not exited, so starting it again is noted. The stop and exit that
  // follow complete the order and add nothing.
  mainPlayInit(&init, 0);
  EXPECT_EQ(violations(), 1u);
  EXPECT_NE(lastViolation().find("mainPlayInit after mainPlayStop"), std::string::npos);
  mainPlayStop(0);
  mainPlayExit(0);
  EXPECT_EQ(violations(), 1u);
}

// A broken contract fails the session, named in one line, even when the operator returns 0.
TEST_F(Contracts, BrokenContractFailsTheSession) {
  load({clip("Cam A", 101, 100)});
  sim::SessionOptions options;
  options.project = w().media.project();
  options.loadProject = false;
  options.script = sim::parseScript("click cancel\n", "script");
  // Runs the real operator and only then breaks the contract, handing back the operator's own
  // result. The session's failure can therefore come from nothing but the violation.
  options.entry = [](int16_t command, int16_t sub, uint32_t value) {
    OperatorRequest request{command, sub, value};
    const int32_t result = OperatorEntry(&request);
    const std::array<uint8_t, 44> m{};
    const VZHANDLE q = msgQCreate(1, 44, 0);
    // The queue and the length are valid, so only the time-out and the priority are at fault, and
    // the message names both.
    msgQSend(q, m.data(), 44, -1, 1);
    msgQDelete(q);
    return result;
  };
  const sim::SessionResult session = sim::runSession(options);
  // The operator's result is kept as it was; the failure is reported beside it, so a caller has to
  // look at both.
  EXPECT_EQ(session.result, 0);
  EXPECT_TRUE(session.failed);
  EXPECT_EQ(session.failure, "the operator broke a host contract: msgQSend with timeout -1 and "
                             "priority 1 (a callback sends with 0 and 0)");
  EXPECT_EQ(session.report["error"], session.failure);
}

} // namespace
