#include "live_user.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>

#include "export/edl.h"
#include "pictures/render.h"
#include "requesters.h"
#include "world/playback_views.h"
#include "world/world.h"

namespace live {

namespace {

constexpr int kPollMs = 2;               // the longest the host's thread waits for the person
constexpr uint32_t kBeepMs = 400;        // how long a beep shows
constexpr size_t kShownKept = 512;       // pictures remembered for the latency of a key
constexpr uint32_t kLongestWaitMs = 200; // the longest a picture waits for its decoded frames

uint64_t mixIn(uint64_t h, uint64_t v) {
  return (h ^ v) * 1099511628211ull;
}

sim::Action answerAction(sim::ActionKind kind, std::string arg) {
  sim::Action a;
  a.kind = kind;
  a.arg = std::move(arg);
  return a;
}

} // namespace

LiveUser::LiveUser(std::string trace, Listen listen) : sound_(listen) {
  if (!trace.empty()) {
    trace_.open(trace, std::ios::app);
  }
}

bool LiveUser::open(std::string &error) {
  sim::World &w = sim::world();
  // A person may leave the window alone as long as they like.
  w.queues.setIdleLimit(std::numeric_limits<size_t>::max() / 2);
  setRequesterScreen(w.gui.screenWidth(), w.gui.screenHeight());
  if (!window_.open("kvhost live: Kvartet", w.gui.screenWidth(),
                    w.gui.screenHeight() + kStatusHeight, error)) {
    return false;
  }
  traceLine("window " + std::to_string(w.gui.screenWidth()) + " " +
            std::to_string(w.gui.screenHeight() + kStatusHeight));
  std::string silent;
  if (sound_.open(silent)) {
    w.playback.setClock(&sound_);
  } else {
    std::fprintf(stderr, "kvhost live: %s; the session goes on silent\n", silent.c_str());
  }
  presentIfChanged(true);
  return true;
}

LiveFigures LiveUser::figures() {
  figures_.sound = sound_.figures();
  return figures_;
}

void LiveUser::finish() {
  sim::world().playback.holdFrames(false);
  if (sound_.isOpen()) {
    sim::world().playback.setClock(nullptr);
    sound_.close();
  }
  traceLine("finished");
  window_.close();
}

void LiveUser::traceLine(const std::string &line) {
  if (trace_.is_open()) {
    trace_ << line << "\n";
    trace_.flush();
  }
}

// Where the named gadgets of a newly opened window lie, for a test that clicks them.
void LiveUser::traceGadgets() {
  sim::Gui &gui = sim::world().gui;
  const sim::Window *win = gui.openWindow();
  if (!trace_.is_open() || win == nullptr || win->handle == tracedWindow_) {
    return;
  }
  tracedWindow_ = win->handle;
  for (const sim::Gadget *g : gui.gadgetsOf(win->handle)) {
    int r[4];
    if (!g->name.empty() && sim::gadgetScreenRect(*g, r)) {
      traceLine("gadget " + g->name + " " + std::to_string(r[0]) + " " + std::to_string(r[1]) +
                " " + std::to_string(r[2]) + " " + std::to_string(r[3]));
    }
  }
  traceLine("ready");
}

PlaybackMoment LiveUser::moment() const {
  const sim::Playback &p = sim::world().playback;
  PlaybackMoment m;
  m.running = p.running();
  m.position = p.position();
  m.startFrame = p.startFrame();
  m.runs = p.runs();
  return m;
}

Status LiveUser::status() const {
  sim::World &w = sim::world();
  Status s;
  s.position = w.playback.position();
  s.ntsc = w.media.ntsc();
  s.playing = w.playback.running();
  for (int c = 0; c < 4; ++c) {
    const sim::Gadget *g = w.gui.findByName("camera" + std::to_string(c + 1));
    if (g != nullptr && g->selected) {
      s.camera = c;
    }
  }
  if (s.camera >= 0) {
    const int clip = w.playback.channelClip(s.camera);
    if (clip >= 0 && static_cast<size_t>(clip) < w.media.clips().size()) {
      s.clip = w.media.clips()[static_cast<size_t>(clip)].desc.name;
    }
  }
  s.dropped = figures_.dropped;
  s.busy = w.gui.busy();
  s.beeping = LiveWindow::ticks() < beepUntil_;
  if (!startNote_.empty() && w.gui.pointerBeeps() == startNoteBeeps_ && !s.playing) {
    s.note = startNote_;
  }
  return s;
}

namespace {

// The camera a click or key chooses (0..3), -1 = none.
int chosenCamera(const sim::Action &action) {
  for (const char *prefix : {"camera", "view"}) {
    const std::string_view p(prefix);
    if ((action.kind == sim::ActionKind::Click ||
         (action.kind == sim::ActionKind::Key && p == "camera")) &&
        action.arg.size() == p.size() + 1 && action.arg.rfind(prefix, 0) == 0 &&
        action.arg.back() >= '1' && action.arg.back() <= '4') {
      return action.arg.back() - '1';
    }
  }
  return -1;
}

} // namespace

void LiveUser::noteSceneStart(const sim::Action &action, const PlaybackMoment &at) {
  const sim::World &w = sim::world();
  // Playback that ran and then ended or was stopped leaves the editor at frame 0: a camera
  // chosen then replaces the camera that starts the scene. A pause keeps its frame.
  const bool afterRun = !at.running && at.runs > 0 && (stopped_ || w.playback.pausedAt() < 0);
  const bool isKey = action.kind == sim::ActionKind::Key;
  if ((action.kind == sim::ActionKind::Click || isKey) && action.arg == "play") {
    if (!at.running && (at.runs == 0 || afterRun)) {
      sceneStart_ = std::max(status().camera, 0); // a new run's cuts begin with it
    }
    stopped_ = false;
    startNote_.clear();
    return;
  }
  if ((action.kind == sim::ActionKind::Click || isKey) && action.arg == "stop") {
    stopped_ = stopped_ || at.runs > 0;
    return;
  }
  const int camera = chosenCamera(action);
  if (camera < 0 || !afterRun) {
    return;
  }
  const std::string chosen = std::to_string(camera + 1);
  startNote_ = "camera " + chosen + " now starts the scene at " +
               kvhost::timecode(0, kvhost::timecodeRate(w.media.ntsc())) +
               (sceneStart_ < 0 || sceneStart_ == camera
                    ? std::string()
                    : ", replacing camera " + std::to_string(sceneStart_ + 1));
  startNoteBeeps_ = w.gui.pointerBeeps();
  sceneStart_ = camera;
}

uint64_t LiveUser::signature() const {
  sim::World &w = sim::world();
  uint64_t h = 1469598103934665603ull;
  h = mixIn(h, static_cast<uint64_t>(w.playback.position() + 1));
  h = mixIn(h, static_cast<uint64_t>(w.playback.runs()));
  h = mixIn(h, w.playback.running() ? 1 : 0);
  h = mixIn(h, w.gui.draws().size());
  h = mixIn(h, w.gui.windows().size());
  const sim::Window *win = w.gui.openWindow();
  h = mixIn(h, win == nullptr ? 0 : win->handle);
  for (const auto &[id, g] : w.gui.gadgets()) {
    h = mixIn(h, id);
    h = mixIn(h, (g.selected ? 1u : 0u) | (g.active ? 2u : 0u) | (g.beeped ? 4u : 0u));
    h = mixIn(h, g.timeValue);
    h = mixIn(h, static_cast<uint64_t>(g.labelId + 1) << 20 | g.label.size());
  }
  h = mixIn(h, w.gui.busy() ? 1 : 0);
  h = mixIn(h, static_cast<uint64_t>(figures_.dropped));
  h = mixIn(h, LiveWindow::ticks() < beepUntil_ ? 1 : 0);
  return h;
}

sim::RgbImage LiveUser::statusStrip() const {
  sim::Canvas strip(sim::world().gui.screenWidth(), kStatusHeight, sim::Rgb{32, 34, 38});
  drawStatusLine(strip, 0, status());
  return strip.take();
}

void LiveUser::notePresented(bool viewsReady) {
  sim::World &w = sim::world();
  const Shown now{LiveWindow::ticks(), w.playback.position(), w.playback.runs()};
  if (w.playback.running() && now.position >= 0) {
    // Frames the window never showed were dropped: decoding or drawing fell behind.
    const int32_t previous = lastShown_.run == now.run && lastShown_.position >= 0
                                 ? lastShown_.position
                                 : w.playback.startFrame() - 1;
    if (now.position > previous) {
      // Views that waited too long show the newest frames decoded before this one: this
      // frame is dropped as well.
      const int32_t dropped = now.position - previous - (viewsReady ? 1 : 0);
      if (dropped > 0) {
        traceLine("dropped " + std::to_string(dropped) + " before " + std::to_string(now.position));
      }
      figures_.dropped += dropped;
      figures_.presented += viewsReady ? 1 : 0;
    }
  }
  lastShown_ = now;
  shown_.push_back(now);
  if (shown_.size() > kShownKept) {
    shown_.pop_front();
  }
}

void LiveUser::presentIfChanged(bool force) {
  sim::World &w = sim::world();
  if (w.gui.pointerBeeps() != beepsSeen_) {
    beepsSeen_ = w.gui.pointerBeeps();
    beepUntil_ = LiveWindow::ticks() + kBeepMs;
  }
  window_.setBusy(w.gui.busy());
  const uint64_t sig = signature();
  if (!force && !redraw_ && sig == shownSignature_) {
    return;
  }
  const bool running = w.playback.running();
  const bool waitedLong = LiveWindow::ticks() - lastPresentMs_ >= kLongestWaitMs;
  const bool newFrame =
      w.playback.position() != lastShown_.position || w.playback.runs() != lastShown_.run;
  // While playback runs, a change in the windows (a camera key's button) shows with the next
  // frame: a picture of its own would take that frame's time, and the frame would be dropped.
  const bool again = force || redraw_ || waitedLong;
  if (running && !newFrame && !again) {
    return;
  }
  // A picture of playback waits for its frames' decoding on the read-ahead threads, but not so
  // long that the window stands still.
  const bool viewsReady = !running || sim::playbackViewsReady();
  if (!force && !viewsReady && !waitedLong) {
    return;
  }
  lastPresentMs_ = LiveWindow::ticks();
  traceLine("picture " + std::to_string(w.playback.position()) + " " +
            std::to_string(lastPresentMs_) +
            (running && !newFrame ? (waitedLong ? " late" : " redraw") : ""));
  if (running) {
    // Where the sound is as the picture shows: the device's sample frame, the run's, and the
    // run's first frame.
    const int32_t offset = w.playback.position() - w.playback.startFrame();
    const int64_t heard = sound_.runPosition();
    if (heard >= 0) {
      traceLine("sound " + std::to_string(w.playback.position()) + " " +
                std::to_string(sound_.devicePosition()) + " " + std::to_string(heard) + " " +
                std::to_string(w.playback.startFrame()));
    }
    sound_.notePicture(offset, w.playback.framePeriodNs());
  }
  // The dropped count may change with this picture: count first, then draw the strip.
  notePresented(viewsReady);
  shownSignature_ = signature();
  redraw_ = false;
  window_.present(screen_.render(), statusStrip());
  if (trace_.is_open()) {
    // What the strip says, whenever it says something new.
    const std::string strip = statusText(status());
    if (strip != tracedStatus_) {
      tracedStatus_ = strip;
      traceLine("status " + strip);
    }
  }
  traceGadgets();
}

template <class Requester> void LiveUser::presentWith(const Requester &requester) {
  sim::Canvas canvas(screen_.render());
  requester.draw(canvas);
  window_.present(canvas.take(), statusStrip());
}

bool LiveUser::takeInput() {
  if (!pending_.empty()) {
    return true;
  }
  bool redraw = false;
  std::optional<InputEvent> e = window_.poll(0, redraw);
  redraw_ = redraw_ || redraw;
  if (e) {
    pending_.push_back(*e);
  }
  return e.has_value();
}

void LiveUser::step() {
  sim::World &w = sim::world();
  // The operator has handled what the person did last: playback goes on.
  w.playback.holdFrames(false);
  sound_.follow(status().camera);
  if (const sim::Window *win = w.gui.openWindow()) {
    figures_.lost = std::max(figures_.lost, w.queues.lost(win->msgPort));
  }
  if (closeAfterRequester_) {
    closeAfterRequester_ = false;
    InputEvent close;
    close.kind = InputEvent::Kind::Close;
    pending_.push_front(close);
  }
  if (!takeInput()) {
    // Nothing from the person: the screen as it stands now, then a short wait for either
    // them or the operator's queue.
    presentIfChanged();
    if (takeInput()) {
      return; // the next look acts on it, with a frame that came meanwhile handled first
    }
    const sim::Window *win = w.gui.openWindow();
    if (win != nullptr && w.queues.exists(win->msgPort)) {
      w.queues.waitNonEmpty(win->msgPort, std::chrono::milliseconds(kPollMs));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    if (!takeInput()) {
      return;
    }
  }
  const InputEvent event = pending_.front();
  const std::optional<sim::Action> action = actionFor(event, w.playback.running());
  if (!action) {
    pending_.pop_front();
    return;
  }
  act(*action, event);
}

void LiveUser::act(sim::Action action, const InputEvent &event) {
  sim::World &w = sim::world();
  // No frame is reported from now until the operator has handled the action: it sees the
  // action right after the frame it saw last, and acts on it before the next one, as in a
  // replay of the recorded script. The next look lets the frames go on.
  w.playback.holdFrames(true);
  const sim::Window *win = w.gui.openWindow();
  if (win != nullptr && w.queues.pending(win->msgPort) > 0) {
    w.playback.holdFrames(false);
    return; // a frame came first; the action waits for the next look
  }
  pending_.pop_front();
  const PlaybackMoment at = moment();
  if (action.kind == sim::ActionKind::Snapshot) {
    action.arg = "live-" + std::to_string(++snapshots_);
  }
  recorder_.action(action, at);
  action.line = static_cast<int>(recorder_.lines().size()) + 1; // below the heading
  noteSceneStart(action, at);
  performOwn(action);
  traceLine("action " + scriptLine(action));
  traceLine("input at " + std::to_string(event.timeMs));
  if (action.kind == sim::ActionKind::Key && action.arg.rfind("camera", 0) == 0 && at.running &&
      at.position >= 0) {
    // The frame on screen when the key went down, against the frame the cut is made at.
    int32_t shownThen = -1;
    for (const Shown &s : shown_) {
      if (s.ticks <= event.timeMs && s.run == at.runs) {
        shownThen = s.position;
      }
    }
    if (shownThen >= 0) {
      const int32_t latency = at.position - shownThen;
      ++figures_.keys;
      figures_.worstLatency = std::max(figures_.worstLatency, latency);
      figures_.latencyOver1 += latency > 1 ? 1 : 0;
      traceLine("latency " + std::to_string(latency));
    }
  }
}

// Lets the person answer a requester shown over the screen: the events the window gave
// first, then new ones, the requester drawn again after each and whenever the window asks.
template <class Requester>
auto LiveUser::untilAnswered(Requester &requester)
    -> decltype(requester.handle(std::declval<const InputEvent &>())) {
  decltype(requester.handle(std::declval<const InputEvent &>())) answer;
  while (!answer) {
    bool redraw = false;
    std::optional<InputEvent> e;
    if (!pending_.empty()) {
      e = pending_.front();
      pending_.pop_front();
    } else {
      e = window_.poll(20, redraw);
    }
    if (e) {
      closeAfterRequester_ = e->kind == InputEvent::Kind::Close;
      answer = requester.handle(*e);
    }
    if (e || redraw) {
      presentWith(requester);
    }
  }
  return answer;
}

sim::User::Answer LiveUser::takeChooseAnswer() {
  std::vector<std::string> names;
  for (const sim::Clip &c : sim::world().media.clips()) {
    names.push_back(c.desc.name);
  }
  SceneList list(names);
  traceLine("requester scene");
  presentWith(list);
  const std::optional<std::string> chosen = untilAnswered(list);
  const sim::Action a = answerAction(sim::ActionKind::Choose, *chosen);
  recorder_.answer(a);
  Answer answer;
  answer.fromScript = true;
  answer.line = static_cast<int>(recorder_.lines().size()) + 1;
  answer.clip = *chosen;
  taken(a);
  noteEvent(answer.line, "choose " + (chosen->empty() ? std::string("cancel") : *chosen));
  traceLine("action " + scriptLine(a));
  redraw_ = true;
  return answer;
}

sim::User::Answer LiveUser::takeTextAnswer(const std::u16string &text) {
  TextQuestion question(text);
  traceLine("requester text");
  presentWith(question);
  const std::optional<bool> yes = untilAnswered(question);
  const sim::Action a = answerAction(sim::ActionKind::Answer, *yes ? "yes" : "no");
  recorder_.answer(a);
  Answer answer;
  answer.fromScript = true;
  answer.line = static_cast<int>(recorder_.lines().size()) + 1;
  answer.yes = *yes;
  taken(a);
  noteEvent(answer.line, "answer " + a.arg);
  traceLine("action " + scriptLine(a));
  redraw_ = true;
  return answer;
}

} // namespace live
