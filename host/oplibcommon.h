/* Operator support: host images. */
#ifndef HOST_OPLIBCOMMON_H
#define HOST_OPLIBCOMMON_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* A host image: YUVA pixels, 4 bytes each. */
typedef struct HostImage {
  uint8_t *data;
  int16_t width;
  int16_t height;
  int16_t bytesPerPixel;
  int16_t bytesPerRow;
  uint32_t reserved;
} HostImage;

/* -1 for width and height: the host's full frame size. 0 = failure. */
HostImage *opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t mode);
void opFreeImage(HostImage *image);

HOST_EXTERN_C_END

#endif
