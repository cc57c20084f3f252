/*
 * Converts texts between UTF-8 and the host's 16-bit units, and serves the operator's texts and
 * image handles by id. The constructor fills the table from UTF-8 literals, and get gives out
 * pointers into it only while the load count is above zero. The load count, the table, the
 * placeholders and the replaced texts share one mutex. The image functions read constants alone
 * and so take no lock.
 */
#include "strings.h"

#include <utility>

namespace sim {

namespace {

// The operator's texts in the host's resources.
const std::pair<int32_t, const char *> kTexts[] = {
    // multicam editor
    {200, "Multicam editor"},
    {201, "Choose clip"},
    {202, "Clear camera"},
    {203, "Camera 1"},
    {204, "Camera 2"},
    {205, "Camera 3"},
    {206, "Camera 4"},
    {207, "Length"},
    {208, "Position"},
    {209, "Stop"},
    {211, "Only one camera has a clip"},
    {213, "Build the multicam scene from %ld cut points?"},
    {221, "Camera 1 has no clip"},
    {224, "Playback problem"},
    // camera clock calibration
    {300, "Camera clock calibration"},
    {305, "Select a camera, then measure"},
    {309, "Measure"},
    {310, "Clear camera"},
    {311, "Clear all"},
    {312, "No camera signal"},
    {314, "No recording time in the stream"},
    {316, "not calibrated"},
    {317, "Waiting for the next second"},
    {319, "Camera 1 is not calibrated"},
};

constexpr const char *kSetName = "kvartet";
constexpr int32_t kImageIds[] = {kImagePlay, kImagePause, kImageStop};

} // namespace

size_t xcharLength(const XCHAR *text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) {
      ++n;
    }
  }
  return n;
}

void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string toUtf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low half is used up here, so the
      // index moves past it.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string toUtf8(const XCHAR *text) {
  return text == nullptr ? std::string() : toUtf8(std::u16string(text, xcharLength(text)));
}

std::u16string fromUtf8(const std::string &text) {
  std::u16string out;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  while (i < text.size()) {
    uint8_t b = byte(i);
    uint32_t c = 0xFFFD;
    size_t extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    }
    // A stray continuation byte, or a byte from F8 up, matched no branch above and still has extra
    // at 0, so it fails here.
    bool ok = b < 0x80 || extra > 0;
    for (size_t k = 1; ok && k <= extra; ++k) {
      // The length is tested first, so a sequence cut off by the end of the text fails without
      // reading beyond it.
      if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (byte(i + k) & 0x3F);
      }
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      // Only the lead byte is skipped, so decoding resumes right after it: E2 82 41 gives two
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      // The reverse of the pairing in toUtf8: U+1F600 less 0x10000 is 0xF600, which splits into
      // D83D and DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

Strings::Strings() {
  for (const auto &[id, text] : kTexts) {
    texts_[id] = std::make_unique<std::u16string>(fromUtf8(text));
  }
}

VZHANDLE Strings::load(const std::string &name) {
  if (name != kSetName) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  // Every load of the set shares one handle, so it stays loaded until free has been called as
  // often as load.
  ++loadCount_;
  return kStringSetHandle;
}

bool Strings::free(VZHANDLE set) {
  std::lock_guard lock(mutex_);
  if (set != kStringSetHandle || loadCount_ == 0) {
    return false;
  }
  --loadCount_;
  return true;
}

bool Strings::loaded(VZHANDLE set) const {
  std::lock_guard lock(mutex_);
  return set == kStringSetHandle && loadCount_ > 0;
}

const XCHAR *Strings::get(VZHANDLE set, int32_t id) {
  std::lock_guard lock(mutex_);
  if (set == kStringSetHandle && loadCount_ > 0) {
    if (auto it = texts_.find(id); it != texts_.end()) {
      return it->second->c_str();
    }
  }
  // Also reached for an id the table has while the set is not loaded. The placeholder is made once
  // per id and kept apart from the table, so has and idOfText do not find it.
  auto &slot = missing_[id];
  if (!slot) {
    slot = std::make_unique<std::u16string>(fromUtf8("<missing " + std::to_string(id) + ">"));
  }
  return slot->c_str();
}

int Strings::idOfText(const XCHAR *text) const {
  std::lock_guard lock(mutex_);
  for (const auto &[id, s] : texts_) {
    // Compares addresses, not characters: an equal text in another buffer gives -1, and so does a
    // pointer from before setText replaced that text.
    if (s->c_str() == text) {
      return id;
    }
  }
  return -1;
}

std::string Strings::utf8(int32_t id) const {
  std::lock_guard lock(mutex_);
  // Reads the table whatever the load count is, unlike get.
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : toUtf8(*it->second);
}

bool Strings::has(int32_t id) const {
  std::lock_guard lock(mutex_);
  return texts_.count(id) != 0;
}

void Strings::setText(int32_t id, const std::u16string &text) {
  std::lock_guard lock(mutex_);
  // A new node: pointers handed out for the old text stay readable until the world goes.
  auto &slot = texts_[id];
  // The slot is empty when the id is new, and then there is no old text to keep.
  if (slot) {
    retired_.push_back(std::move(slot));
  }
  slot = std::make_unique<std::u16string>(text);
}

VZHANDLE Strings::guiImageSet() const {
  return kGuiImageSetHandle;
}

VZHANDLE Strings::image(VZHANDLE imageSet, int32_t id) const {
  if (imageSet != kGuiImageSetHandle) {
    return 0;
  }
  for (int32_t known : kImageIds) {
    if (known == id) {
      // An image's handle is the set's handle plus the id: 534 gives 0x1A600216. imageId rebuilds
      // these sums to find the id again, so both must use the same formula.
      return kGuiImageSetHandle + static_cast<VZHANDLE>(id);
    }
  }
  return 0;
}

int Strings::imageId(VZHANDLE image) const {
  for (int32_t known : kImageIds) {
    if (image == kGuiImageSetHandle + static_cast<VZHANDLE>(known)) {
      return known;
    }
  }
  return -1;
}

} // namespace sim
