/* Types shared by every host library: 32-bit handles, 16-bit texts. */
#ifndef HOST_HOSTTYPES_H
#define HOST_HOSTTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t XCHAR; /* one character of a host text; texts end with a 0 character */
#define HOST_EXTERN_C_BEGIN extern "C" {
#define HOST_EXTERN_C_END }
#else
typedef uint16_t XCHAR;
#define HOST_EXTERN_C_BEGIN
#define HOST_EXTERN_C_END
#endif

/* A handle or id of the host: window, panel, queue, AV record, scene, engine. 0 = none. */
typedef uint32_t VZHANDLE;

/* The 32-bit host's records are checked byte for byte; the 64-bit build keeps their order. */
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
#define HOST_LAYOUT_32(type, size) static_assert(sizeof(type) == (size), #type " size")
#define HOST_OFFSET_32(type, member, off)                                                          \
  static_assert(offsetof(type, member) == (off), #type "." #member " offset")
#else
#define HOST_LAYOUT_32(type, size)
#define HOST_OFFSET_32(type, member, off)
#endif

#endif
