// Message queues through the host functions the operator calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "vzmsgq.h"
#include "vztarngui.h"
#include "world/world.h"

namespace {

using Message = std::array<uint8_t, 44>;

// Bytes 0 to 3 carry the sender and 4 to 7 its running number, both in the machine's own byte
// order. The last byte is set to 0x5A so that a copy which stops short of 44 bytes can be noticed.
Message numbered(uint32_t sender, uint32_t n) {
  Message m{};
  std::memcpy(m.data(), &sender, 4);
  std::memcpy(m.data() + 4, &n, 4);
  m[43] = 0x5A;
  return m;
}

// Reads back the two fields that numbered() wrote. It goes through memcpy because a byte array
// need not be aligned for a uint32_t.
std::pair<uint32_t, uint32_t> numberOf(const Message &m) {
  uint32_t sender = 0, n = 0;
  std::memcpy(&sender, m.data(), 4);
  std::memcpy(&n, m.data() + 4, 4);
  return {sender, n};
}

// The world is shared by the whole process, so it is reset on both sides of each test: no test
// inherits queues, hooks or clock time, and none leaves them to the next.
class Queues : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }
};

TEST_F(Queues, HoldsHundredMessagesInOrderAndRefusesTheNext) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  ASSERT_NE(q, 0u);
  for (uint32_t i = 0; i < 100; ++i) {
    Message m = numbered(0, i);
    ASSERT_EQ(msgQSend(q, m.data(), 44, 0, 0), 0) << i;
  }
  Message extra = numbered(0, 100);
  EXPECT_EQ(msgQSend(q, extra.data(), 44, 0, 0), -1);
  // A send to a full queue is counted as lost but is no misuse, which is why the list of
  // violations is still empty at the end.
  EXPECT_EQ(sim::world().queues.lost(q), 1u);
  for (uint32_t i = 0; i < 100; ++i) {
    Message m{};
    // A time-out of -1 waits without limit. The return value is the length of the message in
    // bytes, not a status of 0.
    ASSERT_EQ(cgMsgQReceive2(m.data(), -1, q), 44);
    EXPECT_EQ(numberOf(m).second, i);
    EXPECT_EQ(m[43], 0x5A);
  }
  // Room again once read.
  EXPECT_EQ(msgQSend(q, extra.data(), 44, 0, 0), 0);
  EXPECT_EQ(msgQDelete(q), 0);
  EXPECT_TRUE(sim::world().recorder.live().empty());
  EXPECT_TRUE(sim::world().recorder.violations().empty());
}

// Sends and receives interleaved so that the queue fills up again while its oldest messages
// sit past its newest, with messages of different lengths: the order and the bytes hold.
TEST_F(Queues, InterleavedTrafficKeepsOrderAndLengths) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  ASSERT_NE(q, 0u);
  uint32_t sent = 0, received = 0;
  // A round sends 3 + 2 * round messages and reads 2 + round, so the backlog grows by round + 1:
  // it is 1 after the first round, 3 after the second and 78 after the last. The receives
  // therefore never run dry, while 168 messages in all pass through a queue with room for 100.
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 3 + 2 * round && sent - received < 100; ++i, ++sent) {
      Message m = numbered(7, sent);
      // The length follows from the number, running from 8 to 44 and starting over every 37
      // messages, so the receiving side can work it out again. It must not drop below 8, or the
      // number itself would be cut off.
      ASSERT_EQ(msgQSend(q, m.data(), 8 + sent % 37, 0, 0), 0) << sent;
    }
    for (int i = 0; i < 2 + round; ++i, ++received) {
      Message m{};
      ASSERT_EQ(cgMsgQReceive2(m.data(), -1, q), static_cast<int32_t>(8 + received % 37));
      ASSERT_EQ(numberOf(m), std::make_pair(7u, received));
    }
    ASSERT_EQ(sim::world().queues.pending(q), sent - received);
    // Peeking takes nothing out: the first receive of the next round still expects the message
    // seen here at the front.
    const auto waiting = sim::world().queues.peek(q);
    ASSERT_EQ(waiting.size(), sent - received);
    if (!waiting.empty()) {
      ASSERT_EQ(waiting.front().size(), 8 + received % 37);
      Message front{};
      // The waiting message may be shorter than 44 bytes, so only its own length is copied and the
      // rest of front stays zero.
      std::memcpy(front.data(), waiting.front().data(), waiting.front().size());
      EXPECT_EQ(numberOf(front), std::make_pair(7u, received));
    }
  }
  EXPECT_EQ(msgQDelete(q), 0);
}
TEST_F(Queues, MisuseIsRefusedAndNoted) {
  VZHANDLE q = msgQCreate(2, 44, 0);
  uint8_t big[45] = {};
  EXPECT_EQ(msgQSend(q, big, 45, 0, 0), -1); // longer than the queue's messages
  EXPECT_EQ(msgQDelete(q), 0);
  EXPECT_EQ(msgQSend(q, big, 44, 0, 0), -1); // deleted
  EXPECT_EQ(msgQDelete(q), -1);
  // The three are the send that is too long, the send to the deleted queue and the second delete.
  EXPECT_EQ(sim::world().recorder.violations().size(), 3u);
  // A queue without room for any message is not created: the handle is 0 and nothing is registered
  // as live.
  EXPECT_EQ(msgQCreate(0, 44, 0), 0u);
  EXPECT_TRUE(sim::world().recorder.live().empty());
}

TEST_F(Queues, ConcurrentSendersLoseNothingThatFitsAndKeepTheirOrder) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  constexpr uint32_t kSenders = 4;
  // Nobody reads while the senders run, so exactly 100 messages are accepted however the threads
  // interleave. 4 * 25 fills the queue with no loss, and 4 * 60 = 240 leaves 140 to be refused.
  for (uint32_t perSender : {25u, 60u}) { // exactly full; then far over the capacity
    std::vector<std::thread> senders;
    std::array<std::atomic<uint32_t>, kSenders> accepted{};
    for (uint32_t s = 0; s < kSenders; ++s) {
      // The sender's number is captured by value because the loop goes on changing s. What is
      // captured by reference outlives the threads, as they are joined below before it goes out of
      // scope.
      senders.emplace_back([&, s] {
        for (uint32_t i = 0; i < perSender; ++i) {
          Message m = numbered(s, i);
          if (msgQSend(q, m.data(), 44, 0, 0) == 0) {
            ++accepted[s];
          }
        }
      });
    }
    for (auto &t : senders) {
      t.join();
    }
    uint32_t total = 0;
    for (auto &a : accepted) {
      total += a;
    }
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(sim::world().queues.lost(q), kSenders * perSender - 100u);
    std::array<int64_t, kSenders> last;
    // Starting at -1 lets a sender's number 0 pass the greater-than check. The signed 64-bit type
    // holds that as well as any uint32_t.
    last.fill(-1);
    for (uint32_t k = 0; k < 100; ++k) {
      Message m{};
      ASSERT_EQ(cgMsgQReceive2(m.data(), 0, q), 44);
      auto [s, n] = numberOf(m);
      ASSERT_LT(s, kSenders);
      // Only a rise is required, not a step of one, since refused messages leave gaps in a
      // sender's numbers.
      EXPECT_GT(static_cast<int64_t>(n), last[s]); // each sender's messages in its order
      last[s] = n;
    }
    Message none{};
    EXPECT_EQ(cgMsgQReceive2(none.data(), 0, q), -1); // empty, no wait
    sim::resetWorld();
    q = msgQCreate(100, 44, 0);
  }
}

TEST_F(Queues, EmptyQueueWithNobodyToSendAbortsTheSession) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  Message m{};
  // With no hook set and nothing scheduled, this wait could never end, so the host throws instead
  // of hanging the test.
  EXPECT_THROW(cgMsgQReceive2(m.data(), -1, q), sim::SessionAborted);
  EXPECT_THROW(cgMsgQReceive2(m.data(), -1, 0x1234), sim::SessionAborted); // no such queue
}

TEST_F(Queues, WaitingCallsTheIdleHookUntilAMessageIsThere) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  int calls = 0;
  // The hook runs from within the waiting receive. Its third call queues the message and ends the
  // wait, so there is no fourth call.
  sim::world().queues.setIdleHook([&] {
    if (++calls == 3) {
      Message m = numbered(7, 7);
      msgQSend(q, m.data(), 44, 0, 0);
    }
  });
  Message m{};
  EXPECT_EQ(cgMsgQReceive2(m.data(), -1, q), 44);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(numberOf(m).first, 7u);

  // A hook that never lets anything arrive is taken for a hang.
  sim::world().queues.setIdleLimit(50);
  sim::world().queues.setIdleHook([] {});
  EXPECT_THROW(cgMsgQReceive2(m.data(), -1, q), sim::SessionAborted);
}

TEST_F(Queues, WithoutHookScheduledSendersAreWaitedFor) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  sim::Clock &clock = sim::world().clock;
  // Waiting moves the simulated clock straight on to the next scheduled event, so the receive ends
  // at exactly 40,000,000 ns without real delay. The handle is captured by value for the later
  // call.
  clock.schedule(40'000'000, [q] {
    Message m = numbered(1, 1);
    msgQSend(q, m.data(), 44, 0, 0);
  });
  Message m{};
  EXPECT_EQ(cgMsgQReceive2(m.data(), -1, q), 44);
  EXPECT_EQ(clock.nowNs(), 40'000'000);
  // A receive with a time-out of 5 ticks passes those ticks and comes back short.
  EXPECT_EQ(cgMsgQReceive2(m.data(), 5, q), -1);
  // A tick is 10 ms of simulated time: 40 ms already passed plus 5 ticks make 90 ms.
  EXPECT_EQ(clock.nowNs(), 90'000'000);
}

TEST_F(Queues, InjectedReceiveFailureLeavesTheMessageQueued) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  Message m = numbered(2, 9);
  msgQSend(q, m.data(), 44, 0, 0);
  // The failure is planned for the first receive only. It strikes before the message is taken out,
  // so the second receive still finds number 9.
  sim::world().recorder.failAt("cgMsgQReceive2", 1);
  Message r{};
  EXPECT_EQ(cgMsgQReceive2(r.data(), -1, q), -1);
  EXPECT_EQ(cgMsgQReceive2(r.data(), -1, q), 44);
  EXPECT_EQ(numberOf(r).second, 9u);
}

TEST_F(Queues, RealTimeReceiveBlocksUntilAnotherThreadSends) {
  // This has to come before the receive: in simulated time an empty queue with nothing scheduled
  // would abort at once instead of waiting for the other thread.
  sim::world().clock.setRealtime(true);
  VZHANDLE q = msgQCreate(100, 44, 0);
  std::thread sender([q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Message m = numbered(3, 3);
    msgQSend(q, m.data(), 44, 0, 0);
  });
  Message m{};
  EXPECT_EQ(cgMsgQReceive2(m.data(), -1, q), 44);
  sender.join();
  EXPECT_EQ(numberOf(m).first, 3u);

  // A receiver blocked when the world shuts down is released, not left hanging.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim::world().queues.shutdown();
  });
  EXPECT_THROW(cgMsgQReceive2(m.data(), -1, q), sim::SessionAborted);
  stopper.join();
}

} // namespace

namespace {

// A type of the test's own, unrelated to sim::SessionAborted and std::exception, so catching it
// proves that the handler's own throw came out of the receive unchanged.
struct HandlerCalled {
  std::string reason;
};

TEST_F(Queues, AnAbortHandlerEndsTheSessionInsteadOfAnExceptionThroughThePlugin) {
  VZHANDLE q = msgQCreate(100, 44, 0);
  sim::setAbortHandler([](const std::string &reason) { throw HandlerCalled{reason}; });
  Message m{};
  try {
    cgMsgQReceive2(m.data(), -1, q);
    // Reached only when the receive comes back normally; without this line such a return would
    // pass unnoticed.
    ADD_FAILURE() << "the receive returned";
  } catch (const HandlerCalled &h) {
    EXPECT_EQ(h.reason, "the operator waits for a message and nothing can send one");
  }
  // What the scripted user throws goes to the handler as well, with its text.
  sim::world().queues.setIdleHook([] { throw std::runtime_error("demo.txt:3: unknown action"); });
  try {
    cgMsgQReceive2(m.data(), -1, q);
    ADD_FAILURE() << "the receive returned";
  } catch (const HandlerCalled &h) {
    EXPECT_EQ(h.reason, "demo.txt:3: unknown action");
  }
  // A handler that returns does not let the wait go on.
  sim::setAbortHandler([](const std::string &) {});
  // The idle hook that throws is still in place, so the handler is called again. As it returns
  // this time, the host ends the wait with its own exception.
  EXPECT_THROW(cgMsgQReceive2(m.data(), -1, q), sim::SessionAborted);
  sim::setAbortHandler(nullptr);
  EXPECT_FALSE(sim::hasAbortHandler());
}

} // namespace
