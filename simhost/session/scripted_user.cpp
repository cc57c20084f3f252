// The scripted user seated in every world of a program that plays sessions.
#include "script.h"
#include "world/world.h"

namespace sim {

namespace {

std::unique_ptr<User> makeScript() {
  return std::make_unique<Script>();
}

// Every world starts with a scripted user, so that a requester the operator opens before
// anyone has asked for the script is answered (and recorded) by the user the session reads.
[[maybe_unused]] const bool seated = (setUserFactory(makeScript), true);

} // namespace

Script &script() {
  World &w = world();
  if (dynamic_cast<Script *>(&w.user()) == nullptr) {
    // A world made before this program registered its users (during static start-up).
    w.seatUser(makeScript());
  }
  return static_cast<Script &>(w.user());
}

} // namespace sim
