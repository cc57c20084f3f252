// The operator's surface towards the host: tag list, tool table, entry dispatch, CMC_Error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvartet.h"
#include "world/world.h"

namespace {

#ifdef _WIN32
// HostVersionGate compares this with the source of the logged error, so the separator has to match
// the build's own paths.
const char kEditorSource[] = "src\\kvartet";
#else
const char kEditorSource[] = "src/kvartet";
#endif

// The simulated world is global, so it is reset on both sides of a test: recorded calls and log
// entries from one test would otherwise be counted in the next.
class Entry : public ::testing::Test {
protected:
  void SetUp() override { sim::resetWorld(); }
  void TearDown() override { sim::resetWorld(); }
  // Reaches the entry through the tag list, as a host would, instead of calling OperatorEntry
  // directly. This relies on kTagEntry being in the list, since the result of findTag is called
  // unchecked.
  int32_t call(int16_t command, int16_t subcommand = 0, uint32_t value = 0) {
    OperatorRequest request{command, subcommand, value};
    auto entry = reinterpret_cast<OperatorEntryFunction>(findTag(kTagEntry));
    return entry(&request);
  }
  // Walks tag and value pairs, two words at a time, until a zero tag. A result of 0 can mean a
  // missing tag or a stored value of 0.
  static OperatorInfoWord findTag(uint32_t tag) {
    for (const OperatorInfoWord *p = GetOperatorInfo(); *p != 0; p += 2) {
      if (p[0] == tag) {
        return p[1];
      }
    }
    return 0;
  }
};

TEST_F(Entry, TagListIsExactlyThePublishedList) {
  const OperatorInfoWord *info = GetOperatorInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GetOperatorInfo(), info);
  const OperatorInfoWord expectedTags[] = {0x4F504500, 0x4F504501, 0x4F504503,
                                           0x4F504510, 0x4F50450D, 0x4F504505};
  // Tags sit at even indexes and their values right after them, so pair 2 is info[4] and info[5].
  // The order counts here, unlike in findTag.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(info[2 * i], expectedTags[i]) << "pair " << i;
  }
  EXPECT_EQ(info[1], 0x1200u);
  EXPECT_EQ(info[3], 5u);
  EXPECT_EQ(info[5], reinterpret_cast<OperatorInfoWord>(&OperatorEntry));
  const char *ident = reinterpret_cast<const char *>(info[7]);
  ASSERT_NE(ident, nullptr);
  EXPECT_GT(std::strlen(ident), 0u);
  EXPECT_EQ(info[9], 1u);
  EXPECT_NE(info[11], 0u);
  EXPECT_EQ(info[12], 0u); // the single terminator right after the tool table pair
  // Words are 32 bits on the host's builds.
  if (sizeof(void *) == 4) {
    EXPECT_EQ(sizeof(OperatorInfoWord), 4u);
  }
}

TEST_F(Entry, ToolTableOfThisBuild) {
  const auto *tools = reinterpret_cast<const OperatorTool *>(findTag(kTagTools));
  ASSERT_NE(tools, nullptr);
  // Comparing raw bytes pins the field widths and order as well as the values; reading the fields
  // by name would still pass after a layout change.
  uint8_t first[8];
  std::memcpy(first, tools, 8); // little-endian u16 4, u16 102, u32 2
  const uint8_t editor[8] = {4, 0, 102, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(first, editor, 8), 0);
#ifndef _WIN32
  EXPECT_EQ(tools[1].command, 4);
  EXPECT_EQ(tools[1].tool, 101);
  EXPECT_EQ(tools[1].value, 2u);
#endif
}

TEST_F(Entry, HostVersionGate) {
  struct Case {
    int32_t version;
    int32_t result;
  };
  // 920 and 921 sit on either side of the limit. The reset in the loop keeps the call and log
  // counts below to one case each.
  for (Case c : {Case{920, -1}, Case{921, 0}, Case{0, -1}, Case{-5, -1}, Case{1000, 0}}) {
    sim::resetWorld();
    sim::setMainVersion(c.version);
    EXPECT_EQ(call(kCommandHostInfo), c.result) << c.version;
    const auto calls = sim::world().recorder.calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "mainVersion");
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{-1}));
    const auto log = sim::world().log.entries();
    if (c.result == 0) {
      EXPECT_EQ(calls.size(), 1u) << c.version;
      EXPECT_TRUE(log.empty()) << c.version;
    } else {
      ASSERT_EQ(log.size(), 1u) << c.version;
      EXPECT_EQ(log[0].level, 3);
      EXPECT_EQ(log[0].source, kEditorSource);
      EXPECT_EQ(log[0].id, 0x3EF0000u);
      EXPECT_EQ(log[0].text, " ");
      // Only the sign is checked, so edits that move the logging line do not break the test.
      EXPECT_GT(log[0].line, 0);
      EXPECT_EQ(calls.size(), 2u); // mainVersion, loggerMessage
    }
  }
}

TEST_F(Entry, LengthCommandAnswersWithOpSetLength) {
  // Ignored commands return 0 as well, so the recorded call is what proves that an answer was
  // given.
  EXPECT_EQ(call(kCommandLength), 0);
  const auto calls = sim::world().recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "opSetLength");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{0, 0}));
  EXPECT_TRUE(sim::world().log.entries().empty());
}

TEST_F(Entry, OtherCommandsAndSubcommandsDoNothing) {
  struct Case {
    int16_t command;
    int16_t subcommand;
  };
  // Unknown commands come first, then the run command with unknown subcommands, including negative
  // values and the 16-bit maximum.
  const Case cases[] = {
      {0, 0},
      {2, 0},
      {3, 0},
      {5, 0},
      {6, 0},
      {8, 0},
      {-1, 0},
      {0x7FFF, 1},
      {9, 1},
      {kCommandRun, 2},
      {kCommandRun, 3},
      {kCommandRun, -1},
      {kCommandRun, 0x7FFF},
#ifdef _WIN32
      {kCommandRun, kSubcommandCalibration}, // no calibration in this build
#endif
  };
  for (Case c : cases) {
    sim::resetWorld();
    EXPECT_EQ(call(c.command, c.subcommand, 4), 0) << c.command << "/" << c.subcommand;
    EXPECT_TRUE(sim::world().recorder.calls().empty()) << c.command << "/" << c.subcommand;
    EXPECT_TRUE(sim::world().log.entries().empty()) << c.command << "/" << c.subcommand;
    EXPECT_TRUE(sim::world().recorder.live().empty());
  }
}

TEST(CmcError, MessageHoldsAtMost63Characters) {
  struct Case {
    size_t length;
    size_t kept;
  };
  for (Case c :
       {Case{0, 0}, Case{10, 10}, Case{62, 62}, Case{63, 63}, Case{64, 63}, Case{100, 63}}) {
    std::string text;
    for (size_t i = 0; i < c.length; ++i) {
      // Cycling letters reveal a shifted or wrongly cut text, which a single repeated character
      // could hide. With 64 characters, the last one kept is index 62, a 'K'.
      text += static_cast<char>('A' + i % 26);
    }
    CMC_Error error(text.c_str());
    EXPECT_EQ(std::strlen(error.message), c.kept) << c.length;
    EXPECT_EQ(std::string(error.message), text.substr(0, c.kept)) << c.length;
    // The last byte has to be zero for short texts too, not just for those that fill the buffer.
    EXPECT_EQ(error.message[63], 0);
  }
  static_assert(sizeof(CMC_Error::message) == 64);
}

} // namespace
