/* Scene-list library: AV records, trims, splits, storyboard scenes and inserts. */
#ifndef HOST_VZNEWSCENELIST_H
#define HOST_VZNEWSCENELIST_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* AV records. Frame numbers count the whole record from 0 unless said otherwise. */
VZHANDLE nslCopyAVRecord(VZHANDLE record, int32_t mode);
int32_t nslDeleteAVRecord(VZHANDLE record);
uint32_t nslAVRecordGetUniqueID(VZHANDLE record);
const XCHAR *nslGetAVRecordName(VZHANDLE record);
int32_t nslSetAVRecordName(VZHANDLE record, const XCHAR *name);
/* Frames inside the trim. */
int32_t nslGetTrimmedAVRecordLength(VZHANDLE record);
/* 0 = ok: in and out are the first and last frame of the trim. */
int32_t nslBeginAVRecordTrim(VZHANDLE record, int32_t *in, int32_t *out);
/* Sets the trim; -1 = failure. */
int32_t nslEndAVRecordTrim(VZHANDLE record, int32_t in, int32_t out);
/* A new record with frames 0 to k; the record keeps the rest, renumbered from 0; 0 = nothing
 * split. */
VZHANDLE nslSplitAVRecord(VZHANDLE record, int32_t k);
/* The clip engine's frame number of the record's first trimmed frame; -1 = failure. */
int32_t nslGetVideoFrameOffset(VZHANDLE record, int32_t mode);

/* Storyboard scene handles: cursors, allocated empty. */
VZHANDLE nslSBAllocScene(void);
void nslSBFreeScene(VZHANDLE scene);
/* Non-zero = failure (-1). */
int32_t nslSBGetLastScene(VZHANDLE scene);
int32_t nslSBGetNextScene(VZHANDLE scene, VZHANDLE next);
int32_t nslSBSceneCopy(VZHANDLE source, VZHANDLE destination);
/* Non-zero = the same scene. */
int32_t nslSBSceneCmp(VZHANDLE a, VZHANDLE b);
int32_t nslSBGetSceneType(VZHANDLE scene);
int32_t nslSBSceneHasInsert(VZHANDLE scene);
/* Adds a scene with the record after the scene after (0 = none) and points scene at it. */
int32_t nslSBAddScene(VZHANDLE after, VZHANDLE record, VZHANDLE scene);
/* Adds an insert with (a copy of) the record to the scene; the record stays the caller's. */
int32_t nslSBAddInsertWithTrim(VZHANDLE scene, VZHANDLE record, VZHANDLE result);

/* The trim record of an insert: {first frame shown, last frame shown, gap, 0}; the gap is the
 * distance in frames from the end of the previous insert of the scene (or from the scene's
 * start) to the start of this insert. */
typedef struct InsertTrimRecord {
  int32_t first;
  int32_t last;
  int32_t gap;
  int32_t reserved;
} InsertTrimRecord;
HOST_LAYOUT_32(InsertTrimRecord, 16);

int32_t nslSBInsertBeginTrim(VZHANDLE scene, InsertTrimRecord *trim, int32_t mode);
int32_t nslSBInsertEndTrim(VZHANDLE scene, InsertTrimRecord *trim);

HOST_EXTERN_C_END

#endif
