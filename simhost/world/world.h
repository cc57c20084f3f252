// simhost/world: the simulated host's world model, everything the host keeps (the project, its
// clips as AV records, the storyboard, the GUI, queues, clocks, the log, strings, the playback
// and clip engines, the FireWire source), one instance per process behind every host library.
// Each concern has its own header and owner. The world may use the material of media/ and the
// standard library; it knows nothing of sessions, pictures, exports or the host program, so
// that the host libraries (simhost/lib, thin C entry points over it) link only it and media/.
#pragma once

#include <cstdint>
#include <string>

#include "clip_engine.h"
#include "clock.h"
#include "contracts.h"
#include "firewire.h"
#include "gui.h"
#include "log.h"
#include "media.h"
#include "playback.h"
#include "queues.h"
#include "recorder.h"
#include "strings.h"
#include "user.h"
#include "watchdog.h"

namespace sim {

// Small settings of the host that no larger model owns.
struct HostSettings {
  int32_t mainVersion = 1000; // mainVersion(-1)
  int16_t currentScreen = 0;  // parserGetCurrentScreen, first value
  int16_t otherScreen = 0;    // parserGetCurrentScreen, second value
  int32_t lastLength = -1;    // the last opSetLength length, -1 = never called
  int32_t lastLengthMode = -1;
};

struct World {
  Recorder recorder;             // call recording and fault injection
  Contracts contracts{recorder}; // the order the host requires of the operator's calls
  Log log;
  Strings strings;   // the operator's resource strings and the host's GUI images
  Queues queues;     // message queues
  Clock clock;       // system tick, clock rate, time-stamp counter
  Gui gui;           // windows, panels, gadgets, screen framebuffer, command parser
  Media media;       // project, AV records and their material, storyboard, images
  Playback playback; // playback engine
  ClipEngine engine{media, playback}; // clip engine: fields, visible area, layouts
  FireWire firewire;                  // DV receive (Linux host process)
  Watchdogs watchdogs;
  HostSettings host;

  // Who answers the host's requesters (see user.h).
  User &user() { return *user_; }
  void seatUser(std::unique_ptr<User> user) { user_ = std::move(user); }

  World() = default;
  ~World() {
    if (!stopped_) {
      shutdown();
    }
  }
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  // Stops whatever runs on its own threads (playback, FireWire, watchdogs, blocked
  // receivers), so that the world can be dropped safely.
  void shutdown();

private:
  bool stopped_ = false;
  std::unique_ptr<User> user_ = makeUser(); // the scripted user in sessions
};

// The one world of this process.
World &world();
// Stops whatever runs on its own threads and starts a fresh world (tests call it per case).
void resetWorld();

// Settings for tests and the host program.
// The host's home folder, where the operator finds its files: VZHOME of this process.
void setHomeEnvironment(const std::string &home);
void setMainVersion(int32_t version);
void setCurrentScreen(int16_t screen, int16_t other = 0);

} // namespace sim
