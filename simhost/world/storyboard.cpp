// The storyboard: its scenes and their inserts, the cursor of each scene handle, the active
// scene, and what each scene shows frame by frame.
#include "media.h"

#include <algorithm>

namespace sim {

// An unknown serial gives storyboard_.size(), so callers must compare the result with the size
// before they index with it.
size_t Media::elementIndex(uint64_t serial) const {
  auto it = position_.find(serial);
  return it == position_.end() ? storyboard_.size() : it->second;
}

// Keeps position_ in step with storyboard_. The insertion may move the elements in memory, so
// pointers from element or elementMut must not be used after it.
void Media::placeElement(size_t pos, const SbElement &element) {
  storyboard_.insert(storyboard_.begin() + static_cast<ptrdiff_t>(pos), element);
  // The elements after it move up by one; a result built at the end moves none.
  for (size_t i = pos; i < storyboard_.size(); ++i) {
    position_[storyboard_[i].serial] = i;
  }
}

const SbElement *Media::element(uint64_t serial) const {
  const size_t i = elementIndex(serial);
  return i < storyboard_.size() ? &storyboard_[i] : nullptr;
}

SbElement *Media::elementMut(uint64_t serial) {
  const size_t i = elementIndex(serial);
  return i < storyboard_.size() ? &storyboard_[i] : nullptr;
}

// A scene is its own owner, so callers can pass a cursor that stands on a scene or on one of its
// inserts. 0 means no such element.
uint64_t Media::ownerOf(uint64_t serial) const {
  const SbElement *e = element(serial);
  if (e == nullptr) {
    return 0;
  }
  return e->insert ? e->owner : e->serial;
}

// One past the scene's last element: a scene at index 3 with inserts at 4 and 5 gives 6, and
// without inserts 4.
size_t Media::groupEnd(uint64_t sceneSerial) const {
  const size_t i = elementIndex(sceneSerial);
  if (i >= storyboard_.size()) {
    return storyboard_.size();
  }
  // A scene's inserts follow it, each added after the one before.
  auto last = lastInsertOf_.find(sceneSerial);
  return (last == lastInsertOf_.end() ? i : elementIndex(last->second)) + 1;
}

// A new handle is valid at once but stands on nothing (serial 0) until a call sets its cursor.
VZHANDLE Media::allocScene() {
  const VZHANDLE h = nextScene_++;
  cursors_[h] = 0;
  return h;
}

bool Media::freeScene(VZHANDLE scene) {
  return cursors_.erase(scene) != 0;
}

bool Media::isScene(VZHANDLE scene) const {
  return cursors_.count(scene) != 0;
}

// Gives 0 for an unknown handle, for one that stands on nothing and for one whose element is not
// in the storyboard, so a non-zero result can be looked up.
uint64_t Media::cursor(VZHANDLE scene) const {
  auto it = cursors_.find(scene);
  if (it == cursors_.end() || element(it->second) == nullptr) {
    return 0;
  }
  return it->second;
}

// Moves existing handles only; the serial is stored unchecked, and cursor checks it on reading.
bool Media::setCursor(VZHANDLE scene, uint64_t serial) {
  auto it = cursors_.find(scene);
  if (it == cursors_.end()) {
    return false;
  }
  it->second = serial;
  return true;
}

// The last element may be an insert, and the cursor then stands on that insert rather than on its
// scene.
int32_t Media::lastScene(VZHANDLE scene) {
  if (storyboard_.empty() || !setCursor(scene, storyboard_.back().serial)) {
    return -1;
  }
  return 0;
}

// Steps by element, so inserts are visited too. The result goes to next; scene keeps its place
// unless both are the same handle.
int32_t Media::nextScene(VZHANDLE scene, VZHANDLE next) {
  const uint64_t cur = cursor(scene);
  const size_t i = elementIndex(cur);
  if (cur == 0 || i + 1 >= storyboard_.size() || !isScene(next)) {
    return -1;
  }
  setCursor(next, storyboard_[i + 1].serial);
  return 0;
}

int32_t Media::sceneCopy(VZHANDLE source, VZHANDLE destination) {
  const uint64_t cur = cursor(source);
  if (cur == 0 || !setCursor(destination, cur)) {
    return -1;
  }
  return 0;
}

// Two handles that stand on nothing do not count as equal.
int32_t Media::sceneCmp(VZHANDLE a, VZHANDLE b) const {
  const uint64_t ca = cursor(a);
  return ca != 0 && ca == cursor(b) ? 1 : 0;
}

int32_t Media::sceneType(VZHANDLE scene) const {
  const SbElement *e = element(cursor(scene));
  if (e == nullptr) {
    return -1;
  }
  return e->insert ? 2 : e->type;
}

int32_t Media::sceneHasInsert(VZHANDLE scene) const {
  const SbElement *e = element(cursor(scene));
  if (e == nullptr || e->insert) {
    return 0;
  }
  return groupEnd(e->serial) > elementIndex(e->serial) + 1 ? 1 : 0;
}

// With after = 0 the scene goes to the front of the storyboard. All checks come before the serial
// is taken and the record copied, so a failed call leaves nothing behind.
int32_t Media::addScene(VZHANDLE after, VZHANDLE recordHandle, VZHANDLE scene) {
  if (record(recordHandle) == nullptr || !isScene(scene)) {
    return -1;
  }
  size_t pos = 0;
  if (after != 0) {
    const uint64_t cur = cursor(after);
    if (cur == 0) {
      return -1;
    }
    // Going through the owner keeps a scene and its inserts together: if after stands on the first
    // of two inserts of a scene at index 0, the new scene goes to index 3.
    pos = groupEnd(ownerOf(cur));
  }
  SbElement e;
  e.serial = nextSerial_++;
  e.type = 1;
  e.record = copyRecord(recordHandle, AvRecord::Owner::Storyboard);
  placeElement(pos, e);
  setCursor(scene, e.serial);
  return 0;
}

int32_t Media::addInsert(VZHANDLE scene, VZHANDLE recordHandle, VZHANDLE out) {
  const uint64_t cur = cursor(scene);
  const AvRecord *r = record(recordHandle);
  if (cur == 0 || r == nullptr || !isScene(out)) {
    return -1;
  }
  const uint64_t owner = ownerOf(cur);
  SbElement e;
  e.serial = nextSerial_++;
  e.insert = true;
  e.type = 2;
  e.owner = owner;
  // The insert starts with the trim of the record it is made from and a gap of 0.
  e.trim = {r->trimIn, r->trimOut, 0, 0};
  e.record = copyRecord(recordHandle, AvRecord::Owner::Storyboard);
  // Must be found before lastInsertOf_ names the new serial: groupEnd looks that serial up, and it
  // has no position until placeElement has run.
  const size_t pos = groupEnd(owner);
  placeElement(pos, e);
  lastInsertOf_[owner] = e.serial;
  // out receives the place of scene, not the new insert; the trim calls reach the insert through
  // lastInsertOf_.
  setCursor(out, cur);
  return 0;
}

// Reads the last insert of the scene under the cursor, even when the cursor stands on an earlier
// insert.
int32_t Media::insertBeginTrim(VZHANDLE scene, InsertTrimRecord *trim) {
  const uint64_t owner = ownerOf(cursor(scene));
  auto it = lastInsertOf_.find(owner);
  const SbElement *e = it == lastInsertOf_.end() ? nullptr : element(it->second);
  if (owner == 0 || e == nullptr || trim == nullptr) {
    return -1;
  }
  *trim = e->trim;
  trim->reserved = 0;
  return 0;
}

int32_t Media::insertEndTrim(VZHANDLE scene, const InsertTrimRecord *trim) {
  const uint64_t owner = ownerOf(cursor(scene));
  auto it = lastInsertOf_.find(owner);
  SbElement *e = it == lastInsertOf_.end() ? nullptr : elementMut(it->second);
  if (owner == 0 || e == nullptr || trim == nullptr) {
    return -1;
  }
  AvRecord *r = record(e->record);
  // first and last are both inclusive and must lie within the record: with 100 frames, last may be
  // at most 99. A refused trim changes nothing.
  if (trim->first < 0 || trim->first > trim->last || trim->last >= r->frames || trim->gap < 0) {
    return -1;
  }
  e->trim = {trim->first, trim->last, trim->gap, 0};
  // The trim is held both in the element and in its record, and the two must agree: scenes reads
  // the element's.
  r->trimIn = trim->first;
  r->trimOut = trim->last;
  return 0;
}

int32_t Media::getActiveScene(VZHANDLE scene) {
  if (active_ == 0 || element(active_) == nullptr || !setCursor(scene, active_)) {
    return -1;
  }
  return 0;
}

int32_t Media::setActiveScene(VZHANDLE scene) {
  const uint64_t cur = cursor(scene);
  if (cur == 0) {
    return -1;
  }
  // Storing the owner keeps active_ on a scene even when the cursor stands on an insert;
  // activeSceneIndex, which skips inserts, relies on this.
  active_ = ownerOf(cur);
  return 0;
}

// The views hold pointers into storyboard_, so they are valid only until it changes.
std::vector<SceneView> Media::scenes() const {
  std::vector<SceneView> out;
  for (const SbElement &e : storyboard_) {
    const AvRecord *r = record(e.record);
    if (!e.insert) {
      SceneView s;
      s.element = &e;
      s.sourceIn = r->materialStart + r->trimIn;
      s.frames = r->trimmedLength();
      out.push_back(s);
      continue;
    }
    if (out.empty() || out.back().element->serial != e.owner) {
      continue; // cannot happen: inserts follow their scene
    }
    SceneView &s = out.back();
    InsertView v;
    v.element = &e;
    // A gap counts from the end of the insert before, or from the scene's start for the first. A
    // first insert with gap 10 and 40 frames ends at 50, so a second with gap 5 starts at 55.
    const int32_t prevEnd = s.inserts.empty() ? 0 : s.inserts.back().at + s.inserts.back().frames;
    v.at = prevEnd + e.trim.gap;
    v.frames = e.trim.last - e.trim.first + 1;
    v.sourceIn = r->materialStart + e.trim.first;
    v.headHandle = e.trim.first;
    // Handles are the unused frames on either side of the trim: 100 frames trimmed to 20..59 show
    // 40, with 20 before and 40 after.
    v.tailHandle = r->frames - 1 - e.trim.last;
    s.inserts.push_back(v);
  }
  return out;
}

// Counts scenes only: in scene, insert, insert, scene, the last one has index 1.
int Media::activeSceneIndex() const {
  int i = 0;
  for (const SbElement &e : storyboard_) {
    if (e.insert) {
      continue;
    }
    if (e.serial == active_) {
      return i;
    }
    ++i;
  }
  return -1;
}

// Fills the scene with its own frames first, then lays the inserts over them. The serial of an
// insert, or an unknown one, gives an empty result.
std::vector<ShownFrame> Media::flattenScene(uint64_t sceneSerial) const {
  for (const SceneView &s : scenes()) {
    if (s.element->serial != sceneSerial) {
      continue;
    }
    const AvRecord *master = record(s.element->record);
    std::vector<ShownFrame> frames(static_cast<size_t>(std::max(s.frames, 0)));
    for (int32_t p = 0; p < s.frames; ++p) {
      frames[static_cast<size_t>(p)] = {master->clip, s.sourceIn + p, false, -1};
    }
    for (size_t i = 0; i < s.inserts.size(); ++i) {
      const InsertView &v = s.inserts[i];
      const AvRecord *r = record(v.element->record);
      for (int32_t j = 0; j < v.frames; ++j) {
        const int32_t p = v.at + j;
        // An insert may run past its scene, whose length stays as it is: at 45 in a scene of 50,
        // only the first 5 of 10 insert frames are shown.
        if (p >= 0 && p < s.frames) {
          frames[static_cast<size_t>(p)] = {r->clip, v.sourceIn + j, true, static_cast<int>(i)};
        }
      }
    }
    return frames;
  }
  return {};
}

} // namespace sim
