// What a person does in the live window, as the host understands it: keys and clicks become
// the actions a script's lines name, so the operator cannot tell a person from a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/script.h"

namespace live {

// One thing the person did, taken from the window system.
struct InputEvent {
  enum class Kind { Key, Click, Close } kind = Kind::Key;
  std::string key;     // Key: "1".."4", "space", "s", "return", "escape", "up", "down", "f2"
  int x = 0, y = 0;    // Click: in screen pixels of the host
  int clicks = 1;      // Click: 2 for a double click
  uint32_t timeMs = 0; // when it happened, on the window system's clock
};

// The action the event stands for in the host's open window, or none (a key without a
// meaning, a click beside every gadget). `playing`: playback runs, so space pauses.
// Space plays, pauses and resumes with the buttons, s stops with its button.
std::optional<sim::Action> actionFor(const InputEvent &event, bool playing);

// The named gadget of the open window under a point of the screen; "" = none.
std::string gadgetAt(int x, int y);

} // namespace live
