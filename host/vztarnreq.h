/* Requester library: the operator's windows and modal text requesters. */
#ifndef HOST_VZTARNREQ_H
#define HOST_VZTARNREQ_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* The window description that creqCreateRequest reads and fills; 60 bytes on the host. */
typedef struct RequestDescriptor {
  VZHANDLE window; /* filled by the host */
  uint32_t reserved4;
  int16_t width; /* set by the program */
  int16_t height;
  VZHANDLE msgPort; /* queue that receives the window's GUI messages */
  uint32_t flags;   /* 0x10401E */
  const XCHAR *title;
  uint32_t reserved24[5];
  VZHANDLE rootPanel;    /* filled by the host */
  uint32_t okButton;     /* filled by the host: gadget id of the confirming button */
  uint32_t cancelButton; /* filled by the host: gadget id of the cancelling button */
  uint32_t reserved56;
} RequestDescriptor;
HOST_LAYOUT_32(RequestDescriptor, 60);
HOST_OFFSET_32(RequestDescriptor, window, 0);
HOST_OFFSET_32(RequestDescriptor, width, 8);
HOST_OFFSET_32(RequestDescriptor, height, 10);
HOST_OFFSET_32(RequestDescriptor, msgPort, 12);
HOST_OFFSET_32(RequestDescriptor, flags, 16);
HOST_OFFSET_32(RequestDescriptor, title, 20);
HOST_OFFSET_32(RequestDescriptor, rootPanel, 44);
HOST_OFFSET_32(RequestDescriptor, okButton, 48);
HOST_OFFSET_32(RequestDescriptor, cancelButton, 52);

#define CREQ_WINDOW_FLAGS 0x10401Eu

/* The modal text requester's record: eleven 32-bit words on the host; word 1 the text, word 5
 * the flags, word 7 the answer after the call (1 = confirmed). */
typedef struct TextRequestRecord {
  uint32_t word0;
  const XCHAR *text;
  uint32_t word2;
  uint32_t word3;
  uint32_t word4;
  uint32_t flags;
  uint32_t word6;
  uint32_t answer;
  uint32_t word8;
  uint32_t word9;
  uint32_t word10;
} TextRequestRecord;
HOST_LAYOUT_32(TextRequestRecord, 44);
HOST_OFFSET_32(TextRequestRecord, text, 4);
HOST_OFFSET_32(TextRequestRecord, flags, 20);
HOST_OFFSET_32(TextRequestRecord, answer, 28);

/* 0 = ok; fills window, rootPanel, okButton and cancelButton. */
int32_t creqCreateRequest(RequestDescriptor *descriptor);
/* Removes the window with all its panels and gadgets; -1 = failure. */
int32_t creqDeleteRequest(RequestDescriptor *descriptor);
/* Modal; 0 = shown (the editor), -1 = failure (the calibration). */
int32_t creqTextRequest(TextRequestRecord *record);

HOST_EXTERN_C_END

#endif
