// The scripted user: reads a script of actions and performs them whenever the operator waits
// for a message and its queue is empty; answers the host's requesters; lets frames pass.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/user.h"

namespace sim {

enum class ActionKind { Click, Key, Close, Choose, Answer, Wait, Snapshot };
const char *actionKindName(ActionKind kind);

struct Action {
  ActionKind kind = ActionKind::Close;
  std::string arg;   // gadget, key, clip ("cancel" for choose), "yes"/"no", snapshot name
  int32_t count = 0; // wait: frames
  int line = 0;      // in the script file
};

// A script that cannot be read or an action that cannot be performed; the text names the
// file, the line and the problem ("demo.txt:3: unknown action 'jump'").
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The tool whose window a script works: it decides which gadgets `click` may name.
enum class ScriptTool { Any, Editor, Calibration };
// The gadget names of a tool's windows, in the order a user reads them; Any: none checked.
const std::vector<std::string> &clickNames(ScriptTool tool);

// One action a line; '#' starts a comment; clip names in double quotes when they have blanks.
// For a tool, a `click` of a gadget its windows lack is an error of the line.
std::vector<Action> parseScript(const std::string &text, const std::string &fileName,
                                ScriptTool tool = ScriptTool::Any);

// An action as its line says it ("click play", "wait 10", "choose cancel").
std::string actionText(const Action &action);

// What the user did, for tests and reports.
struct ScriptEvent {
  int line = 0; // 0 = not from a line (the closes after the end, cancelled requesters)
  std::string what;
};

class Script : public User {
public:
  // Takes over the actions; the file name appears in error messages.
  void load(std::vector<Action> actions, std::string fileName);
  void loadText(const std::string &text, const std::string &fileName = "script");
  // Where snapshots go ("" = the current folder).
  void setOutputFolder(std::string folder) { outFolder_ = std::move(folder); }
  // The picture of the window as it stands when the user uses its ok button, written as
  // NAME.png into the output folder; "" = none. load() clears it.
  void setConfirmSnapshot(std::string name) { confirmName_ = std::move(name); }
  // Period of one `wait` frame; default 40 ms.
  void setFramePeriodNs(int64_t ns) { periodNs_ = ns; }
  // How many close requests after the end of the script before the session is taken for a
  // hang. Default 5.
  void setCloseLimit(int n) { closeLimit_ = n; }

  // Installs the idle hook on the world's queues (and removes it).
  void install();
  void uninstall();
  // One step of the user: the next action, or one frame of a wait, or (after the end) a close
  // request. Throws SessionAborted for a session that does not end.
  virtual void step();

  // The answer for a requester that opens now: the pending one, else the next action when it
  // is a `choose`/`answer`, else cancel/no.
  Answer takeChooseAnswer() override;
  Answer takeTextAnswer(const std::u16string &text) override;
  // "file:line" for messages about a line of the script.
  std::string where(int line) const override;

  bool finished() const { return next_ >= actions_.size() && waitLeft_ == 0; }
  bool failed() const { return failed_; }
  const std::string &failure() const { return failure_; }
  // Marks the session failed and throws SessionAborted: for a session that cannot go on.
  [[noreturn]] void fail(const std::string &message);
  // An error of the script (a gadget or clip that is not there, a snapshot that cannot be
  // written). By default it aborts the session like fail(), from inside the operator's wait;
  // with setErrorsAbort(false) it marks the session failed, drops the actions left and lets
  // the operator end its run as a user would, by closing its window (requesters cancel).
  void scriptError(const std::string &message) override;
  void setErrorsAbort(bool on) { errorsAbort_ = on; }
  const std::vector<ScriptEvent> &events() const { return events_; }
  const std::vector<std::string> &snapshots() const { return snapshots_; }
  // Every PNG the session wrote (snapshots and the confirm picture), in order.
  const std::vector<std::string> &pictures() const { return pictures_; }
  size_t nextAction() const { return next_; }
  // After the run: the first action the session never used (the window closed before it, or
  // a choose or answer that no requester asked for); none when every line was used or a
  // script error ended the session.
  std::optional<Action> firstUnused() const;
  // Every such action, by line.
  std::vector<Action> unused() const;
  const std::vector<Action> &actions() const { return actions_; }
  // "file:line: ACTION: not used: ..." for it.
  std::string unusedMessage(const Action &action) const;

  void shutdown() override { uninstall(); }

protected:
  // Does what one action of a script says, as a user at the screen would.
  void perform(const Action &action);
  // A user who acts on their own (a person at the window): the action joins the script as
  // one already taken, then it is done.
  void performOwn(const Action &action) {
    taken(action);
    perform(action);
  }
  // An action taken inside a call of the operator (the answer of a requester).
  void taken(const Action &action) {
    actions_.push_back(action);
    next_ = actions_.size();
  }
  void noteEvent(int line, std::string what) { events_.push_back({line, std::move(what)}); }

private:
  void passFrame();

  std::vector<Action> actions_;
  std::string fileName_ = "script";
  std::string outFolder_;
  std::string confirmName_;
  size_t next_ = 0;
  int32_t waitLeft_ = 0;
  int64_t waitDeadlineNs_ = 0; // real-time mode: when the wait is over
  // Real-time mode while playback runs: the wait is over when playback reports this frame.
  std::optional<int32_t> waitUntilFrame_;
  int64_t periodNs_ = 40'000'000;
  int closeLimit_ = 5;
  int closesAfterEnd_ = 0;
  std::optional<Action> pendingChoose_;
  std::optional<Action> pendingAnswer_;
  bool installed_ = false;
  bool errorsAbort_ = true;
  bool failed_ = false;
  std::string failure_;
  std::vector<ScriptEvent> events_;
  std::vector<std::string> snapshots_;
  std::vector<std::string> pictures_;
};

// The scripted user of the current world, seated in it when first asked for.
Script &script();

// Writes the screen (the overlay framebuffer, as the user sees it) as a PNG; false = not
// written.
bool writeScreenPng(const std::string &path);

} // namespace sim
