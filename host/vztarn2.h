/* Core library: host version and information, project, scene requester, unique names,
 * storyboard selection, playback engine. */
#ifndef HOST_VZTARN2_H
#define HOST_VZTARN2_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

int32_t mainVersion(int32_t which);
/* The host information record or null; picture width and height (int16) at bytes 84 and 86. */
const void *mainGetInfo(void);
#define MAIN_INFO_PICTURE_WIDTH_OFFSET 84
#define MAIN_INFO_PICTURE_HEIGHT_OFFSET 86
#define MAIN_INFO_SIZE 128
int32_t mainGetActiveProjectNumber(void);

/* Scene requester: the unique id of the chosen scene, 0 = cancelled. */
uint32_t mainSelectSceneRequesterExt(uint32_t preselectedSceneId, int32_t mode);
VZHANDLE mainGetAVRecordFromId(uint32_t id, int32_t project, int32_t mode);
/* Makes a 16-bit name (at most maxLength characters) unique among the host's clip names. */
int32_t mainMakeUniqueName(int32_t mode, const XCHAR *name, XCHAR *result, int32_t maxLength);

int32_t mainGetActSceneSample(int32_t mode);
int32_t mainSetActSceneSample(int32_t value, int32_t mode);
/* 0: the scene handle now denotes the active storyboard scene. */
int32_t mainGetActiveStoryboardScene(VZHANDLE scene);
/* -1 = failure. */
int32_t mainSetActiveStoryboardScene(VZHANDLE scene);

/* Playback engine. The callbacks may be called on the engine's own thread. */
/* thread: engine */
typedef void (*PlayPositionCallback)(int32_t frame);
/* thread: engine */
typedef void (*PlayStatusCallback)(uint32_t kind, uint32_t value);

/* Status kinds of the status callback. */
#define PLAY_STATUS_END_FIRST 1
#define PLAY_STATUS_END_LAST 6
#define PLAY_STATUS_CAMERA_END 7 /* camera in the two top bits, field in the low 30 bits */
#define PLAY_STATUS_PROBLEM 8    /* value = the engine's status */

/* {20, position callback, status callback, 0, 0}; stays valid while playback runs. */
typedef struct PlayInitRecord {
  uint32_t size;
  PlayPositionCallback position;
  PlayStatusCallback status;
  uint32_t reserved1;
  uint32_t reserved2;
} PlayInitRecord;
HOST_LAYOUT_32(PlayInitRecord, 20);
HOST_OFFSET_32(PlayInitRecord, position, 4);
HOST_OFFSET_32(PlayInitRecord, status, 8);

int32_t mainPlayInit(PlayInitRecord *record, int32_t mode);
/* rect: four int16 (0, 0, screen width, screen height); then null, whose result counts. */
int32_t mainPlaySetGuiRect(const int16_t *rect, int32_t mode);
/* Four triples (AV record or 0, first frame, last frame), then 0; -1 = failure. */
int32_t mainPlayStartMultiple(VZHANDLE clip0, int32_t start0, int32_t end0, VZHANDLE clip1,
                              int32_t start1, int32_t end1, VZHANDLE clip2, int32_t start2,
                              int32_t end2, VZHANDLE clip3, int32_t start3, int32_t end3,
                              int32_t terminator);
/* The frame at which playback paused; negative = none. */
int32_t mainPlayPause(int32_t mode);
int32_t mainPlayStop(int32_t mode);
int32_t mainPlayExit(int32_t mode);

HOST_EXTERN_C_END

#endif
