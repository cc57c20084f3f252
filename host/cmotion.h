/* Clip engine: fields, visible area, multicam layout during playback. */
#ifndef HOST_CMOTION_H
#define HOST_CMOTION_H

#include "oplibcommon.h"

HOST_EXTERN_C_BEGIN

/* The layout of the four playing clips in the quad view. */
typedef struct MultiCamLayout {
  int32_t flags; /* 1, 2, 4, 8: channel holds a clip; 0x10: default monitor 1; 0x20 always */
  int16_t viewWidth;
  int16_t viewHeight;
  struct {
    int16_t left;
    int16_t top;
  } views[4];
} MultiCamLayout;
HOST_LAYOUT_32(MultiCamLayout, 24);
HOST_OFFSET_32(MultiCamLayout, viewWidth, 4);
HOST_OFFSET_32(MultiCamLayout, viewHeight, 6);
HOST_OFFSET_32(MultiCamLayout, views, 8);

/* An engine handle, 0 = failure; there is no close. */
VZHANDLE cmOpen(int32_t a, int32_t b);
/* Fills the image with that field of the engine's material; 0 = ok. */
int32_t cmGetField(VZHANDLE engine, HostImage *image, int32_t mode, int32_t field);
/* The visible area of a frame, inclusive corners in frame lines; 0 = ok. */
int32_t cmGetVisibleArea(VZHANDLE engine, int16_t *x0, int16_t *y0, int16_t *x1, int16_t *y1,
                         int32_t mode);
int32_t cmSetMultiCam(VZHANDLE engine, const MultiCamLayout *layout);
/* Non-zero = that camera's clip has a picture at the current playback position. */
int32_t cmIsScene(VZHANDLE engine, int32_t camera);

HOST_EXTERN_C_END

#endif
