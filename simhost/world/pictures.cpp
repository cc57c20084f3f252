/*
 * Captures the simulated screen as an RGB image and writes RGB images to PNG files with
 * stb_image_write.
 */
#include "pictures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "screen.h"
#include "world.h"

namespace sim {

RgbImage renderScreen() {
  RgbImage image;
  image.width = world().gui.screenWidth();
  image.height = world().gui.screenHeight();
  image.rgb = screenRgb();
  return image;
}

bool writePng(const std::string &path, const RgbImage &image) {
  // Rows are packed without padding, three bytes a pixel; a result of zero means failure.
  return stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                        image.width * 3) != 0;
}

bool writeTimelinePng(const std::string &) { return false; }

} // namespace sim
