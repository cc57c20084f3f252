// vznewscenelist: AV records, trims, splits, storyboard scenes and inserts.
#include "vznewscenelist.h"

#include "world/world.h"

namespace {

// Labels under which handles are counted: acquire and release of one handle must use the same
// label to pair up. Copies and split-off heads share the record label.
const char *kRecordKind = "avrecord";
const char *kSceneKind = "scene";

} // namespace

extern "C" {

// The copy belongs to the operator, which is what lets nslDeleteAVRecord accept it later. Each
// successful copy is noted as acquired and stays so until that deletion.
VZHANDLE nslCopyAVRecord(VZHANDLE record, int32_t mode) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslCopyAVRecord">(), {record, mode})) {
    return 0;
  }
  const VZHANDLE copy = world.media.copyRecord(record, sim::AvRecord::Owner::Operator);
  if (copy == 0) {
    world.recorder.violation("nslCopyAVRecord of a record that does not exist");
    return 0;
  }
  world.recorder.acquire(kRecordKind, copy);
  return copy;
}

// Deletes only records the operator owns; an unknown handle or a host record is noted as a
// violation and left untouched.
int32_t nslDeleteAVRecord(VZHANDLE record) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslDeleteAVRecord">(), {record})) {
    return -1;
  }
  const sim::AvRecord *r = world.media.record(record);
  if (r == nullptr || r->owner != sim::AvRecord::Owner::Operator) {
    world.recorder.violation(r == nullptr ? "nslDeleteAVRecord of a record that does not exist"
                                          : "nslDeleteAVRecord of a record the host owns");
    return -1;
  }
  // The record pointer must not be used past this point. Contracts and recorder hear of the
  // deletion only now, so a refused call leaves their bookkeeping unchanged.
  world.media.deleteRecord(record);
  world.contracts.recordDeleted(record);
  world.recorder.release(kRecordKind, record);
  return 0;
}

// An unknown record gives 0 without a violation, unlike the trimmed length below.
uint32_t nslAVRecordGetUniqueID(VZHANDLE record) {
  sim::world().recorder.record(sim::hostOp<"nslAVRecordGetUniqueID">(), {record});
  const sim::AvRecord *r = sim::world().media.record(record);
  return r != nullptr ? r->uniqueId : 0;
}

// Returns a pointer into the record's own string, not a copy: the caller must not free it, and
// renaming or deleting the record can invalidate it. A record without a name and an unknown record
// both give null.
const XCHAR *nslGetAVRecordName(VZHANDLE record) {
  sim::world().recorder.record(sim::hostOp<"nslGetAVRecordName">(), {record});
  const sim::AvRecord *r = sim::world().media.record(record);
  if (r == nullptr || r->name.empty()) {
    return nullptr;
  }
  return r->name.c_str();
}

int32_t nslSetAVRecordName(VZHANDLE record, const XCHAR *name) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslSetAVRecordName">(), {record})) {
    return -1;
  }
  // The null test has to come first, because the name's length is measured in the second half of
  // the condition.
  if (name == nullptr ||
      !world.media.setRecordName(record, std::u16string(name, sim::xcharLength(name)))) {
    return -1;
  }
  return 0;
}

int32_t nslGetTrimmedAVRecordLength(VZHANDLE record) {
  sim::world().recorder.record(sim::hostOp<"nslGetTrimmedAVRecordLength">(), {record});
  const sim::AvRecord *r = sim::world().media.record(record);
  if (r == nullptr) {
    sim::world().recorder.violation("nslGetTrimmedAVRecordLength of a record that does not exist");
    return 0;
  }
  return r->trimmedLength();
}

int32_t nslBeginAVRecordTrim(VZHANDLE record, int32_t *in, int32_t *out) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslBeginAVRecordTrim">(), {record})) {
    return -1;
  }
  const sim::AvRecord *r = world.media.record(record);
  if (r == nullptr || in == nullptr || out == nullptr) {
    return -1;
  }
  *in = r->trimIn;
  *out = r->trimOut;
  // Opens the trim only after both points were handed out; nslEndAVRecordTrim refuses a record
  // whose trim is not open.
  world.contracts.trimBegun(record);
  return 0;
}

int32_t nslEndAVRecordTrim(VZHANDLE record, int32_t in, int32_t out) {
  sim::World &world = sim::world();
  // The contract is asked first, so an end without a begin is turned away before the recorder sees
  // the call.
  if (!world.contracts.trimOpen(record) ||
      world.recorder.fails(sim::hostOp<"nslEndAVRecordTrim">(), {record, in, out})) {
    return -1;
  }
  sim::AvRecord *r = world.media.record(record);
  // Both points are inclusive frame numbers: with 100 frames, 0 to 99 is the widest range, and
  // equal points are accepted. A rejected range returns before trimEnded, leaving the stored
  // points as they were.
  if (r == nullptr || in < 0 || in > out || out >= r->frames) {
    return -1;
  }
  r->trimIn = in;
  r->trimOut = out;
  world.contracts.trimEnded(record);
  return 0;
}

VZHANDLE nslSplitAVRecord(VZHANDLE record, int32_t k) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslSplitAVRecord">(), {record, k})) {
    return 0;
  }
  // Such a split leaves nothing in the record: the operator knows where the record ends.
  if (const sim::AvRecord *r = world.media.record(record); r != nullptr && k >= r->frames - 1) {
    // With 100 frames, a split at 98 passes and one at 99 is noted. The violation does not stop
    // the call: splitRecord still decides the result.
    world.recorder.violation("nslSplitAVRecord of record " + std::to_string(record) + " at frame " +
                             std::to_string(k) + ", at or past its last frame " +
                             std::to_string(r->frames - 1));
  }
  const VZHANDLE head = world.media.splitRecord(record, k);
  // Only a real head is registered. It counts as a newly acquired record, in addition to the one
  // that was split.
  if (head != 0) {
    world.contracts.recordSplit(record, head);
    world.recorder.acquire(kRecordKind, head);
  }
  return head;
}

int32_t nslGetVideoFrameOffset(VZHANDLE record, int32_t mode) {
  if (sim::world().recorder.fails(sim::hostOp<"nslGetVideoFrameOffset">(), {record, mode})) {
    return -1;
  }
  return sim::world().media.videoFrameOffset(record);
}

VZHANDLE nslSBAllocScene(void) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"nslSBAllocScene">())) {
    return 0;
  }
  const VZHANDLE scene = world.media.allocScene();
  world.recorder.acquire(kSceneKind, scene);
  return scene;
}

// With no return value, a bad handle shows up only as a violation. The early return keeps the
// recorder from counting a release that has no matching acquire.
void nslSBFreeScene(VZHANDLE scene) {
  sim::World &world = sim::world();
  world.recorder.record(sim::hostOp<"nslSBFreeScene">(), {scene});
  if (!world.media.freeScene(scene)) {
    world.recorder.violation("nslSBFreeScene of a handle that is not allocated");
    return;
  }
  world.recorder.release(kSceneKind, scene);
}

int32_t nslSBGetLastScene(VZHANDLE scene) {
  if (sim::world().recorder.fails(sim::hostOp<"nslSBGetLastScene">(), {scene})) {
    return -1;
  }
  return sim::world().media.lastScene(scene);
}

int32_t nslSBGetNextScene(VZHANDLE scene, VZHANDLE next) {
  if (sim::world().recorder.fails(sim::hostOp<"nslSBGetNextScene">(), {scene, next})) {
    return -1;
  }
  return sim::world().media.nextScene(scene, next);
}

// Passes the copy to the media and hands back its status; no handle is acquired, since the
// destination comes from the caller.
int32_t nslSBSceneCopy(VZHANDLE source, VZHANDLE destination) {
  if (sim::world().recorder.fails(sim::hostOp<"nslSBSceneCopy">(), {source, destination})) {
    return -1;
  }
  return sim::world().media.sceneCopy(source, destination);
}

// Comparing, like the two scene queries below, uses record rather than fails, so the recorder has
// no say in the result.
int32_t nslSBSceneCmp(VZHANDLE a, VZHANDLE b) {
  sim::world().recorder.record(sim::hostOp<"nslSBSceneCmp">(), {a, b});
  return sim::world().media.sceneCmp(a, b);
}

int32_t nslSBGetSceneType(VZHANDLE scene) {
  sim::world().recorder.record(sim::hostOp<"nslSBGetSceneType">(), {scene});
  return sim::world().media.sceneType(scene);
}

int32_t nslSBSceneHasInsert(VZHANDLE scene) {
  sim::world().recorder.record(sim::hostOp<"nslSBSceneHasInsert">(), {scene});
  return sim::world().media.sceneHasInsert(scene);
}

int32_t nslSBAddScene(VZHANDLE after, VZHANDLE record, VZHANDLE scene) {
  if (sim::world().recorder.fails(sim::hostOp<"nslSBAddScene">(), {after, record, scene})) {
    return -1;
  }
  return sim::world().media.addScene(after, record, scene);
}

int32_t nslSBAddInsertWithTrim(VZHANDLE scene, VZHANDLE record, VZHANDLE result) {
  if (sim::world().recorder.fails(sim::hostOp<"nslSBAddInsertWithTrim">(),
                                  {scene, record, result})) {
    return -1;
  }
  // The contracts count an insert only when the media reports 0; other results go to the caller
  // unchanged.
  const int32_t added = sim::world().media.addInsert(scene, record, result);
  if (added == 0) {
    sim::world().contracts.insertAdded();
  }
  return added;
}

// Beginning takes two steps with the contracts: insertTrimBeginning may refuse before anything
// else happens, and insertTrimBegun marks the trim open only after the media returned 0.
int32_t nslSBInsertBeginTrim(VZHANDLE scene, InsertTrimRecord *trim, int32_t mode) {
  if (!sim::world().contracts.insertTrimBeginning() ||
      sim::world().recorder.fails(sim::hostOp<"nslSBInsertBeginTrim">(), {scene, mode})) {
    return -1;
  }
  const int32_t begun = sim::world().media.insertBeginTrim(scene, trim);
  if (begun == 0) {
    sim::world().contracts.insertTrimBegun();
  }
  return begun;
}

// Needs a trim opened by nslSBInsertBeginTrim, and refuses before recording otherwise. A failure
// further on skips insertTrimEnded, so this function does not close the trim then.
int32_t nslSBInsertEndTrim(VZHANDLE scene, InsertTrimRecord *trim) {
  sim::World &world = sim::world();
  if (!world.contracts.insertTrimOpen()) {
    return -1;
  }
  std::vector<int64_t> args{scene};
  // The trim's fields are read only when there is one: the recorder gets five values with a trim
  // and just the scene without. A null trim still goes on to the media, which decides what it
  // means.
  if (trim != nullptr) {
    args.insert(args.end(), {trim->first, trim->last, trim->gap, trim->reserved});
  }
  if (world.recorder.fails(sim::hostOp<"nslSBInsertEndTrim">(), args)) {
    return -1;
  }
  const int32_t ended = world.media.insertEndTrim(scene, trim);
  if (ended == 0) {
    world.contracts.insertTrimEnded();
  }
  return ended;
}

} // extern "C"
