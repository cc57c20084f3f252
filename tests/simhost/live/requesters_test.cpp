// The live window's requesters: the clip list and the question, worked by keys and the mouse.
#include <gtest/gtest.h>

#include "live/requesters.h"

namespace {

// Leaves kind at its default, so these tests rely on a default-constructed event being a key
// press.
live::InputEvent key(const std::string &name) {
  live::InputEvent e;
  e.key = name;
  return e;
}

live::InputEvent click(int x, int y, int clicks = 1) {
  live::InputEvent e;
  e.kind = live::InputEvent::Kind::Click;
  e.x = x;
  e.y = y;
  e.clicks = clicks;
  return e;
}

TEST(SceneListTest, KeysMoveThePickAndAnswer) {
  struct Case {
    std::vector<std::string> keys;
    // Three outcomes: a clip name is a pick, an empty string is a cancel, and nullopt means no
    // answer yet.
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {{"return"}, "Stage left"},
      {{"down", "down", "return"}, "Audience"},
      {{"down", "down", "down", "down", "down", "return"}, "Close up"}, // stays on the last
      {{"up", "return"}, "Stage left"},
      {{"down", "escape"}, ""},
      {{"down", "left", "s"}, std::nullopt}, // keys without a meaning here
  };
  for (const Case &c : cases) {
    // A fresh list for each case, so the pick starts on row 0: two downs reach row 2, "Audience",
    // and five stop at row 3.
    live::SceneList list({"Stage left", "Stage right", "Audience", "Close up"});
    std::optional<std::string> got;
    for (const std::string &k : c.keys) {
      got = list.handle(key(k));
      // Stop at the first answer, or the next key's result would overwrite it.
      if (got) {
        break;
      }
    }
    EXPECT_EQ(got, c.answer) << c.keys.size() << " keys";
  }
}

TEST(SceneListTest, MouseSelectsARowAndADoubleClickPicksIt) {
  live::setRequesterScreen(1280, 1024);
  live::SceneList list({"Stage left", "Stage right", "Audience"});
  int third[4], second[4];
  ASSERT_TRUE(list.rowRect(2, third));
  ASSERT_TRUE(list.rowRect(1, second));
  // Elements 1 and 3 are the row's top and height, so this single click lands halfway down row 2,
  // which is selected without being answered.
  EXPECT_EQ(list.handle(click(third[0] + 5, third[1] + third[3] / 2)), std::nullopt);
  EXPECT_EQ(list.selected(), 2);
  // Row 2 is still selected here, so the answer has to come from the row under the pointer.
  EXPECT_EQ(list.handle(click(second[0] + 5, second[1] + 2, 2)),
            std::optional<std::string>("Stage right"));
  // A click beside the requester does nothing; a close request cancels.
  EXPECT_EQ(list.handle(click(5, 5)), std::nullopt);
  live::InputEvent close;
  close.kind = live::InputEvent::Kind::Close;
  EXPECT_EQ(list.handle(close), std::optional<std::string>(""));
}

TEST(TextQuestionTest, ReturnIsYesEscapeIsNo) {
  struct Case {
    std::vector<std::string> keys;
    bool yes;
  };
  // Yes is the starting choice: right moves to No, and left moves back before return confirms.
  const Case cases[] = {{{"return"}, true},
                        {{"escape"}, false},
                        {{"right", "return"}, false},
                        {{"right", "left", "return"}, true}};
  for (const Case &c : cases) {
    live::TextQuestion q(u"Build the result scene?");
    std::optional<bool> got;
    for (const std::string &k : c.keys) {
      // No early stop as in the list test: got keeps the last key's result, so the final key must
      // give the answer.
      got = q.handle(key(k));
    }
    EXPECT_EQ(got, std::optional<bool>(c.yes)) << c.keys.size() << " keys";
  }
}

} // namespace
