#include "world.h"

#include <memory>

namespace sim {

namespace {
std::unique_ptr<World>& instance() {
  static std::unique_ptr<World> w = std::make_unique<World>();
  return w;
}
} // namespace

World& world() { return *instance(); }

void resetWorld() { instance() = std::make_unique<World>(); }

} // namespace sim
