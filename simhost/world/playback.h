#pragma once

namespace sim {

// Placeholder until this part of the world model is written.
struct Playback {};

} // namespace sim
