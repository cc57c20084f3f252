/*
 * Turns a project specification into clips, AV records and a storyboard, then answers for them and
 * hands out host images. Loading checks and completes a copy of the specification before it clears
 * any table, then installs the clips and after them the storyboard, whose scenes copy the clips'
 * records. Records sit in one map under their handles and carry a clip index and a first material
 * frame, so copies and split parts still lead back to the original clip. The names of project and
 * storyboard records are counted, which is what unique names are made from. Images live in stores
 * keyed by the address given out, and their buffers go to a small pool when freed.
 */
#include "media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "media/clip_source.h"
#include "strings.h"
#include "world.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KV_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {

// The spare buffers of freed images are out of bounds for everyone until they serve again.
void poison([[maybe_unused]] const std::vector<uint8_t> &pixels) {
#ifdef KV_ADDRESS_SANITIZER
  // Covers the whole capacity, not just the size, as a buffer can serve a later image of another
  // size.
  ASAN_POISON_MEMORY_REGION(pixels.data(), pixels.capacity());
#endif
}

// Lifts the mark over the same range. It has to run before a spare buffer is written to or
// released: on reuse, when the pool drops its oldest, and in the destructor.
void unpoison([[maybe_unused]] const std::vector<uint8_t> &pixels) {
#ifdef KV_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(pixels.data(), pixels.capacity());
#endif
}

constexpr int32_t kEngineSpacing = 1000; // clip engine frames between two clips' material
// The clip engine numbers fields (two a frame) of all clips on one 32-bit line.
constexpr int64_t kMostEngineFrames = 1'000'000'000;

// Clip engine frames a clip takes: its frames rounded up to the spacing, then the spacing.
int64_t engineSpan(int32_t frames) {
  // 1 frame and 1000 frames both take 2000, 1001 frames take 3000. The sum is made in 64 bits, as
  // rounding up a count near the int32_t limit would overflow.
  return (int64_t{frames} + kEngineSpacing - 1) / kEngineSpacing * kEngineSpacing + kEngineSpacing;
}
constexpr int32_t kMaxImageSide = 4096;

std::string clipLabel(const ClipSpec &c, size_t index) {
  return "clips[" + std::to_string(index) + "] (\"" + c.name + "\")";
}

} // namespace

// ---- Material -------------------------------------------------------------------------------

uint32_t materialPixel(uint32_t clipId, int32_t frame, int32_t x, int32_t line) {
  return world().media.material().pixel(clipId, frame, x, line);
}

void drawMaterialFrame(uint32_t clipId, int32_t frame, int width, int lines, uint32_t *out) {
  world().media.material().drawFrame(clipId, frame, width, lines, out);
}

// The range is tested before the gaps, so frames outside the clip have no picture whatever the gap
// list holds. In a clip of 100 frames, -1 and 100 are both outside.
bool Clip::hasPicture(int32_t materialFrame) const {
  return materialFrame >= 0 && materialFrame < desc.frames && !gaps->covers(materialFrame);
}

// ---- Project --------------------------------------------------------------------------------

Media::Media() {
  // The default project has no clips but does have a picture size, so info() is not null even
  // before a project is loaded.
  loadProject(ProjectSpec{});
}

Media::~Media() {
  for (const std::vector<uint8_t> &pixels : spare_) {
    unpoison(pixels);
  }
}

namespace {

// One clip of a project checked and completed: its frames from its footage where it gives
// none, its trim-out, its trim and gaps inside its frames.
void checkClip(ClipSpec &c, const std::string &label, const ClipSource &footage) {
  // A source that gives no positive count sets no limit, and the project must then state the
  // frames itself. With 250 frames in the file, 0 becomes 250, 200 stays 200 and 300 is refused.
  if (const int32_t available = footage.frames(); available > 0) {
    if (c.frames == 0) {
      c.frames = available;
    } else if (c.frames > available) {
      throw ProjectError(label + ": frames " + std::to_string(c.frames) + " is more than the " +
                         std::to_string(available) + " frames of " + footage.file());
    }
  }
  if (c.frames <= 0) {
    throw ProjectError(label + ": frames must be at least 1");
  }
  // Needs the final frame count, so it comes after the footage check. Any negative value counts as
  // "the last frame": with 250 frames it becomes 249.
  if (c.trimOut < 0) {
    c.trimOut = c.frames - 1;
  }
  // Passing this means 0 <= trimIn <= trimOut < frames, so every project record has a trimmed
  // length of at least 1.
  if (c.trimIn < 0 || c.trimIn > c.trimOut || c.trimOut >= c.frames) {
    throw ProjectError(label + ": the trim " + std::to_string(c.trimIn) + ".." +
                       std::to_string(c.trimOut) + " does not lie inside its " +
                       std::to_string(c.frames) + " frames");
  }
  // Both ends are inclusive, so frames - 1 is the largest end allowed. Gaps may overlap or come in
  // any order here.
  for (const auto &[a, b] : c.gaps) {
    if (a < 0 || a > b || b >= c.frames) {
      throw ProjectError(label + ": the gap " + std::to_string(a) + ".." + std::to_string(b) +
                         " does not lie inside its frames");
    }
  }
}

// The ids the project gives its clips, each once.
std::set<uint32_t> givenIds(const ProjectSpec &p, uint32_t &maxId) {
  std::set<uint32_t> ids;
  maxId = 0;
  for (size_t i = 0; i < p.clips.size(); ++i) {
    const ClipSpec &c = p.clips[i];
    maxId = std::max(maxId, c.id);
    // Id 0 means "none given" and is not put into the set, so several clips may leave their id
    // out.
    if (c.id != 0 && !ids.insert(c.id).second) {
      throw ProjectError(clipLabel(c, i) + ": the id " + std::to_string(c.id) + " is used twice");
    }
  }
  return ids;
}

} // namespace

void Media::loadProject(const ProjectSpec &project) {
  ProjectSpec p = project;
  // One entry for each clip, at the clip's index. checkProject opens the sources and installClips
  // moves them into the material.
  std::vector<ClipSource> footage(p.clips.size());
  std::set<uint32_t> ids = checkProject(p, footage);
  resetProject(p, std::move(ids));
  installClips(p, footage);
  installStoryboard(p);
}

// Writes only to its arguments and throws at the first problem found. It fills in frames,
// trim-outs and ids in p.
std::set<uint32_t> Media::checkProject(ProjectSpec &p, std::vector<ClipSource> &footage) {
  uint32_t maxId = 0;
  // All given ids are gathered before the first free one is handed out, or an early clip without
  // an id could take the one a later clip asks for.
  std::set<uint32_t> ids = givenIds(p, maxId);
  std::set<std::string> names;
  // Clips without an id take the next free ones after the largest given, never 0 (the state
  // file's empty channel) and never one a clip was given.
  uint32_t nextFree = maxId + 1;
  // With 3 and 7 given, the search starts at 8. With 4294967295 given, the start wraps to 0 and is
  // stepped over to 1. The id found joins the set, so later copies of records avoid it as well.
  auto freeId = [&ids](uint32_t &candidate) {
    while (candidate == 0 || ids.count(candidate) != 0) {
      ++candidate;
    }
    ids.insert(candidate);
    return candidate++;
  };
  // Starts where installClips starts its bases and grows by the same spans, so it ends as the base
  // that would follow the last clip.
  int64_t engineEnd = kEngineSpacing;
  for (size_t i = 0; i < p.clips.size(); ++i) {
    ClipSpec &c = p.clips[i];
    const std::string label = clipLabel(c, i);
    if (c.name.empty()) {
      throw ProjectError("clips[" + std::to_string(i) + "]: a clip needs a name");
    }
    if (!names.insert(c.name).second) {
      throw ProjectError(label + ": two clips of that name");
    }
    std::string problem;
    if (!openClipSource(c.dv, c.pictures.empty() ? c.media : c.pictures, p.ntsc, footage[i],
                        problem)) {
      throw ProjectError(label + ": " + problem);
    }
    // Comes after the source is open, which may supply the frame count, and before engineSpan,
    // which needs that count.
    checkClip(c, label, footage[i]);
    if (c.id == 0) {
      c.id = freeId(nextFree);
    }
    engineEnd += engineSpan(c.frames);
    // At this limit there are 2'000'000'000 fields, still under the int32_t maximum of
    // 2'147'483'647.
    if (engineEnd > kMostEngineFrames) {
      throw ProjectError(label + ": the project's clips come to more than " +
                         std::to_string(kMostEngineFrames) + " frames in all");
    }
  }
  // Runs when all clip names are known. installStoryboard relies on it and uses the index of the
  // name without a test.
  for (size_t i = 0; i < p.storyboard.size(); ++i) {
    if (names.count(p.storyboard[i].clip) == 0) {
      throw ProjectError("storyboard[" + std::to_string(i) + "]: no clip named \"" +
                         p.storyboard[i].clip + "\"");
    }
  }
  return ids;
}

// The counters for record handles and element serials are left alone, so a handle kept from the
// old project does not come to mean a record of the new one. Images and their spare buffers also
// outlive the change.
void Media::resetProject(const ProjectSpec &p, std::set<uint32_t> ids) {
  project_ = p;
  clips_.clear();
  records_.clear();
  takenNames_.clear();
  lastNumber_.clear();
  storyboard_.clear();
  position_.clear();
  cursors_.clear();
  lastInsertOf_.clear();
  active_ = 0;
  // The ids of the new clips must be in place before the first copy is made, as newUniqueId checks
  // against this set.
  usedIds_ = std::move(ids);
  nextUniqueId_ = 0x10000;
  info_.fill(0);
  if (p.picture) {
    // The record is plain bytes, so the two 16-bit values are copied in rather than assigned
    // through a cast pointer. They fill bytes 84 to 87.
    std::memcpy(&info_[84], &p.picture->first, 2);
    std::memcpy(&info_[86], &p.picture->second, 2);
  }
}

void Media::installClips(const ProjectSpec &p, std::vector<ClipSource> &footage) {
  std::vector<MaterialClip> material(p.clips.size());
  for (size_t i = 0; i < p.clips.size(); ++i) {
    material[i].id = p.clips[i].id;
    material[i].footage = std::move(footage[i].dv);
    if (footage[i].footage != nullptr) {
      material[i].frames = std::make_unique<FrameCache>(std::move(footage[i].footage));
    }
  }
  material_.setClips(p.ntsc, std::move(material));

  // Each base is a multiple of 1000. Clips of 250 and 1500 frames get the bases 1000 and 3000, and
  // a third would start at 6000.
  int32_t base = kEngineSpacing;
  for (size_t i = 0; i < p.clips.size(); ++i) {
    const ClipSpec &c = p.clips[i];
    Clip clip;
    clip.desc = c;
    clip.engineBase = base;
    clip.gaps = std::make_shared<const GapList>(c.gaps);
    // The narrowing loses nothing, as checkProject has limited the sum of all spans.
    base += static_cast<int32_t>(engineSpan(c.frames));
    AvRecord r;
    r.uniqueId = c.id;
    r.name = fromUtf8(c.name);
    r.frames = c.frames;
    r.trimIn = c.trimIn;
    r.trimOut = c.trimOut;
    // Must equal the clip's position in clips_, because records use it as an index. Clips are
    // therefore appended in the order of the project, without skipping one.
    r.clip = static_cast<int>(i);
    r.owner = AvRecord::Owner::Project;
    clip.record = newRecord(r);
    clips_.push_back(clip);
  }
}

void Media::installStoryboard(const ProjectSpec &p) {
  for (const SceneSpec &s : p.storyboard) {
    const int ci = clipIndex(s.clip);
    SbElement e;
    e.serial = nextSerial_++;
    e.type = s.type;
    // The scene gets its own record with its own id, so a later change to the project's record
    // does not reach the storyboard.
    e.record = copyRecord(clips_[static_cast<size_t>(ci)].record, AvRecord::Owner::Storyboard);
    placeElement(storyboard_.size(), e);
  }
  // Only scenes have been placed so far, so the scene index is also the storyboard index. -1 or an
  // index past the end leaves no scene active.
  if (p.activeScene >= 0 && static_cast<size_t>(p.activeScene) < storyboard_.size()) {
    active_ = storyboard_[static_cast<size_t>(p.activeScene)].serial;
  }
}

const void *Media::info() const {
  // Points into this object, so the contents change under the caller when another project is
  // loaded.
  return project_.picture ? info_.data() : nullptr;
}

int Media::clipIndex(const std::string &name) const {
  for (size_t i = 0; i < clips_.size(); ++i) {
    if (clips_[i].desc.name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- AV records -----------------------------------------------------------------------------

uint32_t Media::newUniqueId() {
  // Copies never share an id with a project clip or another copy, and never get 0.
  while (nextUniqueId_ == 0 || usedIds_.count(nextUniqueId_) != 0) {
    ++nextUniqueId_;
  }
  // Deleting a copy does not give its id back, so an id is not used again until the next project
  // is loaded. If a clip already has 0x10000, the first copy gets 0x10001.
  usedIds_.insert(nextUniqueId_);
  return nextUniqueId_++;
}

// Gives the handle and counts the name in one step. The handle that a copied record brings along
// is overwritten here.
VZHANDLE Media::newRecord(AvRecord record) {
  record.handle = nextRecord_++;
  countName(record, true);
  records_[record.handle] = record;
  return record.handle;
}

// Calls must pair up: a name is given up with the same text and owner it was taken with, or the
// counts drift.
void Media::countName(const AvRecord &record, bool taken) {
  if (record.owner == AvRecord::Owner::Operator) {
    return; // the operator's own copies reserve no name
  }
  if (taken) {
    ++takenNames_[record.name];
    return;
  }
  auto it = takenNames_.find(record.name);
  // Two records may bear one name, for example a clip and its scene. The name becomes free only
  // when the last of them gives it up.
  if (it != takenNames_.end() && --it->second == 0) {
    takenNames_.erase(it);
    lastNumber_.clear(); // a smaller number may be free again
  }
}

bool Media::setRecordName(VZHANDLE handle, std::u16string name) {
  AvRecord *r = record(handle);
  if (r == nullptr) {
    return false;
  }
  // The old name is given up before it is overwritten, as countName reads it from the record.
  countName(*r, false);
  r->name = std::move(name);
  countName(*r, true);
  return true;
}

// The pointer stays good while other records are added or deleted, as map nodes do not move. It
// ends with its own record or with the next project.
AvRecord *Media::record(VZHANDLE handle) {
  auto it = records_.find(handle);
  return it == records_.end() ? nullptr : &it->second;
}

const AvRecord *Media::record(VZHANDLE handle) const {
  auto it = records_.find(handle);
  return it == records_.end() ? nullptr : &it->second;
}

// Finds original clips only. The id of a copy gives 0, as does a project number other than the
// loaded one.
VZHANDLE Media::recordOfId(uint32_t uniqueId, int32_t project) const {
  if (project != project_.number || uniqueId == 0) {
    return 0;
  }
  for (const Clip &c : clips_) {
    if (c.desc.id == uniqueId) {
      return c.record;
    }
  }
  return 0;
}

VZHANDLE Media::copyRecord(VZHANDLE handle, AvRecord::Owner owner) {
  const AvRecord *r = record(handle);
  if (r == nullptr) {
    return 0;
  }
  // Trim, clip and material start are taken over, so the copy shows the same frames as its source
  // at this moment.
  AvRecord copy = *r;
  copy.uniqueId = newUniqueId();
  copy.owner = owner;
  return newRecord(copy);
}

bool Media::deleteRecord(VZHANDLE handle) {
  auto it = records_.find(handle);
  // Records of the project and the storyboard are refused, since clips and elements hold their
  // handles. Operator copies reserve no name, so there is none to give up.
  if (it == records_.end() || it->second.owner != AvRecord::Owner::Operator) {
    return false;
  }
  records_.erase(it);
  return true;
}

// The new record gets frames 0..k and the given handle keeps the rest. With 100 frames from
// material frame 20 and k = 29, the head has 30 frames from 20 and the rest has 70 from 50. The
// largest k, 98, leaves one frame. Both trims are reset to the full length of their part.
VZHANDLE Media::splitRecord(VZHANDLE handle, int32_t k) {
  AvRecord *r = record(handle);
  if (r == nullptr || k < 0 || k > r->frames - 2) {
    return 0;
  }
  AvRecord head = *r;
  head.uniqueId = newUniqueId();
  head.owner = AvRecord::Owner::Operator;
  head.frames = k + 1;
  head.trimIn = 0;
  head.trimOut = k;
  r->materialStart += k + 1;
  r->frames -= k + 1;
  r->trimIn = 0;
  r->trimOut = r->frames - 1;
  return newRecord(head);
}

int32_t Media::videoFrameOffset(VZHANDLE handle) const {
  const AvRecord *r = record(handle);
  if (r == nullptr || r->clip < 0) {
    return -1;
  }
  // With a base of 3000, a material start of 50 and a trim-in of 5, the result is 3055.
  return clips_[static_cast<size_t>(r->clip)].engineBase + r->materialStart + r->trimIn;
}

std::u16string Media::uniqueName(const std::u16string &name, int32_t maxLength) const {
  const size_t limit = static_cast<size_t>(std::max(maxLength, 0));
  auto taken = [this](const std::u16string &candidate) {
    return takenNames_.count(candidate) != 0;
  };
  auto numbered = [&](int n) {
    if (n == 1) {
      return name.substr(0, limit);
    }
    const std::u16string suffix = fromUtf8(" " + std::to_string(n));
    // The name is shortened to make room: "Interview" with a limit of 8 becomes "Interv 2".
    return name.substr(0, limit - suffix.size()) + suffix;
  };
  // NAME, then NAME 2, NAME 3, ... from the number given last for this name.
  int &last = lastNumber_[{name, maxLength}];
  // A name and length asked for the first time have 0 here, which becomes 1, the name without a
  // number.
  int n = std::max(last, 1);
  std::u16string candidate = numbered(n);
  while (taken(candidate)) {
    // Going on only while the next suffix is shorter than the limit keeps the subtraction in
    // numbered() from wrapping below zero.
    if (fromUtf8(" " + std::to_string(n + 1)).size() >= limit) {
      break; // no room for a number: the name stays as it is
    }
    candidate = numbered(++n);
  }
  // The name is not reserved by this. Asking again before a record takes it gives the same answer.
  last = n;
  return candidate;
}

std::vector<VZHANDLE> Media::operatorRecords() const {
  std::vector<VZHANDLE> out;
  for (const auto &[h, r] : records_) {
    if (r.owner == AvRecord::Owner::Operator) {
      out.push_back(h);
    }
  }
  return out;
}

// ---- Fields of the material ----------------------------------------------------------------

bool Media::drawField(HostImage *image, int clip, int32_t materialFrame, int parity) {
  auto it = images_.find(image);
  if (it == images_.end() || clip < 0 || static_cast<size_t>(clip) >= clips_.size()) {
    return false;
  }
  const int32_t mf = materialFrame;
  ImageStore &store = *it->second;
  // Limited by the size the image was allocated with, not by image.width, which an earlier drawing
  // may have changed. A smaller image gets a cut-out, not a scaled picture.
  const int width = std::min<int>(frameWidth(), store.capacityWidth);
  const int lines = std::min<int>(frameHeight() / 2, store.capacityHeight);
  const Clip &c = clips_[static_cast<size_t>(clip)];
  // Only the field's lines of the material frame are drawn, straight into the image's rows.
  if (c.hasPicture(mf)) {
    material_.drawLines(c.desc.id, mf, width, parity, 2, lines, store.pixels.data(),
                        static_cast<size_t>(store.image.bytesPerRow));
  } else {
    fillPixelRows(kBlackPixel, width, lines, store.pixels.data(),
                  static_cast<size_t>(store.image.bytesPerRow));
  }
  // The image now reports the drawn size, while bytesPerRow keeps the allocated row length that
  // the rows were written with.
  store.image.width = static_cast<int16_t>(width);
  store.image.height = static_cast<int16_t>(lines);
  return true;
}

// ---- Images ---------------------------------------------------------------------------------

HostImage *Media::allocImage(int32_t width, int32_t height) {
  if (width == -1 && height == -1) {
    width = frameWidth();
    height = frameHeight();
  }
  // The limit also keeps the row length within int16_t: 4096 * 4 is 16384.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return nullptr;
  }
  auto store = std::make_unique<ImageStore>();
  store->pixels = sparePixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  store->capacityWidth = static_cast<int16_t>(width);
  store->capacityHeight = static_cast<int16_t>(height);
  store->image.data = store->pixels.data();
  store->image.width = static_cast<int16_t>(width);
  store->image.height = static_cast<int16_t>(height);
  store->image.bytesPerPixel = 4;
  store->image.bytesPerRow = static_cast<int16_t>(width * 4);
  // The store is on the heap, so this address holds while the map changes. It serves as the key
  // for every later lookup.
  HostImage *image = &store->image;
  images_[image] = std::move(store);
  return image;
}

bool Media::freeImage(HostImage *image) {
  auto it = images_.find(image);
  if (it == images_.end()) {
    return false;
  }
  // The buffer is moved out first, as erasing the entry destroys the store.
  keepPixels(std::move(it->second->pixels));
  images_.erase(it);
  return true;
}

// A freed image's buffer serves the next image that fits in it, as a host's image pool does:
// a drawing that asks for the same images every time allocates no memory for them.
std::vector<uint8_t> Media::sparePixels(size_t bytes) {
  std::vector<uint8_t> pixels;
  // The smallest that fits, so that a small image does not take the buffer a big one needs.
  auto fits = spare_.end();
  for (auto it = spare_.begin(); it != spare_.end(); ++it) {
    // With spare buffers of 1000, 4000 and 2000 bytes, a request for 1500 takes the one of 2000.
    if (it->capacity() >= bytes && (fits == spare_.end() || it->capacity() < fits->capacity())) {
      fits = it;
    }
  }
  if (fits != spare_.end()) {
    pixels = std::move(*fits);
    spare_.erase(fits);
    unpoison(pixels);
  }
  pixels.assign(bytes, 0); // a new image is black and transparent, whatever it held before
  return pixels;
}

void Media::keepPixels(std::vector<uint8_t> pixels) {
  if (spare_.size() == kSpareImages) {
    // The pool is full, so its oldest buffer is released to make room.
    unpoison(spare_.front());
    spare_.erase(spare_.begin());
  }
  // A plug-in that still reads or writes a freed image is caught by AddressSanitizer as if the
  // buffer were gone.
  poison(pixels);
  // Moving a vector keeps its heap buffer, so the marked range still belongs to this entry.
  spare_.push_back(std::move(pixels));
}

bool Media::isImage(const HostImage *image) const {
  return images_.count(image) != 0;
}

} // namespace sim
