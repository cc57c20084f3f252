// The operator's resource string set "kvartet" and the host's GUI image set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosttypes.h"

namespace sim {

// 16-bit host texts and UTF-8. Invalid input becomes U+FFFD; null gives "".
std::string toUtf8(const XCHAR *text);
std::string toUtf8(const std::u16string &text);
// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void appendUtf8(std::string &out, char32_t cp);
std::u16string fromUtf8(const std::string &text);
// Length of a zero-terminated host text; 0 for null.
size_t xcharLength(const XCHAR *text);

// Ids of the GUI images the operator uses.
constexpr int32_t kImagePlay = 534;
constexpr int32_t kImagePause = 549;
constexpr int32_t kImageStop = 550;

class Strings {
public:
  Strings();

  // The handle of a string set, 0 when the host has no set of that name.
  VZHANDLE load(const std::string &name);
  // Frees a handle given by load; false when it is not a loaded handle.
  bool free(VZHANDLE set);
  bool loaded(VZHANDLE set) const;
  // The text of an id: a stable pointer into the host's table. An id the set lacks (or a
  // handle that is not loaded) gives a visible "<missing N>" text, never null.
  const XCHAR *get(VZHANDLE set, int32_t id);
  // Maps a text pointer given by get back to its id; -1 = not one of the set's texts.
  int idOfText(const XCHAR *text) const;
  // The text of an id as UTF-8 ("" when the set lacks it), and whether the set has it.
  std::string utf8(int32_t id) const;
  bool has(int32_t id) const;
  // Replaces (or adds) a text, for tests of long or formatted texts.
  void setText(int32_t id, const std::u16string &text);

  // The host's GUI image set (what cgGetGuiResource returns) and its images.
  VZHANDLE guiImageSet() const;
  // 0 for another set or an unknown id.
  VZHANDLE image(VZHANDLE imageSet, int32_t id) const;
  // The image id of a handle given by image; -1 = not an image.
  int imageId(VZHANDLE image) const;

  static constexpr VZHANDLE kStringSetHandle = 0x5E700001u;
  static constexpr VZHANDLE kGuiImageSetHandle = 0x1A600000u;

private:
  mutable std::mutex mutex_;
  // Texts are kept in nodes that never move, so the pointers handed out stay valid.
  std::map<int32_t, std::unique_ptr<std::u16string>> texts_;
  std::map<int32_t, std::unique_ptr<std::u16string>> missing_;
  std::vector<std::unique_ptr<std::u16string>> retired_;
  int loadCount_ = 0;
};

} // namespace sim
