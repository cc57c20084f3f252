#include "input.h"

#include <vector>

#include "pictures/render.h"
#include "world/world.h"

namespace live {

namespace {

sim::Action make(sim::ActionKind kind, std::string arg = "") {
  sim::Action a;
  a.kind = kind;
  a.arg = std::move(arg);
  return a;
}

bool openWindowHas(const std::string &name) {
  return sim::world().gui.findByName(name) != nullptr;
}

} // namespace

std::string gadgetAt(int x, int y) {
  sim::Gui &gui = sim::world().gui;
  const sim::Window *win = gui.openWindow();
  if (win == nullptr) {
    return "";
  }
  const std::vector<const sim::Gadget *> gadgets = gui.gadgetsOf(win->handle);
  // The newest gadget lies on top.
  for (auto it = gadgets.rbegin(); it != gadgets.rend(); ++it) {
    const sim::Gadget &g = **it;
    int r[4];
    if (g.name.empty() || !sim::gadgetScreenRect(g, r)) {
      continue;
    }
    if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]) {
      return g.name;
    }
  }
  return "";
}

std::optional<sim::Action> actionFor(const InputEvent &event, bool playing) {
  if (sim::world().gui.openWindow() == nullptr) {
    return std::nullopt;
  }
  switch (event.kind) {
  case InputEvent::Kind::Close:
    return make(sim::ActionKind::Close);
  case InputEvent::Kind::Click: {
    const std::string name = gadgetAt(event.x, event.y);
    if (name.empty()) {
      return std::nullopt;
    }
    return make(sim::ActionKind::Click, name);
  }
  case InputEvent::Kind::Key:
    break;
  }
  const std::string &k = event.key;
  if (k.size() == 1 && k[0] >= '1' && k[0] <= '4') {
    return make(sim::ActionKind::Key, "camera" + k);
  }
  // Play, pause and stop go to the buttons: the editor answers their command keys with a
  // press shown for a moment, and playback would run on under it by a frame or two, as many
  // as the moment takes, which a replay cannot know.
  if (k == "space") {
    const sim::Gadget *pause = sim::world().gui.findByName("pause");
    const bool paused = pause != nullptr && pause->selected;
    if (!playing && !paused && openWindowHas("play")) {
      return make(sim::ActionKind::Click, "play");
    }
    if (openWindowHas("pause")) {
      return make(sim::ActionKind::Click, "pause");
    }
    return std::nullopt;
  }
  if (k == "s" && openWindowHas("stop")) {
    return make(sim::ActionKind::Click, "stop");
  }
  if (k == "return" && openWindowHas("ok")) {
    return make(sim::ActionKind::Click, "ok");
  }
  if (k == "escape") {
    if (openWindowHas("cancel")) {
      return make(sim::ActionKind::Click, "cancel");
    }
    return make(sim::ActionKind::Close);
  }
  if (k == "f2") {
    return make(sim::ActionKind::Snapshot);
  }
  return std::nullopt;
}

} // namespace live
