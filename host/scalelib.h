/* Image scaling. */
#ifndef HOST_SCALELIB_H
#define HOST_SCALELIB_H

#include "oplibcommon.h"

HOST_EXTERN_C_BEGIN

/* Scales the part (x, y, w, h) of the source to fill the destination. */
int32_t fastPartScale(const HostImage *source, HostImage *destination, double x, double y, double w,
                      double h);

HOST_EXTERN_C_END

#endif
