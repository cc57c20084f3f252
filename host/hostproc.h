/* Services of the Linux host process: FireWire DV receive, watchdog timers, system tick,
 * processor time-stamp counter, date and time texts. */
#ifndef HOST_HOSTPROC_H
#define HOST_HOSTPROC_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* thread: any */
uint32_t tickGet(void);
int32_t sysClkRateGet(void);

/* thread: timer */
typedef void (*WatchdogRoutine)(int32_t argument);
/* 0 = failure. */
VZHANDLE wdCreate(void);
/* Calls routine(argument) once, that many ticks later, in the timer's own context; -1 = failure. */
int32_t wdStart(VZHANDLE watchdog, int32_t ticks, WatchdogRoutine routine, int32_t argument);
int32_t wdDelete(VZHANDLE watchdog);

/* thread: any */
void cpuReadTSC(uint64_t *counter);

/* Date and time text of a calendar-seconds value into a buffer of 32 characters. */
#define KXTL_TEXT_SIZE 32
void kxtlMakeDateString(uint32_t seconds, XCHAR *buffer, int32_t mode);
void kxtlMakeTimeString(uint32_t seconds, XCHAR *buffer, int32_t mode);

/* FireWire DV receive. The callback runs once per frame in the receive context. */
/* thread: receive */
typedef void (*FwReceiveCallback)(const uint8_t *frame, uint32_t unused, int32_t status);
int32_t fwGetActiveIsocBufferSize(void);
int32_t fwGetRxBufferMultSize(void);
int32_t fwActivateIsoc(void *buffer);
/* 0 = ok. ntsc: 1 for 29.97 frames per second, 0 for 25. */
int32_t fwStartReceive(void *buffer, int32_t count, int32_t ntsc, FwReceiveCallback callback);
/* Inside the callback: the counter at reception and a latency in microseconds; -1 = failure. */
/* thread: receive */
int32_t fwGetIsocReceiveTimingData(uint64_t *counter, uint32_t *latency);
/* Recording time: hours, minutes, seconds in bytes 0 to 2 (BCD); -1 = no such pack. */
/* thread: any */
int32_t fwGetInfoPackRecTime(const uint8_t *frame, uint8_t *time);
/* Recording date: day in byte 2, month in byte 4, year in byte 5 (BCD); -1 = no such pack. */
/* thread: any */
int32_t fwGetInfoPackRecDate(const uint8_t *frame, uint8_t *date);
int32_t fwStopReceive(void);
int32_t fwDeactivateIsoc(void);

HOST_EXTERN_C_END

#endif
