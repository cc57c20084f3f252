// The simulated host's world model: everything the host keeps, one instance per process,
// behind every host library. Each concern has its own header and owner.
#pragma once

#include "clock.h"
#include "firewire.h"
#include "gui.h"
#include "log.h"
#include "media.h"
#include "playback.h"
#include "queues.h"
#include "recorder.h"
#include "script.h"
#include "strings.h"
#include "watchdog.h"

namespace sim {

struct World {
  Recorder recorder; // call recording and fault injection
  Log log;
  Strings strings;   // the operator's resource strings and the host's GUI images
  Queues queues;     // message queues
  Clock clock;       // system tick, clock rate, time-stamp counter
  Gui gui;           // windows, panels, gadgets, screen framebuffer, command parser
  Media media;       // project, AV records and their material, storyboard, images
  Playback playback; // clip engine and playback engine
  Script script;     // the scripted user
  FireWire firewire; // DV receive (Linux host process)
  Watchdogs watchdogs;
};

// The one world of this process.
World& world();
// Stops whatever runs on its own threads and starts a fresh world (tests call it per case).
void resetWorld();

} // namespace sim
