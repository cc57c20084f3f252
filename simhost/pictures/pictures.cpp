/*
 * Turns images into PNG files: writePng checks and encodes an image in memory and hands the bytes
 * to writeWholeFile, and writeTimelinePng lays out and draws the timeline before passing it on.
 */
#include "pictures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "media/output_file.h"
#include "render.h"
#include "timeline.h"

namespace sim {

RgbImage renderScreen() {
  return renderScreenImage();
}

bool writePng(const std::string &path, const RgbImage &image) {
  // The encoder reads height rows of width * 3 bytes without knowing the buffer's size, so the
  // size must match exactly: 480 x 360 needs 518400 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    return false;
  }
  // Encoded whole first, then written as every output is: a picture is there complete or not.
  std::string png;
  const auto append = [](void *to, void *data, int size) {
    static_cast<std::string *>(to)->append(static_cast<const char *>(data),
                                           static_cast<size_t>(size));
  };
  if (stbi_write_png_to_func(append, &png, image.width, image.height, 3, image.rgb.data(),
                             image.width * 3) == 0) {
    return false;
  }
  // The error text stays here; callers learn only that writing failed.
  std::string error;
  return writeWholeFile(path, png, error);
}

bool writeTimelinePng(const std::string &path) {
  const TimelineLayout layout = layoutTimeline();
  if (!layout.ok) {
    return false;
  }
  return writePng(path, renderTimeline(layout));
}

} // namespace sim
