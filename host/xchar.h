/* 16-bit text helpers. */
#ifndef HOST_XCHAR_H
#define HOST_XCHAR_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* Copies at most n characters (strncpy semantics: no terminator when the source is longer). */
XCHAR *xcsncpy(XCHAR *destination, const XCHAR *source, int32_t n);
XCHAR *xcscat(XCHAR *destination, const XCHAR *source);
/* printf into at most n 16-bit characters, the terminator included; %s takes a 16-bit text. */
int32_t snxprintf(XCHAR *buffer, int32_t n, const XCHAR *format, ...);

HOST_EXTERN_C_END

#endif
