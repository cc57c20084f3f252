/*
 * Tracks three independent call orders under one mutex: a set of records with open trims, a stage
 * for the insert trim, and a flag for a playback exit that is due. The checking methods report
 * violations, and separate methods record the progress made.
 */
#include "contracts.h"

#include "recorder.h"

namespace sim {

void Contracts::trimBegun(VZHANDLE record) {
  std::lock_guard lock(mutex_);
  // A repeated begin is reported, and the record simply stays in the set.
  if (!openTrims_.insert(record).second) {
    recorder_.violation("nslBeginAVRecordTrim of record " + std::to_string(record) +
                        " whose trim was begun and not ended");
  }
}

bool Contracts::trimOpen(VZHANDLE record) {
  std::lock_guard lock(mutex_);
  if (openTrims_.count(record) == 0) {
    recorder_.violation("nslEndAVRecordTrim of record " + std::to_string(record) +
                        " without a successful nslBeginAVRecordTrim");
    return false;
  }
  return true;
}

void Contracts::trimEnded(VZHANDLE record) {
  std::lock_guard lock(mutex_);
  openTrims_.erase(record);
}

void Contracts::recordSplit(VZHANDLE record, VZHANDLE head) {
  std::lock_guard lock(mutex_);
  if (openTrims_.count(record) != 0) {
    // The head inherits the open trim, so ending either part passes trimOpen. Ending one part
    // leaves the other open.
    openTrims_.insert(head);
  }
}

void Contracts::recordDeleted(VZHANDLE record) {
  std::lock_guard lock(mutex_);
  openTrims_.erase(record);
}

void Contracts::insertAdded() {
  std::lock_guard lock(mutex_);
  insert_ = InsertStage::Added;
}

bool Contracts::insertTrimBeginning() {
  std::lock_guard lock(mutex_);
  // Only checks: the stage stays Added until insertTrimBegun, so a begin that failed can be tried
  // again.
  if (insert_ != InsertStage::Added) {
    recorder_.violation("nslSBInsertBeginTrim without an insert added right before");
    return false;
  }
  return true;
}

void Contracts::insertTrimBegun() {
  std::lock_guard lock(mutex_);
  insert_ = InsertStage::TrimBegun;
}

bool Contracts::insertTrimOpen() {
  std::lock_guard lock(mutex_);
  if (insert_ != InsertStage::TrimBegun) {
    recorder_.violation("nslSBInsertEndTrim without a successful nslSBInsertBeginTrim");
    return false;
  }
  return true;
}

void Contracts::insertTrimEnded() {
  std::lock_guard lock(mutex_);
  insert_ = InsertStage::None;
}

void Contracts::playbackCall(const std::string &op) {
  std::lock_guard lock(mutex_);
  if (exitDue_ && op != "mainPlayExit") {
    recorder_.violation(op + " after mainPlayStop without mainPlayExit");
  }
  // Recomputed on each call, so one missing exit is reported once. Stop, stop reports the second
  // stop and still leaves an exit due.
  exitDue_ = op == "mainPlayStop";
}

} // namespace sim
