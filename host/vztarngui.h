/* GUI library: panels, gadgets, text boxes, overlay drawing, pointer, message receive. */
#ifndef HOST_VZTARNGUI_H
#define HOST_VZTARNGUI_H

#include "hosttypes.h"

HOST_EXTERN_C_BEGIN

/* Flags of the gadget constructors. */
#define CG_FLAG_SELECTED 0x1u
#define CG_FLAG_CLICK 0x10000u
#define CG_FLAG_TOGGLE 0x20000u

/* Element attributes of cgChangeElement. */
#define CG_ATTR_TIME_VALUE 44   /* a time gadget's value, a count of fields (flag 1) */
#define CG_ATTR_TEXT 51         /* a button's text (flag 1) */
#define CG_ATTR_KEY 57          /* shortcut key code (flag 0) */
#define CG_ATTR_BUTTON_ROLE 118 /* role of a requester's standard button: 1 confirm, 2 cancel */

/* Text layout flags of cgBoxText. */
#define CG_TEXT_STATUS 521
#define CG_TEXT_CAMERA 529

/* The gadget extension record, 32 bytes, reached through cgAllocGadExt. */
#define CG_GADEXT_SIZE 32
#define CG_GADEXT_HELP_OFFSET 8  /* pointer to a help text */
#define CG_GADEXT_WORD_OFFSET 20 /* 16-bit word */

int32_t cgGetDefaultMonitor(void);
int32_t cgGetFontHeightMonitor(int32_t monitor);
int32_t cgGetAddHeight(void);
/* Visible screen rectangle, inclusive corners. */
int32_t cgGetVisibleArea(int16_t *x0, int16_t *y0, int16_t *x1, int16_t *y1);
int32_t cgGetScreenWidth(void);
int32_t cgGetScreenHeight(void);

/* A panel of a window; 0 = not created. */
VZHANDLE cgCreatePanel(VZHANDLE window, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t flags,
                       uint32_t reserved1, uint32_t reserved2);

/* Gadget constructors: the gadget's id (0 = not created). */
uint32_t cgAddTextButton(VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                         const XCHAR *text, uint32_t flags, void *gadExt);
uint32_t cgAddImageButton(VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                          VZHANDLE image, uint32_t flags, void *gadExt);
uint32_t cgAddTimeGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t flags,
                         void *gadExt);
uint32_t cgAddTextGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                         const XCHAR *text, uint32_t flags, void *gadExt);
uint32_t cgAddClickGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                          uint32_t flags, void *gadExt);

/* The 32-byte gadget extension record; null = failure. */
void *cgAllocGadExt(void);
void cgFreeGadExt(void *gadExt);

/* owner: the window or the panel that holds the element. value: a number, or a text pointer
 * for CG_ATTR_TEXT. */
int32_t cgChangeElement(VZHANDLE owner, uint32_t id, int32_t attribute, uintptr_t value,
                        int32_t flag);
int32_t cgActivateElement(VZHANDLE owner, uint32_t id);
int32_t cgInactivateElement(VZHANDLE owner, uint32_t id);
int32_t cgBeepElement(VZHANDLE panel, uint32_t id);
int32_t cgUnBeepElement(VZHANDLE panel, uint32_t id);

/* Drawing into a panel, panel coordinates, inclusive corners. */
int32_t cgDrawBoxNew(VZHANDLE panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int32_t colour,
                     int32_t a, int32_t b, int32_t c);
/* rect: x, y (screen position), width, height; 0 = ok. */
int32_t cgGetPanelRect(VZHANDLE panel, int16_t *rect);
int32_t cgBoxText(VZHANDLE panel, const XCHAR *text, int16_t x, int16_t y, int16_t w, int16_t h,
                  uint32_t flags);
int32_t cgFillBackground(VZHANDLE panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                         int32_t colour, int32_t reserved);

/* Screen drawing in a GUI colour: screen coordinates, inclusive corners. */
uint32_t cgGetNewGuiColorYUV(int32_t number);
void cgSetColorYUV(uint32_t colour);
int32_t cgRectFill(VZHANDLE target, int16_t x0, int16_t y0, int16_t x1, int16_t y1);
/* YUVA pixels (4 bytes each) into the display overlay at (x, y); -1 = failure. */
int32_t cgmxYUVAtoOvl(const void *pixels, int32_t reserved, int32_t bytesPerRow, int16_t x,
                      int16_t y, int16_t w, int16_t h);

/* The host's GUI image set, for resGetImage. */
VZHANDLE cgGetGuiResource(void);

/* Command sets of the host's command parser. */
#define CG_PARSER_EDITOR_IDLE 0x3EF0064u
#define CG_PARSER_EDITOR_PLAYING 0x3EF0065u
#define CG_PARSER_CALIBRATION 0x3EF0066u
int32_t cgSetRootPanelParserID(VZHANDLE rootPanel, uint32_t id);

/* Receives one message of the queue; timeout -1 waits without limit. The number of bytes. */
int32_t cgMsgQReceive2(void *message, int32_t timeout, VZHANDLE queue);

void cgPointerBeep(void);
void cgBusyPointer(void);
void cgStandardPointer(void);
/* Bit value 1: show the busy pointer while playback stops. */
uint32_t cgGetTarnGuiStatus(void);

HOST_EXTERN_C_END

#endif
