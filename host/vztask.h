/* Task library. */
#ifndef HOST_VZTASK_H
#define HOST_VZTASK_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* Sleeps the calling thread for that many system ticks. */
int32_t taskDelay(int32_t ticks);

HOST_EXTERN_C_END

#endif
