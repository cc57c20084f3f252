/* The host's log. */
#ifndef HOST_LOGGER_H
#define HOST_LOGGER_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

#define LOG_WARNING 3
#define LOG_ERROR 4
#define LOG_TRACE 6

/* source: 8-bit name of the reporting source file; text: 16-bit. The result is not used. */
/* thread: any */
int32_t loggerMessage(int32_t level, int32_t line, const char *source, uint32_t id,
                      const XCHAR *text);

HOST_EXTERN_C_END

#endif
