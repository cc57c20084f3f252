// Building the result: the clip of camera 1 as a new storyboard scene, and a trimmed piece of
// another camera's clip as an insert wherever that camera was chosen.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "kvartet.h"
#include "vznewscenelist.h"
#include "vztarn2.h"
#include "vztarnreq.h"
#include "xchar.h"

namespace {

// Puts the host's active scene sample back, however the build ends.
class SceneSampleGuard {
public:
  SceneSampleGuard() : saved_(mainGetActSceneSample(1)) {}
  ~SceneSampleGuard() {
    if (saved_ != 0)
      mainSetActSceneSample(saved_, 1);
  }
  SceneSampleGuard(const SceneSampleGuard &) = delete;
  SceneSampleGuard &operator=(const SceneSampleGuard &) = delete;

private:
  int32_t saved_;
};

constexpr int32_t kPieceNameLength = 31;

// Handles of up to five seconds on each side of a piece.
int32_t handleFrames(double frameRate) {
  return static_cast<int32_t>(std::floor(frameRate * 5.0 + 0.5));
}

} // namespace

// Long on purpose: the confirmation, the new scene and its inserts are one sequence with one
// failure path (whichever step fails, the scene the build started from is active again), and
// splitting it would spread that path over several functions.
void MultiCamEditor::buildResult() {
  SceneSampleGuard sample;
  const double rate = frameRate();
  const size_t cuts = cutList.size();
  if (cuts < 2)
    return;

  XCHAR message[256] = {};
  snxprintf(message, 256, text(kTextConfirmCuts), static_cast<long>(cuts));
  TextRequestRecord confirm{};
  confirm.text = message;
  confirm.flags = 67;
  if (creqTextRequest(&confirm) != 0) {
    KV_ERROR();
    return;
  }
  if (confirm.answer != 1)
    return;

  try {
    VZHANDLE after = 0;
    if (mainGetActiveStoryboardScene(insertScene.get()) == 0) {
      if (!findInsertionScene(insertScene.get())) {
        if (mainSetActiveStoryboardScene(insertScene.get()) == -1)
          KV_ERROR();
        return;
      }
      after = insertScene.get();
    }
    if (nslSBAddScene(after, channels[0].avRecord, resultScene.get()) == -1) {
      KV_ERROR();
      return;
    }
    const int32_t last = lastCommonFrame();
    int32_t prevEnd = 0;
    bool failed = false;
    for (auto it = cutList.begin(); it != cutList.end() && !failed; ++it) {
      const int32_t p = it->first;
      const int camera = it->second.camera;
      auto next = std::next(it);
      // A camera may have been given a shorter clip after cutting: no stretch runs past the
      // last frame every camera has, and one that starts beyond it gives nothing.
      const int32_t e = next != cutList.end() ? std::min(next->first - 1, last) : last;
      if (e <= p || camera == 0)
        continue;
      failed = true;
      const VZHANDLE clip = camera >= 1 && camera <= 3 ? channels[camera].avRecord : 0;
      if (clip == 0) {
        KV_WARNING();
        break;
      }
      const VZHANDLE piece = makePiece(clip, p, e, rate);
      if (piece == 0) {
        KV_ERROR();
        break;
      }
      const int32_t added = nslSBAddInsertWithTrim(resultScene.get(), piece, resultScene.get());
      if (nslDeleteAVRecord(piece) == -1) {
        KV_ERROR();
        break;
      }
      if (added == -1) {
        KV_ERROR();
        break;
      }
      InsertTrimRecord trim{};
      if (nslSBInsertBeginTrim(resultScene.get(), &trim, 0) == -1) {
        KV_ERROR();
        break;
      }
      trim.gap += p - prevEnd;
      if (nslSBInsertEndTrim(resultScene.get(), &trim) == -1) {
        KV_ERROR();
        break;
      }
      prevEnd = e + 1;
      if (nslSBGetLastScene(lastScene.get()) == -1) {
        KV_ERROR();
        break;
      }
      if (nslSBSceneCmp(resultScene.get(), lastScene.get()) == 0 &&
          nslSBGetNextScene(resultScene.get(), resultScene.get()) == -1) {
        KV_ERROR();
        break;
      }
      failed = false;
    }
    if (failed) {
      // What was added stays; the scene the build started from is active again.
      if (mainSetActiveStoryboardScene(insertScene.get()) == -1)
        KV_ERROR();
      return;
    }
    if (mainSetActiveStoryboardScene(resultScene.get()) == -1)
      KV_ERROR();
  } catch (...) {
    KV_ERROR();
  }
}

VZHANDLE MultiCamEditor::makePiece(VZHANDLE clip, int32_t from, int32_t to, double rate) {
  // Room for the clip's 31 characters and " KV" before the name is cut to 31 again.
  XCHAR name[kPieceNameLength + 4] = {};
  const XCHAR *clipName = nslGetAVRecordName(clip);
  if (clipName != nullptr)
    xcsncpy(name, clipName, kPieceNameLength);
  name[kPieceNameLength] = 0;
  xcscat(name, u" KV");
  name[kPieceNameLength] = 0;

  VZHANDLE copy = nslCopyAVRecord(clip, 0);
  if (copy == 0) {
    KV_ERROR();
    return 0;
  }
  const int32_t length = nslGetTrimmedAVRecordLength(copy);
  int32_t in = 0, out = 0;
  if (nslBeginAVRecordTrim(copy, &in, &out) != 0) {
    KV_ERROR();
    if (nslDeleteAVRecord(copy) == -1)
      KV_ERROR();
    return 0;
  }
  const int32_t margin = handleFrames(rate);
  int32_t lastFrame = length + in - 1;
  int32_t start = std::max(from + in, 0);
  int32_t end = std::min(to + in, lastFrame);
  // Whether lastFrame is known to be the record's last frame, not only its trim's.
  bool recordEnd = false;

  if (start > margin) {
    const int32_t cut = std::min(start - margin, end);
    const VZHANDLE head = nslSplitAVRecord(copy, cut - 1);
    if (head != 0) {
      start -= cut;
      end -= cut;
      lastFrame = nslGetTrimmedAVRecordLength(copy) - 1;
      recordEnd = true;
      if (nslDeleteAVRecord(head) == -1)
        KV_ERROR();
    }
  }
  // The trim's last frame need not be the record's: material that runs on past it must not
  // make the tail handle longer than five seconds.
  if (!recordEnd && lastFrame >= 1 && lastFrame - end <= margin)
    lastFrame = std::max(lastFrame, recordLastFrame(clip));
  if (lastFrame - end > margin) {
    const int32_t n = std::max(end + margin, start);
    const VZHANDLE tail = nslSplitAVRecord(copy, n - 1);
    if (tail != 0) {
      if (nslDeleteAVRecord(copy) == -1)
        KV_ERROR();
      copy = tail;
    }
  }
  if (nslEndAVRecordTrim(copy, start, end) == -1) {
    KV_ERROR();
    if (nslDeleteAVRecord(copy) == -1)
      KV_ERROR();
    return 0;
  }
  mainMakeUniqueName(1, name, name, kPieceNameLength);
  if (nslSetAVRecordName(copy, name) == -1)
    KV_ERROR();
  return copy;
}

int32_t MultiCamEditor::recordLastFrame(VZHANDLE clip) {
  // The host tells only the trim's length; the part a split leaves behind is untrimmed, so a
  // scratch copy split after its first frame shows how far the material runs. The caller
  // knows the record holds two frames at least.
  const VZHANDLE scratch = nslCopyAVRecord(clip, 0);
  if (scratch == 0) {
    KV_ERROR();
    return -1;
  }
  int32_t last = -1;
  const VZHANDLE first = nslSplitAVRecord(scratch, 0);
  if (first != 0) {
    last = nslGetTrimmedAVRecordLength(scratch);
    if (nslDeleteAVRecord(first) == -1)
      KV_ERROR();
  } else {
    KV_ERROR();
  }
  if (nslDeleteAVRecord(scratch) == -1)
    KV_ERROR();
  return last;
}

bool MultiCamEditor::findInsertionScene(VZHANDLE scene) {
  try {
    SceneHandle next;
    SceneHandle last;
    if (nslSBGetLastScene(last.get()) != 0) {
      KV_ERROR();
      return true;
    }
    VZHANDLE current = scene;
    while (nslSBSceneCmp(current, last.get()) == 0 &&
           (nslSBGetSceneType(current) == 2 || nslSBSceneHasInsert(current) != 0)) {
      if (nslSBGetNextScene(current, next.get()) == -1) {
        KV_ERROR();
        return true;
      }
      current = next.get();
    }
    if (nslSBSceneCopy(current, scene) == -1) {
      // The user's work must survive: give up this build, not the host.
      KV_WARNING_INC();
      return false;
    }
  } catch (...) {
    KV_ERROR();
  }
  return true;
}
