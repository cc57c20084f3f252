/*
 * Reads pictures back for pixel comparisons and wraps the editor's entry so that a test can look
 * at the screen between scripted actions.
 */
#include "pictures_support.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "kvartet.h"
#include "pictures/screen.h"
#include "world/world.h"

namespace pictest {

sim::RgbImage readPng(const std::string &path) {
  sim::RgbImage image;
  int w = 0, h = 0, n = 0;
  // The last argument forces three channels, so the buffer holds w × h × 3 bytes whatever channel
  // count n reports.
  unsigned char *data = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (data == nullptr) {
    return image;
  }
  image.width = w;
  image.height = h;
  image.rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  stbi_image_free(data);
  return image;
}

sim::Rgb rgbOf(uint32_t yuva) {
  uint8_t rgb[3];
  // Lowest byte first, with the top byte dropped: 0xFF8040C0 passes 0xC0, 0x40, 0x80.
  sim::yuvToRgb(static_cast<uint8_t>(yuva), static_cast<uint8_t>(yuva >> 8),
                static_cast<uint8_t>(yuva >> 16), rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

// The rectangle must lie inside the image, as at() indexes without a bounds check; an empty one
// counts 0.
int pixelsOtherThan(const sim::RgbImage &image, int x, int y, int w, int h, sim::Rgb c) {
  int n = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      n += at(image, i, j) == c ? 0 : 1;
    }
  }
  return n;
}

bool sameRegion(const sim::RgbImage &a, const sim::RgbImage &b, int x, int y, int w, int h) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      if (!(at(a, i, j) == at(b, i, j))) {
        return false;
      }
    }
  }
  return true;
}

sim::EntryCall probedEditorEntry(std::function<void(size_t nextAction)> probe) {
  return [probe](int16_t command, int16_t sub, uint32_t value) {
    // The session has installed the scripted user by now; look before each of its steps.
    sim::World &w = sim::world();
    // Probe before step, so the index names an action not yet taken and the screen still shows the
    // state before it.
    w.queues.setIdleHook([probe] {
      probe(sim::script().nextAction());
      sim::script().step();
    });
    OperatorRequest request{command, sub, value};
    return OperatorEntry(&request);
  };
}

} // namespace pictest
