// The scripted user: reading scripts, the actions on a window's gadgets, keys of the command
// parser, requester answers, waits, snapshots, and the end of a script.
#include "host_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "session/script.h"
#include "vzmsgq.h"
#include "vztarn2.h"
#include "vztarngui.h"
#include "vztarnreq.h"
#include "vztarnres.h"

namespace {

using simtest::HostTest;

TEST(ScriptParsing, ErrorsNameFileLineAndProblem) {
  struct Case {
    const char *text;
    const char *expected;
  };
  const Case cases[] = {
      {"click ok\njump 3\n", "s.txt:2: unknown action 'jump'"},
      {"\n\nwait soon", "s.txt:3: wait takes a number of frames, not 'soon'"},
      {"wait -1", "s.txt:1: wait takes a number of frames"},
      {"wait 999999999", "s.txt:1: wait of more than"},
      {"choose \"Cam A\n", "s.txt:1: a quoted name is not closed"},
      {"choose Cam A", "s.txt:1: choose takes one clip name; quote names with blanks"},
      {"key rewind", "s.txt:1: unknown key 'rewind'"},
      {"answer maybe", "s.txt:1: answer takes yes or no"},
      {"click", "s.txt:1: click takes one gadget name"},
      {"close now", "s.txt:1: close takes nothing"},
      {"snapshot ../escape", "s.txt:1: the snapshot name '../escape' is not a plain file name"},
      {"snapshot a/b", "s.txt:1: the snapshot name 'a/b'"},
  };
  for (const Case &c : cases) {
    try {
      sim::parseScript(c.text, "s.txt");
      // Reached only when parseScript returned normally. ADD_FAILURE does not leave the test, so
      // the remaining cases still run.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const sim::ScriptError &e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << e.what() << " (expected " << c.expected << ")";
    }
  }
}

TEST(ScriptParsing, ReadsActionsWithQuotesCommentsAndLineEnds) {
  const auto actions = sim::parseScript("# a session\r\n"
                                        "click   camera2  # the second camera\r\n"
                                        "\n"
                                        "choose \"Cam A\"\n"
                                        "choose cancel\n"
                                        "choose \"cancel\"\n"
                                        "answer yes\n"
                                        "wait 25\n"
                                        "snapshot quad-1\n"
                                        "close",
                                        "s.txt");
  ASSERT_EQ(actions.size(), 8u);
  EXPECT_EQ(actions[0].kind, sim::ActionKind::Click);
  EXPECT_EQ(actions[0].arg, "camera2");
  EXPECT_EQ(actions[0].line, 2);
  EXPECT_EQ(actions[1].arg, "Cam A");
  EXPECT_EQ(actions[2].arg, "");       // cancel
  EXPECT_EQ(actions[3].arg, "cancel"); // a clip of that name
  EXPECT_EQ(actions[5].count, 25);
  EXPECT_EQ(actions[7].kind, sim::ActionKind::Close);
  EXPECT_EQ(actions[7].line, 10);
}

// A window like the editor's, and a loop that does with each message what an operator would.
class User : public HostTest {
protected:
  RequestDescriptor dialog{};
  VZHANDLE strings = 0;
  // The three fields the tests look at, copied out of a 44-byte message: kind from byte 0, arg1
  // from byte 12, arg2 from byte 20.
  struct Message {
    uint16_t kind;
    uint32_t arg1;
    uint32_t arg2;
  };
  // What loop() received, in order and with the closes included. It is not emptied between calls
  // of loop(), so a test that runs two sessions must clear it itself.
  std::vector<Message> received;

  void SetUp() override {
    HostTest::SetUp();
    load({clip("Cam A", 101, 100), clip("Cam B", 102, 100)});
    strings = resLoadStrings("kvartet");
    dialog.width = 600;
    dialog.height = 400;
    // 44 is the message size that loop() and the wait test receive with; their buffers have
    // exactly that size, so all of them must change together.
    dialog.msgPort = msgQCreate(100, 44, 0);
    dialog.flags = CREQ_WINDOW_FLAGS;
    dialog.title = resGetString(strings, 200);
    ASSERT_EQ(creqCreateRequest(&dialog), 0);
    // The parser decides which keys become messages. Under this one "key play" arrives as kind 14;
    // a later test sets another parser and finds the same key among the ignored ones.
    ASSERT_EQ(cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_EDITOR_IDLE), 0);
    VZHANDLE panel = cgCreatePanel(dialog.window, 10, 20, 300, 200, 64, 0, 0);
    chooseId = cgAddTextButton(panel, 8, 8, 100, 24, resGetString(strings, 201), 0, nullptr);
    pauseId = cgAddImageButton(panel, 8, 40, 32, 24, resGetImage(cgGetGuiResource(), 549),
                               CG_FLAG_TOGGLE, nullptr);
    // The id of this gadget is not kept. The script's name view2 must resolve to the gadget
    // created after it, which the first test checks against view2Id.
    cgAddClickGadget(panel, 0, 100, 50, 50, CG_FLAG_CLICK, nullptr);
    view2Id = cgAddClickGadget(panel, 60, 100, 50, 50, CG_FLAG_CLICK, nullptr);
  }

  void TearDown() override {
    // The script object is shared and not owned by the fixture, so whatever loop() installed is
    // taken out here, also after a session that ended in an exception.
    sim::script().uninstall();
    HostTest::TearDown();
  }

  // Receives until ok or a close; the choose button opens the scene requester, ok the text
  // requester.
  void loop(const std::string &script, int closesToLeave = 1) {
    // The second argument is the name that failure texts begin with, as in "script:3: click
    // measure".
    sim::script().loadText(script, "script");
    sim::script().install();
    int closes = 0;
    for (;;) {
      uint8_t m[44];
      // The timeout -1 waits without limit, so it is up to the script to supply the next message.
      // A failed ASSERT leaves only loop(), and the calling test goes on with what was received
      // until then.
      ASSERT_EQ(cgMsgQReceive2(m, -1, dialog.msgPort), 44);
      Message msg{};
      std::memcpy(&msg.kind, m, 2);
      std::memcpy(&msg.arg1, m + 12, 4);
      std::memcpy(&msg.arg2, m + 20, 4);
      received.push_back(msg);
      // Kind 6 is a close request. The counter moves only for that kind; with closesToLeave at 3
      // the first two closes are recorded and the loop goes on receiving.
      if (msg.kind == 6 && ++closes >= closesToLeave) {
        return;
      }
      if (msg.kind == 4 && msg.arg1 == chooseId) {
        // The requester runs to its end inside this call and takes its answer from the script. The
        // previous result is passed as the preselection: 0 the first time, then 102 once Cam B was
        // chosen. A cancelled requester returns 0, which is stored as well.
        chosen.push_back(mainSelectSceneRequesterExt(chosen.empty() ? 0 : chosen.back(), 1));
      }
      if (msg.kind == 4 && msg.arg1 == dialog.okButton) {
        TextRequestRecord r{};
        r.text = resGetString(strings, 221);
        r.flags = 67;
        ASSERT_EQ(creqTextRequest(&r), 0);
        // The loop ends after this requester whether the answer was yes (1) or no (0).
        answers.push_back(r.answer);
        return;
      }
    }
  }

  uint32_t chooseId = 0, pauseId = 0, view2Id = 0;
  std::vector<uint32_t> chosen;
  std::vector<uint32_t> answers;
};

TEST_F(User, ActionsBecomeMessagesAndRequesterAnswers) {
  loop("click choose\n"
       "choose \"Cam B\"\n" // taken by the requester the click opened
       "choose cancel\n"    // pending for the next requester
       "click choose\n"
       "click choose\n" // no answer left: cancelled
       "click pause\n"
       "click pause\n"
       "key play\n"
       "click view2\n"
       "answer yes\n"
       "click ok\n");
  // 102 is the id of Cam B. The first 0 comes from "choose cancel", the second from a requester
  // that found no answer left.
  EXPECT_EQ(chosen, (std::vector<uint32_t>{102, 0, 0}));
  ASSERT_EQ(w().media.sceneRequests().size(), 3u);
  EXPECT_EQ(w().media.sceneRequests()[1].preselected, 102u);
  EXPECT_EQ(answers, (std::vector<uint32_t>{1}));
  // Eight messages: three clicks on choose, two on pause, the play key, view2 and ok. The choose
  // and answer lines post nothing; they only provide answers for requesters.
  ASSERT_EQ(received.size(), 8u);
  EXPECT_EQ(received[3].arg1, pauseId);
  EXPECT_EQ(received[3].arg2, 1u); // a toggle posts its new state
  EXPECT_EQ(received[4].arg2, 0u);
  EXPECT_EQ(received[5].kind, 14);
  EXPECT_EQ(received[5].arg1, 0x10001u);
  EXPECT_EQ(received[6].arg1, view2Id);
  EXPECT_EQ(received[6].arg2, 1u);
  const auto &shown = w().gui.textRequests();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].textId, 221);
  EXPECT_EQ(shown[0].flags, 67u);
  EXPECT_TRUE(shown[0].confirmed);
}

TEST_F(User, TextRequesterWithoutAnswerIsDeclinedAndFormattedTextsAreKnown) {
  sim::script().loadText("", "script");
  XCHAR text[256];
  const std::u16string formatted = u"Build the multicam scene from 12 cut points?";
  std::copy(formatted.begin(), formatted.end(), text);
  text[formatted.size()] = 0;
  TextRequestRecord r{};
  r.text = text;
  r.flags = 67;
  // A value that is neither yes nor no, so the 0 expected below proves that the call wrote the
  // answer itself.
  r.answer = 7;
  ASSERT_EQ(creqTextRequest(&r), 0);
  EXPECT_EQ(r.answer, 0u);
  // The text has its number filled in, and the host must still trace it back to string 213.
  EXPECT_EQ(w().gui.textRequests().at(0).textId, 213);
  EXPECT_FALSE(w().gui.textRequests().at(0).answeredByScript);
}

TEST_F(User, KeysOutsideTheCommandSetAreIgnored) {
  // Replaces the parser that SetUp chose, so that neither of the two keys below belongs to the
  // command set.
  ASSERT_EQ(cgSetRootPanelParserID(dialog.rootPanel, CG_PARSER_CALIBRATION), 0);
  loop("key camera3\nkey play\nclose\n");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].kind, 6);
  // Both codes are kept in script order, camera3 before play; the only message that reached the
  // operator is the close.
  EXPECT_EQ(w().gui.ignoredKeys(), (std::vector<uint32_t>{0x10006, 0x10001}));
}

TEST_F(User, AClickOnAMissingGadgetFailsTheSessionAtItsLine) {
  // By default the error aborts the session from inside the operator's wait.
  try {
    loop("click pause\n\nclick measure\n");
    ADD_FAILURE() << "the session went on";
  } catch (const sim::SessionAborted &e) {
    EXPECT_NE(std::string(e.what()).find("script:3: click measure: the open window has no gadget"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(sim::script().failed());

  // Or the user leaves as a user would, and the operator ends its run the ordinary way.
  received.clear();
  sim::script().setErrorsAbort(false);
  loop("click pause\n\nclick measure\nclick pause\n");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].kind, 6);
  EXPECT_TRUE(sim::script().failed());
  EXPECT_NE(sim::script().failure().find("script:3: click measure"), std::string::npos);
}

TEST_F(User, AnEndedScriptClosesAndThenGivesUp) {
  // Leaves only at the third close; then an operator that never leaves.
  loop("click pause\n", 3);
  // One click and three closes: once its lines are used up, the script answers each further wait
  // with another close request.
  EXPECT_EQ(received.size(), 4u);
  EXPECT_FALSE(sim::script().failed());
  sim::script().loadText("", "script");
  // A thousand closes is far more than the script is willing to send, so the loop cannot leave by
  // itself; the script gives up after five and throws.
  EXPECT_THROW(loop("", 1000), sim::SessionAborted);
  EXPECT_TRUE(sim::script().failed());
  EXPECT_NE(sim::script().failure().find("still open after 5 close requests"), std::string::npos);
}

TEST_F(User, WaitLetsFramesPassOneAtATime) {
  sim::script().loadText("wait 3\nclose\n", "script");
  // The same 40 ms as the step of tick below, so that "wait 3" spans exactly three of its frames.
  sim::script().setFramePeriodNs(40'000'000);
  std::vector<int64_t> seen;
  // A frame event that posts, as playback does: each frame is handled before the next.
  std::function<void()> tick = [&] {
    seen.push_back(w().clock.nowNs());
    uint8_t m[44] = {};
    // Any kind whose first byte is not 6 would do, because the receiving loop below tells a close
    // by that byte alone.
    m[0] = 0x43;
    m[1] = 0x54;
    msgQSend(dialog.msgPort, m, 44, 0, 0);
    // Each frame schedules the next one, at 40, 80 and 120 ms and so on, so frames keep coming for
    // as long as the clock is moved on.
    w().clock.schedule(w().clock.nowNs() + 40'000'000, tick);
  };
  w().clock.schedule(40'000'000, tick);
  sim::script().install();
  uint8_t m[44];
  int frames = 0;
  for (;;) {
    ASSERT_EQ(cgMsgQReceive2(m, -1, dialog.msgPort), 44);
    if (m[0] == 6) {
      break;
    }
    ++frames;
    // Had the wait moved the clock over several frames at once, their messages would still be
    // queued here.
    EXPECT_EQ(w().queues.pending(dialog.msgPort), 0u); // one frame at a time
  }
  EXPECT_EQ(frames, 3);
  // Three frames of 40 ms; the close that follows takes no further time.
  EXPECT_EQ(w().clock.nowNs(), 120'000'000);
}

TEST_F(User, SnapshotWritesTheScreen) {
  // A folder of this run's own: two test runs on one machine must not remove each other's.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kv-simhost-snapshot-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  sim::script().setOutputFolder(dir.string());
  w().gui.setColour(w().gui.guiColour(19));
  w().gui.fillRect(0, 0, 9, 9);
  loop("snapshot shot\nclose\n");
  std::ifstream in(dir / "shot.png", std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The size fields read below reach up to byte 23.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG", 4), 0);
  // A PNG starts with 8 bytes of signature, then the length and type of its header chunk, 4 bytes
  // each. The width therefore begins at byte 16 and the height at byte 20, both with the high byte
  // first.
  EXPECT_EQ((bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19]), 1280);
  EXPECT_EQ((bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23]), 1024);
  // Closed before the folder is removed, since Windows does not delete a file that is still open.
  in.close();
  std::filesystem::remove_all(dir);
}

} // namespace
