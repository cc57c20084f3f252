/*
 * Hands on the rendered screen and writes images as PNG files through stb; the timeline is laid
 * out first and rendered only if that succeeded.
 */
#include "pictures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "render.h"
#include "timeline.h"

namespace sim {

RgbImage renderScreen() {
  return renderScreenImage();
}

// The size check matters because stb reads width * height * 3 bytes unchecked.
bool writePng(const std::string &path, const RgbImage &image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    return false;
  }
  return stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                        image.width * 3) != 0;
}

bool writeTimelinePng(const std::string &path) {
  const TimelineLayout layout = layoutTimeline();
  if (!layout.ok) {
    return false;
  }
  return writePng(path, renderTimeline(layout));
}

} // namespace sim
