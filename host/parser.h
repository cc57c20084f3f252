/* The host's command parser. */
#ifndef HOST_PARSER_H
#define HOST_PARSER_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

int32_t parserGetCurrentScreen(int16_t *screen, int16_t *other);

HOST_EXTERN_C_END

#endif
