#include "session_observer.h"

#include <cstdio>
#include <string_view>

#include "export/edl.h"
#include "media/input_file.h"
#include "session/script.h"
#include "session/session.h"
#include "world/world.h"

namespace kvhost {

namespace {

// A state file of the editor: the clip id of each of its four camera channels (0 = empty);
// empty when there is none or it is not one. Only a regular file of a bounded size is read:
// a FIFO or a device in its place would stop the session.
std::vector<uint32_t> stateFileIds(const std::string &path) {
  std::vector<unsigned char> b;
  std::string reason;
  if (!sim::readBoundedFile(path, sim::kMostReportedFileBytes, b, reason)) {
    return {};
  }
  auto tag = [&b](size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  auto big = [&b](size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  std::vector<uint32_t> ids;
  if (b.size() < 12 || tag(0) != "FORM" || tag(8) != "MCLS") {
    return ids;
  }
  for (size_t at = 12; at + 8 <= b.size() && ids.size() < 4;) {
    const uint32_t size = big(at + 4);
    if (size > b.size() - at - 8) {
      break;
    }
    if ((tag(at) == "KVSI" || tag(at) == "MCSI") && size >= 4) {
      // The payload is in the host's byte order.
      ids.push_back(uint32_t{b[at + 8]} | uint32_t{b[at + 9]} << 8 | uint32_t{b[at + 10]} << 16 |
                    uint32_t{b[at + 11]} << 24);
    }
    at += 8 + size + (size & 1);
  }
  return ids;
}

} // namespace

void SessionObserver::install() {
  sim::world().queues.setIdleHook([this] { step(); });
}

// The current camera: the one whose button the editor pressed last, or the one whose button
// the user clicked last when the editor left it as it was. The editor starts with camera 1.
int SessionObserver::currentCamera() {
  sim::Gui &gui = sim::world().gui;
  int pressedNow = -1;
  int anyNew = -1;
  for (int c = 0; c < 4; ++c) {
    const sim::Gadget *g = gui.findByName("camera" + std::to_string(c + 1));
    ButtonSeen &seen = buttons_[static_cast<size_t>(c)];
    if (g == nullptr) {
      continue;
    }
    if (g->id != seen.id) {
      seen = {g->id, 0};
      if (c == 0 && current_ < 0) {
        current_ = 0;
      }
    }
    if (g->activations > seen.activations) {
      anyNew = c;
      if (g->selected && pressedNow < 0) {
        pressedNow = c;
      }
    }
    seen.activations = g->activations;
  }
  if (pressedNow >= 0) {
    current_ = pressedNow;
  } else if (anyNew >= 0) {
    current_ = anyNew;
  } else if (clicked_ >= 0) {
    // A camera button the editor took as it stands: the user's toggle made it current. (A
    // switch it refuses presses the current camera's button again, seen above.)
    current_ = clicked_;
  }
  clicked_ = -1;
  return current_;
}

SessionObserver::Note SessionObserver::now() {
  sim::Playback &playback = sim::world().playback;
  Note n;
  n.running = playback.running();
  n.camera = currentCamera();
  n.position = stopped_ && !n.running ? -1 : std::max(playback.position(), int32_t{-1});
  // A run that ended at its end leaves the engine at its last frame, the editor at frame 0.
  n.restarts = !n.running && playback.runs() > 0 && (stopped_ || playback.pausedAt() < 0);
  return n;
}

SessionObserver::Note SessionObserver::noteOf(size_t event) const {
  return event < notes_.size() ? notes_[event] : Note{};
}

// At the first look the editor has opened its window: the copies it holds are the cameras it
// restored from the state file, in camera order.
void SessionObserver::findRestored() {
  const sim::Media &media = sim::world().media;
  std::vector<Restored> expected;
  const std::vector<uint32_t> ids = stateFileIds(stateFile_);
  for (size_t c = 0; c < ids.size(); ++c) {
    const VZHANDLE record = ids[c] == 0 ? 0 : media.recordOfId(ids[c], media.projectNumber());
    if (record != 0) {
      expected.push_back({static_cast<int>(c), media.record(record)->clip});
    }
  }
  const std::vector<VZHANDLE> copies = media.operatorRecords();
  if (copies.size() != expected.size()) {
    return;
  }
  for (size_t k = 0; k < copies.size(); ++k) {
    if (media.record(copies[k])->clip != expected[k].clip) {
      return;
    }
  }
  restored_ = expected;
}

void SessionObserver::observe() {
  sim::World &w = sim::world();
  if (!lookedAtStart_) {
    lookedAtStart_ = true;
    if (!stateFile_.empty()) {
      findRestored();
    }
  }
  if (w.playback.running()) {
    stopped_ = false;
    for (int c = 0; c < 4; ++c) {
      channelClips_[c] = w.playback.channelClip(c);
    }
  }
  const std::vector<sim::ScriptEvent> &events = sim::script().events();
  const Note state = now();
  // Events the user's answers to requesters made inside the operator's calls.
  bool userActed = false;
  for (size_t i = notes_.size(); i < events.size(); ++i) {
    notes_.push_back(state);
    userActed = true;
  }
  if (state.camera != lastCamera_ && lastCamera_ >= 0 && state.camera >= 0 && !userActed &&
      !justActed_ && state.position >= 0) {
    editorCuts_.push_back({events.size(), state.position, state.camera, lastCamera_});
  }
  lastCamera_ = state.camera;
  justActed_ = false;
  if (progress_ != nullptr && progress_->enabled() && state.running &&
      state.position != progressFrame_ && state.position >= 0) {
    progressFrame_ = state.position;
    const bool ntsc = w.media.ntsc();
    std::string text = "frame " + std::to_string(state.position) + "  " +
                       timecode(state.position, timecodeRate(ntsc));
    if (state.camera >= 0) {
      text += "  camera " + std::to_string(state.camera + 1);
      const int clip = channelClips_[state.camera];
      if (clip >= 0 && static_cast<size_t>(clip) < w.media.clips().size()) {
        text += "  " + w.media.clips()[static_cast<size_t>(clip)].desc.name;
      }
    }
    progress_->show(text);
  }
}

bool SessionObserver::refused(size_t event) const {
  if (event < refused_.size() && refused_[event]) {
    return true;
  }
  // The last step's events: the editor has handled them when the session ended.
  return event >= stepBegin_ && event < stepEnd_ &&
         sim::world().recorder.count("cgPointerBeep") > beepsSeen_;
}

void SessionObserver::step() {
  observe();
  sim::World &w = sim::world();
  // The editor handles what the user did before it waits again: a beep since the last step
  // refused that step's action.
  const size_t beeps = w.recorder.count("cgPointerBeep");
  if (beeps > beepsSeen_) {
    refused_.resize(std::max(refused_.size(), stepEnd_), false);
    for (size_t i = stepBegin_; i < stepEnd_; ++i) {
      refused_[i] = true;
    }
  }
  beepsSeen_ = beeps;
  sim::Script &script = sim::script();
  const size_t before = script.events().size();
  const Note state = now();
  script.step();
  const std::vector<sim::ScriptEvent> &events = script.events();
  for (size_t i = before; i < events.size(); ++i) {
    if (notes_.size() <= i) {
      notes_.resize(i + 1);
    }
    notes_[i] = state;
    // A wait lets frames pass; anything else the user did may change the camera.
    if (!std::string_view(events[i].what).starts_with("wait")) {
      justActed_ = true;
    }
    const std::string &what = events[i].what;
    if (std::string_view(what).starts_with("click camera") && what.size() > 12 && what[12] >= '1' &&
        what[12] <= '4') {
      clicked_ = what[12] - '1';
    }
    if (std::string_view(events[i].what).starts_with("click stop") ||
        std::string_view(events[i].what).starts_with("key stop")) {
      stopped_ = true;
    }
  }
  stepBegin_ = before;
  stepEnd_ = events.size();
}

} // namespace kvhost
