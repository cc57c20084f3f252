/* Types shared by every host library: 32-bit handles, 16-bit texts.
 *
 * Where the host calls the operator, and what the operator may call from there: the functions
 * and callbacks that cross between the host's threads carry one line naming the context.
 *   thread: host     the host's thread: its calls of GetOperatorInfo and of the entry, inside
 *                    which the operator's own code (its event loops) runs, and nowhere else
 *   thread: engine   the playback engine's thread
 *   thread: receive  the FireWire receive context, once per frame
 *   thread: timer    a watchdog's timer context
 *   thread: any      any of them
 * A callback runs beside the operator's own code: it touches only what its declaration names
 * and hands everything else to the operator's queue. Host functions without a line are called
 * on the host's thread only. */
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
