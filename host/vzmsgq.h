/* Message queues: first in first out, safe from any thread; read with cgMsgQReceive2. */
#ifndef HOST_VZMSGQ_H
#define HOST_VZMSGQ_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* A queue of maxMessages messages of maxLength bytes; 0 = failure. */
VZHANDLE msgQCreate(int32_t maxMessages, int32_t maxLength, int32_t options);
/* timeout 0: never waits; -1 when the queue is full. */
/* thread: any */
int32_t msgQSend(VZHANDLE queue, const void *message, uint32_t length, int32_t timeout,
                 int32_t priority);
int32_t msgQDelete(VZHANDLE queue);

HOST_EXTERN_C_END

#endif
