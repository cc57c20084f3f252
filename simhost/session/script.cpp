/*
 * Turns script text into actions and plays them as a user would, one step per call of the queues'
 * idle hook. parseScript checks the text before anything runs, load stores the list and resets the
 * run, and install hooks step in. A step passes a frame of a running wait, performs the next
 * action or, past the end, asks the window to close. Requesters take their answers through
 * takeChooseAnswer and takeTextAnswer, which share the next_ cursor with step, so a line is used
 * once whichever side reaches it first. Errors end in fail, which throws, or in scriptError, which
 * can instead drop the remaining actions so that close requests end the session.
 */
#include "script.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "pictures/screen.h"
#include "world/gui.h"
#include "world/world.h"

namespace sim {

namespace {

constexpr int32_t kMaxWait = 500'000; // frames; far beyond any session

// Splits at white space and stops at a '#' outside quotes, so a blank or comment-only line gives
// an empty list. The line choose "a b" # x gives two words, choose and "a b" with its quotes.
// There is no escape for a quote inside a name.
std::vector<std::string> splitWords(const std::string &line, const std::string &where) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    // std::isspace is undefined for negative values, which a plain char can hold for bytes above
    // 127, as in UTF-8 names.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      break;
    }
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        throw ScriptError(where + ": a quoted name is not closed");
      }
      words.push_back(line.substr(i, end - i + 1)); // keeps the quotes: quoted is a name
      i = end + 1;
      // Without this check "a"b would fall apart into two words and be reported as a wrong
      // argument count, or not at all. A '#' may follow the quote directly.
      if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#') {
        throw ScriptError(where + ": text right after a closing quote");
      }
      continue;
    }
    size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
           line[end] != '#') {
      if (line[end] == '"') {
        throw ScriptError(where + ": a quote inside a word");
      }
      ++end;
    }
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

// Looking at the first character is enough: splitWords lets a word start with a quote only when it
// also ends with one. An empty name, "", has size 2 and counts as quoted.
bool quoted(const std::string &word) {
  return word.size() >= 2 && word.front() == '"';
}
std::string unquote(const std::string &word) {
  return quoted(word) ? word.substr(1, word.size() - 2) : word;
}

// Snapshot names become file names in the output folder: no folders, nothing hidden.
bool safeFileName(const std::string &name) {
  // The empty test comes first because front() needs a character. Refusing a leading dot also
  // rules out "." and "..".
  if (name.empty() || name.size() > 100 || name.front() == '.') {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

} // namespace

const char *actionKindName(ActionKind kind) {
  switch (kind) {
  case ActionKind::Click:
    return "click";
  case ActionKind::Key:
    return "key";
  case ActionKind::Close:
    return "close";
  case ActionKind::Choose:
    return "choose";
  case ActionKind::Answer:
    return "answer";
  case ActionKind::Wait:
    return "wait";
  case ActionKind::Snapshot:
    return "snapshot";
  }
  return "?";
}

// The lists are function statics, so the returned reference stays valid for the rest of the
// program. An empty list means that parseScript accepts whatever gadget name it finds.
const std::vector<std::string> &clickNames(ScriptTool tool) {
  static const std::vector<std::string> none;
  static const std::vector<std::string> editor = {
      "choose",  "clear", "play",  "pause", "stop",  "camera1", "camera2", "camera3",
      "camera4", "view1", "view2", "view3", "view4", "ok",      "cancel"};
  static const std::vector<std::string> calibration = {
      "camera1", "camera2", "camera3", "camera4", "measure", "clear", "clearall", "ok", "cancel"};
  switch (tool) {
  case ScriptTool::Editor:
    return editor;
  case ScriptTool::Calibration:
    return calibration;
  case ScriptTool::Any:
    break;
  }
  return none;
}

namespace {

std::string joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &n : names) {
    text += (text.empty() ? "" : ", ") + n;
  }
  return text;
}

} // namespace

// The first bad line throws, so a caller gets the full list or none of it.
std::vector<Action> parseScript(const std::string &text, const std::string &fileName,
                                ScriptTool tool) {
  const std::vector<std::string> &gadgets = clickNames(tool);
  std::vector<Action> actions;
  size_t start = 0;
  int lineNo = 0;
  // The bound is <= so that empty text and text ending in a newline still get a last, empty pass.
  // For "a\n" the second pass starts at 2, finds no newline, sets end to 2 and leaves through the
  // empty-words branch.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    ++lineNo;
    start = end + 1;
    const std::string where = fileName + ":" + std::to_string(lineNo);
    const std::vector<std::string> words = splitWords(line, where);
    if (words.empty()) {
      if (end == text.size()) {
        break;
      }
      continue;
    }
    const std::string &verb = words[0];
    Action a;
    a.line = lineNo;
    auto needArgs = [&](size_t n, const char *usage) {
      // n leaves out the verb, hence n + 1.
      if (words.size() != n + 1) {
        throw ScriptError(where + ": " + verb + " takes " + usage);
      }
    };
    if (verb == "click") {
      needArgs(1, "one gadget name");
      a.kind = ActionKind::Click;
      a.arg = unquote(words[1]);
      if (!gadgets.empty() && std::find(gadgets.begin(), gadgets.end(), a.arg) == gadgets.end()) {
        throw ScriptError(where + ": click: no gadget '" + a.arg + "' in this tool's window (" +
                          joined(gadgets) + ")");
      }
    } else if (verb == "key") {
      needArgs(1, "one key name (play, pause, stop, camera1..camera4)");
      a.kind = ActionKind::Key;
      a.arg = unquote(words[1]);
      // A code of 0 stands for an unknown name. perform looks the name up again, so what passes
      // here has a code there too.
      if (keyCommandCode(a.arg) == 0) {
        throw ScriptError(where + ": unknown key '" + a.arg +
                          "' (play, pause, stop, camera1..camera4)");
      }
    } else if (verb == "close") {
      needArgs(0, "nothing");
      a.kind = ActionKind::Close;
    } else if (verb == "choose") {
      if (words.size() < 2) {
        throw ScriptError(where + ": choose takes a clip name or cancel");
      }
      if (words.size() > 2) {
        throw ScriptError(where + ": choose takes one clip name; quote names with blanks");
      }
      a.kind = ActionKind::Choose;
      // An unquoted cancel cancels; a clip may still be named "cancel" in quotes.
      a.arg = !quoted(words[1]) && words[1] == "cancel" ? "" : unquote(words[1]);
      // From here on an empty argument means cancel, so "" would silently cancel the requester if
      // it got through.
      if (quoted(words[1]) && a.arg.empty()) {
        throw ScriptError(where + ": an empty clip name");
      }
    } else if (verb == "answer") {
      needArgs(1, "yes or no");
      a.kind = ActionKind::Answer;
      a.arg = unquote(words[1]);
      if (a.arg != "yes" && a.arg != "no") {
        throw ScriptError(where + ": answer takes yes or no, not '" + a.arg + "'");
      }
    } else if (verb == "wait") {
      needArgs(1, "a number of frames");
      a.kind = ActionKind::Wait;
      const std::string &n = words[1];
      // At most nine digits keeps the value below 1,000,000,000, which fits a 32-bit int, so
      // std::stoi cannot throw and the limit below gives the message. Signs are refused, and so is
      // a quoted number, because n still has its quotes. A wait of 0 is allowed.
      if (n.empty() || n.size() > 9 ||
          !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw ScriptError(where + ": wait takes a number of frames, not '" + n + "'");
      }
      a.count = std::stoi(n);
      if (a.count > kMaxWait) {
        throw ScriptError(where + ": wait of more than " + std::to_string(kMaxWait) + " frames");
      }
    } else if (verb == "snapshot") {
      needArgs(1, "a picture name");
      a.kind = ActionKind::Snapshot;
      a.arg = unquote(words[1]);
      if (!safeFileName(a.arg)) {
        throw ScriptError(where + ": the snapshot name '" + a.arg +
                          "' is not a plain file name (letters, digits, '-', '_', '.')");
      }
    } else {
      throw ScriptError(where + ": unknown action '" + verb + "'");
    }
    actions.push_back(a);
    if (end == text.size()) {
      break;
    }
  }
  return actions;
}

std::vector<Action> Script::unused() const {
  // A scriptError that does not abort moves next_ to the end and lands here. After a fail in
  // mid-script next_ stays where it was, and the actions behind it are still listed.
  if (failed_ && next_ >= actions_.size()) {
    return {}; // the script error says what went wrong; the rest was dropped
  }
  std::vector<Action> left;
  for (const std::optional<Action> &pending : {pendingChoose_, pendingAnswer_}) {
    if (pending) {
      left.push_back(*pending);
    }
  }
  left.insert(left.end(),
              actions_.begin() + static_cast<std::ptrdiff_t>(std::min(next_, actions_.size())),
              actions_.end());
  std::sort(left.begin(), left.end(),
            [](const Action &a, const Action &b) { return a.line < b.line; });
  return left;
}

std::optional<Action> Script::firstUnused() const {
  const std::vector<Action> left = unused();
  return left.empty() ? std::nullopt : std::optional<Action>(left.front());
}

std::string actionText(const Action &a) {
  std::string what = actionKindName(a.kind);
  // Appended piece by piece: GCC 12 at -O3 warns falsely on " " + std::string.
  if (a.kind == ActionKind::Wait) {
    what.append(" ").append(std::to_string(a.count));
  } else if (a.kind == ActionKind::Choose && a.arg.empty()) {
    what.append(" cancel");
  } else if (!a.arg.empty()) {
    what.append(" ").append(a.arg);
  }
  return what;
}

std::string Script::unusedMessage(const Action &a) const {
  // parseScript makes at most one action from a line, so the line number is enough to recognise a
  // pending one.
  const bool waiting = (pendingChoose_ && pendingChoose_->line == a.line) ||
                       (pendingAnswer_ && pendingAnswer_->line == a.line);
  return where(a.line) + ": " + actionText(a) + ": not used: " +
         (waiting ? "no requester asked for it" : "the window had closed before it");
}

// Resets the run but keeps the settings: output folder, frame period, close limit and the abort
// mode. The confirm name is the exception, so setConfirmSnapshot has to come after load. The wait
// deadline and target frame may stay stale, since they are read only while waitLeft_ is above 0
// and a Wait action sets them anew.
void Script::load(std::vector<Action> actions, std::string fileName) {
  actions_ = std::move(actions);
  fileName_ = std::move(fileName);
  next_ = 0;
  waitLeft_ = 0;
  closesAfterEnd_ = 0;
  pendingChoose_.reset();
  pendingAnswer_.reset();
  failed_ = false;
  failure_.clear();
  events_.clear();
  snapshots_.clear();
  pictures_.clear();
  confirmName_.clear();
}

void Script::loadText(const std::string &text, const std::string &fileName) {
  load(parseScript(text, fileName), fileName);
}

void Script::install() {
  // The hook holds a bare this, so uninstall must run before the object goes away.
  world().queues.setIdleHook([this] { step(); });
  installed_ = true;
}

void Script::uninstall() {
  // The flag makes a second call harmless and keeps an object that never installed itself from
  // removing another hook.
  if (installed_) {
    world().queues.setIdleHook(nullptr);
    installed_ = false;
  }
}

std::string Script::where(int line) const {
  return fileName_ + ":" + std::to_string(line);
}

void Script::fail(const std::string &message) {
  // The first failure is the one that is kept; later ones show up only as events.
  if (!failed_) {
    failed_ = true;
    failure_ = message;
  }
  events_.push_back({0, "failed: " + message});
  throw SessionAborted(message);
}

void Script::scriptError(const std::string &message) {
  // In abort mode fail throws and nothing below runs. Otherwise this function returns, and the
  // caller must give up its own action itself.
  if (errorsAbort_) {
    fail(message);
  }
  if (!failed_) {
    failed_ = true;
    failure_ = message;
  }
  events_.push_back({0, "script error: " + message});
  // With the cursor at the end and no wait left, the next step goes straight to the close
  // requests. Dropping the pending answers makes later requesters cancel.
  next_ = actions_.size();
  waitLeft_ = 0;
  pendingChoose_.reset();
  pendingAnswer_.reset();
}

void Script::step() {
  // A running wait comes first, so the action after it cannot start early.
  if (waitLeft_ > 0) {
    passFrame();
    return;
  }
  if (next_ >= actions_.size()) {
    // With a limit of 5, five calls send a close request and the sixth fails the session.
    if (++closesAfterEnd_ > closeLimit_) {
      fail(fileName_ + ": the script has ended and the window is still open after " +
           std::to_string(closeLimit_) + " close requests");
    }
    if (!world().gui.requestClose()) {
      fail(fileName_ + ": the script has ended and the operator waits with no window open");
    }
    events_.push_back({0, "close (the script has ended)"});
    return;
  }
  // next_ moves on before the action runs, so a scriptError inside perform can set it to the end
  // without being overwritten, and an action that throws counts as used.
  const Action a = actions_[next_++];
  perform(a);
}

void Script::perform(const Action &a) {
  World &w = world();
  const std::string at = where(a.line);
  switch (a.kind) {
  case ActionKind::Click: {
    // Without a window no close request could end the session either, so this is fail whatever the
    // abort mode.
    if (w.gui.openWindow() == nullptr) {
      fail(at + ": click " + a.arg + ": no window is open");
    }
    // If the window has no ok gadget, no picture is taken and the click below reports the error.
    if (!confirmName_.empty() && a.arg == "ok" && w.gui.findByName("ok") != nullptr) {
      // The window as the user sees it at the moment of confirming, before the operator
      // takes it down.
      const std::string path =
          outFolder_.empty() ? confirmName_ + ".png" : outFolder_ + "/" + confirmName_ + ".png";
      // The confirm name comes from a setter and not from parseScript, so its check happens here,
      // before anything is written.
      if (!safeFileName(confirmName_) || !writeScreenPng(path)) {
        scriptError(at + ": click ok: cannot write the confirm picture " + path);
        step(); // the first close request
        return;
      }
      pictures_.push_back(path);
      events_.push_back({a.line, "confirm picture " + path});
    }
    const GadgetPost post = w.gui.click(a.arg);
    if (!post.ok) {
      scriptError(at + ": click " + a.arg + ": the open window has no gadget of that name");
      step(); // the first close request
      return;
    }
    events_.push_back({a.line, "click " + a.arg + " (" + std::to_string(post.state) + ")"});
    break;
  }
  case ActionKind::Key: {
    // A key that is not accepted is only noted as ignored; it does not fail the script.
    const bool posted = w.gui.key(keyCommandCode(a.arg));
    events_.push_back({a.line, "key " + a.arg + (posted ? "" : " (ignored)")});
    break;
  }
  case ActionKind::Close:
    if (!w.gui.requestClose()) {
      fail(at + ": close: no window is open");
    }
    events_.push_back({a.line, "close"});
    break;
  case ActionKind::Choose:
    // Held until takeChooseAnswer asks for it. There is one slot, so a further choose takes the
    // place of one still waiting.
    pendingChoose_ = a;
    events_.push_back({a.line, "choose " + (a.arg.empty() ? std::string("cancel") : a.arg)});
    break;
  case ActionKind::Answer:
    pendingAnswer_ = a;
    events_.push_back({a.line, "answer " + a.arg});
    break;
  case ActionKind::Wait:
    events_.push_back({a.line, "wait " + std::to_string(a.count)});
    waitLeft_ = a.count;
    // Widened before multiplying: 500,000 frames of 40,000,000 ns are far beyond 32 bits.
    waitDeadlineNs_ = w.clock.nowNs() + static_cast<int64_t>(a.count) * periodNs_;
    waitUntilFrame_.reset();
    if (w.clock.realtime() && w.playback.running()) {
      // N frames of playback, as without real time: counted from the frame shown now (or the
      // one playback starts with), not from the wall clock, whose phase against the engine's
      // frames would move a cut by a frame.
      const int32_t shown = w.playback.position();
      // With frame 100 shown, a wait of 10 ends at frame 110. A negative position means that no
      // frame is shown yet, so the count begins at the start frame.
      waitUntilFrame_ = (shown >= 0 ? shown : w.playback.startFrame()) + a.count;
    }
    // The first frame passes in this same call. Without real time a wait of 3 leaves 2 here, two
    // more steps bring it to 0, and the step after that takes the next action.
    if (waitLeft_ > 0) {
      passFrame();
    }
    break;
  case ActionKind::Snapshot: {
    std::string path = outFolder_.empty() ? a.arg + ".png" : outFolder_ + "/" + a.arg + ".png";
    if (!writeScreenPng(path)) {
      scriptError(at + ": snapshot: cannot write " + path);
      step();
      return;
    }
    snapshots_.push_back(path);
    pictures_.push_back(path);
    events_.push_back({a.line, "snapshot " + path});
    break;
  }
  }
}

void Script::passFrame() {
  World &w = world();
  // Simulated time moves by exactly one period a call, so the deadline is not needed here.
  if (!w.clock.realtime()) {
    --waitLeft_;
    w.clock.advanceNs(periodNs_);
    return;
  }
  // Real time: the frame passes while the engine's threads run; a message that arrives ends
  // the sleep early so the operator handles it at once.
  if (waitUntilFrame_ && w.playback.running()) {
    // The engine moves its position before it reports the frame: the next action must not
    // reach the operator ahead of the frame it waited for.
    const int32_t shown = w.playback.reportedPosition();
    if (shown >= *waitUntilFrame_) {
      waitLeft_ = 0;
      return;
    }
    // With a target of 110 and frame 104 reported, 6 frames are left. The deadline is set anew
    // from them each time, so if playback stops now, the wait still lasts about 6 periods on the
    // clock.
    waitLeft_ = *waitUntilFrame_ - std::max(shown, int32_t{0});
    waitDeadlineNs_ = w.clock.nowNs() + static_cast<int64_t>(waitLeft_) * periodNs_;
    const Window *win = w.gui.openWindow();
    // Without a window, or once its port is gone, there is no queue to wait on and a plain sleep
    // passes the time.
    if (win != nullptr && w.queues.exists(win->msgPort)) {
      w.queues.waitNonEmpty(win->msgPort, std::chrono::nanoseconds(periodNs_));
    } else {
      std::this_thread::sleep_for(std::chrono::nanoseconds(periodNs_));
    }
    return;
  }
  // Playback stopped during the wait: what is left of it passes on the clock.
  waitUntilFrame_.reset();
  const int64_t remaining = waitDeadlineNs_ - w.clock.nowNs();
  if (remaining <= 0) {
    waitLeft_ = 0;
    return;
  }
  // The last slice is cut to what remains, so the sleep does not aim past the deadline.
  const auto slice = std::chrono::nanoseconds(std::min(remaining, periodNs_));
  const Window *win = w.gui.openWindow();
  if (win != nullptr && w.queues.exists(win->msgPort)) {
    w.queues.waitNonEmpty(win->msgPort, slice);
  } else {
    std::this_thread::sleep_for(slice);
  }
  const int64_t left = waitDeadlineNs_ - w.clock.nowNs();
  // Rounds up, so waitLeft_ reaches 0 only when the deadline has passed: 50 ms left at 40 ms a
  // frame gives 2, and 1 ns left gives 1.
  waitLeft_ = left <= 0 ? 0 : static_cast<int32_t>((left + periodNs_ - 1) / periodNs_);
}

// A choose may come before or after the action that opens its requester. If step already performed
// it, it is pending; if the operator opens the requester while handling a click, the choose is
// still the next line and is taken here, so step will not perform it again. Only the very next
// action is looked at, so another action in between leads to a cancel.
Script::Answer Script::takeChooseAnswer() {
  Answer answer;
  std::optional<Action> a;
  if (pendingChoose_) {
    a = pendingChoose_;
    pendingChoose_.reset();
  } else if (next_ < actions_.size() && actions_[next_].kind == ActionKind::Choose) {
    a = actions_[next_++];
    events_.push_back({a->line, "choose " + (a->arg.empty() ? std::string("cancel") : a->arg)});
  }
  if (!a) {
    events_.push_back({0, "scene requester cancelled: no choose in the script"});
    return answer;
  }
  answer.fromScript = true;
  answer.line = a->line;
  answer.clip = a->arg;
  return answer;
}

// Works like takeChooseAnswer with its own pending slot. The requester's text is not looked at:
// answers are matched by order alone.
Script::Answer Script::takeTextAnswer(const std::u16string &) {
  Answer answer;
  std::optional<Action> a;
  if (pendingAnswer_) {
    a = pendingAnswer_;
    pendingAnswer_.reset();
  } else if (next_ < actions_.size() && actions_[next_].kind == ActionKind::Answer) {
    a = actions_[next_++];
    events_.push_back({a->line, "answer " + a->arg});
  }
  if (!a) {
    events_.push_back({0, "text requester declined: no answer in the script"});
    return answer;
  }
  answer.fromScript = true;
  answer.line = a->line;
  answer.yes = a->arg == "yes";
  return answer;
}

} // namespace sim
