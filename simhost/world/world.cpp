#include "world.h"

#include <cstdlib>
#include <memory>

namespace sim {

namespace {

std::unique_ptr<World> &instance() {
  static std::unique_ptr<World> w = std::make_unique<World>();
  return w;
}

// Sub-models that run threads offer shutdown(); the others need none.
template <typename T> void shutdownIfOffered(T &model) {
  if constexpr (requires { model.shutdown(); }) {
    model.shutdown();
  }
}

} // namespace

void World::shutdown() {
  stopped_ = true;
  shutdownIfOffered(playback);
  shutdownIfOffered(firewire);
  shutdownIfOffered(watchdogs);
  user_->shutdown();
  shutdownIfOffered(gui);
  shutdownIfOffered(media);
  queues.shutdown();
}

World &world() {
  return *instance();
}

void resetWorld() {
  auto &w = instance();
  if (w) {
    w->shutdown();
  }
  // The new world is in place before the old one goes, so that nothing ever sees none.
  std::unique_ptr<World> old = std::move(w);
  w = std::make_unique<World>();
  old.reset();
}

void setHomeEnvironment(const std::string &home) {
#ifdef _WIN32
  _putenv_s("VZHOME", home.c_str());
#else
  setenv("VZHOME", home.c_str(), 1);
#endif
}

void setMainVersion(int32_t version) {
  world().host.mainVersion = version;
}

void setCurrentScreen(int16_t screen, int16_t other) {
  world().host.currentScreen = screen;
  world().host.otherScreen = other;
}

} // namespace sim
