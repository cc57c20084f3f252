// The host's rules for the order of the operator's calls, beyond what each call checks of its
// own arguments: a record's trim is ended only after it was begun, an insert's trim is edited
// only right after the insert was added, and a stopped playback is always exited. A broken
// rule is noted as a violation on the recorder, which fails the session.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "hosttypes.h"

namespace sim {

class Recorder;

class Contracts {
public:
  explicit Contracts(Recorder &recorder) : recorder_(recorder) {}

  // AV record trims: begin, then end, on the record or on a part split off it while the trim
  // was open (the operator splits between the two and goes on with either part).
  void trimBegun(VZHANDLE record);
  // False, with a violation, when no trim of the record was begun; trimEnded once it is set.
  bool trimOpen(VZHANDLE record);
  void trimEnded(VZHANDLE record);
  void recordSplit(VZHANDLE record, VZHANDLE head);
  void recordDeleted(VZHANDLE record);

  // Insert trims: an insert added, then its trim begun, then ended.
  void insertAdded();
  bool insertTrimBeginning(); // false, with a violation, when no insert was just added
  void insertTrimBegun();
  bool insertTrimOpen(); // false, with a violation, when no insert trim was begun
  void insertTrimEnded();

  // Playback: every mainPlayStop is followed by mainPlayExit before anything else.
  void playbackCall(const std::string &op);

private:
  enum class InsertStage { None, Added, TrimBegun };
  Recorder &recorder_;
  std::mutex mutex_;
  std::set<VZHANDLE> openTrims_;
  InsertStage insert_ = InsertStage::None;
  bool exitDue_ = false;
};

} // namespace sim
