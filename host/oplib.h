/* Operator support: the operator's answer to the host's length command. */
#ifndef HOST_OPLIB_H
#define HOST_OPLIB_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

int32_t opSetLength(int32_t length, int32_t mode);

HOST_EXTERN_C_END

#endif
