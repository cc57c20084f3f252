// vztarngui: panels, gadgets, text boxes, overlay drawing and the pointer.
#include "vztarngui.h"

#include <cstring>

#include "world/world.h"

namespace {

// Records whether a pointer was given, as 1 or 0, because an address could differ between two
// runs.
int64_t ptrArg(const void *p) {
  return p != nullptr ? 1 : 0;
}

} // namespace

extern "C" {

int32_t cgGetDefaultMonitor(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetDefaultMonitor">());
  return sim::world().gui.defaultMonitor();
}

// The monitor is only recorded; the height does not depend on it.
int32_t cgGetFontHeightMonitor(int32_t monitor) {
  sim::world().recorder.record(sim::hostOp<"cgGetFontHeightMonitor">(), {monitor});
  return sim::world().gui.fontHeight();
}

int32_t cgGetAddHeight(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetAddHeight">());
  return sim::world().gui.addHeight();
}

int32_t cgGetVisibleArea(int16_t *x0, int16_t *y0, int16_t *x1, int16_t *y1) {
  sim::world().recorder.record(sim::hostOp<"cgGetVisibleArea">());
  int16_t a, b, c, d;
  // The area is read into locals first, so that any of the four pointers may be null and the
  // others are still filled.
  sim::world().gui.visibleArea(a, b, c, d);
  if (x0)
    *x0 = a;
  if (y0)
    *y0 = b;
  if (x1)
    *x1 = c;
  if (y1)
    *y1 = d;
  return 0;
}

int32_t cgGetScreenWidth(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetScreenWidth">());
  return sim::world().gui.screenWidth();
}

int32_t cgGetScreenHeight(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetScreenHeight">());
  return sim::world().gui.screenHeight();
}

// Answers 0 when the recorder fails the call or the window does not exist; only the second is a
// violation. The two reserved values are recorded and go no further.
VZHANDLE cgCreatePanel(VZHANDLE window, int16_t x, int16_t y, int16_t wd, int16_t h, uint32_t flags,
                       uint32_t reserved1, uint32_t reserved2) {
  if (sim::world().recorder.fails(sim::hostOp<"cgCreatePanel">(),
                                  {window, x, y, wd, h, flags, reserved1, reserved2})) {
    return 0;
  }
  VZHANDLE panel = sim::world().gui.createPanel(window, x, y, wd, h, flags);
  if (panel == 0) {
    sim::world().recorder.violation("cgCreatePanel on a window that does not exist");
  }
  return panel;
}

// The common path of the five cgAdd calls below: it finds the ids of text and image, asks the
// recorder, and then adds the gadget. The name in op serves both the record and the violation
// text, so each caller passes its own name. An id of 0 means that no gadget was added.
static uint32_t addGadget(const char *op, sim::GadgetKind kind, VZHANDLE panel, int16_t x,
                          int16_t y, int16_t wd, int16_t h, const XCHAR *text, VZHANDLE image,
                          uint32_t flags, void *gadExt) {
  sim::World &world = sim::world();
  const int textId = world.strings.idOfText(text);
  // An image of 0 is not looked up and gets -1.
  const int imageId = image != 0 ? world.strings.imageId(image) : -1;
  // Text and image share one place in the record: an image button shows its image id there, any
  // other kind its text id. For gadExt only its presence is recorded.
  if (world.recorder.fails(op, {panel, x, y, wd, h,
                                kind == sim::GadgetKind::ImageButton ? imageId : textId, flags,
                                ptrArg(gadExt)})) {
    return 0;
  }
  uint32_t id = world.gui.addGadget(kind, panel, x, y, wd, h, text, imageId, flags, gadExt);
  if (id == 0) {
    world.recorder.violation(std::string(op) + " on a panel that does not exist");
  }
  return id;
}

uint32_t cgAddTextButton(VZHANDLE panel, int16_t x, int16_t y, int16_t wd, int16_t h,
                         const XCHAR *text, uint32_t flags, void *gadExt) {
  return addGadget("cgAddTextButton", sim::GadgetKind::TextButton, panel, x, y, wd, h, text, 0,
                   flags, gadExt);
}

// Passes no text; the image handle is turned into its id in addGadget.
uint32_t cgAddImageButton(VZHANDLE panel, int16_t x, int16_t y, int16_t wd, int16_t h,
                          VZHANDLE image, uint32_t flags, void *gadExt) {
  return addGadget("cgAddImageButton", sim::GadgetKind::ImageButton, panel, x, y, wd, h, nullptr,
                   image, flags, gadExt);
}

// Passes neither text nor image, so the place they share in the record holds the id that idOfText
// gives for null.
uint32_t cgAddTimeGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t wd, int16_t h,
                         uint32_t flags, void *gadExt) {
  return addGadget("cgAddTimeGadget", sim::GadgetKind::Time, panel, x, y, wd, h, nullptr, 0, flags,
                   gadExt);
}

uint32_t cgAddTextGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t wd, int16_t h,
                         const XCHAR *text, uint32_t flags, void *gadExt) {
  return addGadget("cgAddTextGadget", sim::GadgetKind::Text, panel, x, y, wd, h, text, 0, flags,
                   gadExt);
}

uint32_t cgAddClickGadget(VZHANDLE panel, int16_t x, int16_t y, int16_t wd, int16_t h,
                          uint32_t flags, void *gadExt) {
  return addGadget("cgAddClickGadget", sim::GadgetKind::Click, panel, x, y, wd, h, nullptr, 0,
                   flags, gadExt);
}

// The record belongs to the caller until cgFreeGadExt, which releases it under the same address.
void *cgAllocGadExt(void) {
  if (sim::world().recorder.fails(sim::hostOp<"cgAllocGadExt">())) {
    return nullptr;
  }
  void *ext = sim::world().gui.allocGadExt();
  sim::world().recorder.acquire("gadext", reinterpret_cast<uintptr_t>(ext));
  return ext;
}

void cgFreeGadExt(void *gadExt) {
  sim::world().recorder.record(sim::hostOp<"cgFreeGadExt">(), {ptrArg(gadExt)});
  if (gadExt == nullptr) {
    return;
  }
  // The GUI must accept the pointer before it is released: one that it did not give is a
  // violation, and the recorder's list stays unchanged.
  if (!sim::world().gui.freeGadExt(gadExt)) {
    sim::world().recorder.violation("cgFreeGadExt of a record the host did not give");
    return;
  }
  sim::world().recorder.release("gadext", reinterpret_cast<uintptr_t>(gadExt));
}

// The attribute decides what value means: for CG_ATTR_TEXT it is a pointer to a text, otherwise it
// is recorded as a plain number.
int32_t cgChangeElement(VZHANDLE owner, uint32_t id, int32_t attribute, uintptr_t value,
                        int32_t flag) {
  sim::World &world = sim::world();
  // A text is recorded by its resource id.
  const int64_t shown = attribute == CG_ATTR_TEXT
                            ? world.strings.idOfText(reinterpret_cast<const XCHAR *>(value))
                            : static_cast<int64_t>(value);
  if (world.recorder.fails(sim::hostOp<"cgChangeElement">(), {owner, id, attribute, shown, flag})) {
    return -1;
  }
  // The GUI gets the value as it came in; the id in shown is for the record only.
  return world.gui.changeElement(owner, id, attribute, value, flag);
}

// Shares gui.activate() with cgInactivateElement, which passes false in place of true.
int32_t cgActivateElement(VZHANDLE owner, uint32_t id) {
  sim::world().recorder.record(sim::hostOp<"cgActivateElement">(), {owner, id});
  return sim::world().gui.activate(owner, id, true);
}

int32_t cgInactivateElement(VZHANDLE owner, uint32_t id) {
  sim::world().recorder.record(sim::hostOp<"cgInactivateElement">(), {owner, id});
  return sim::world().gui.activate(owner, id, false);
}

// Shares gui.beep() with cgUnBeepElement in the same way, true for on and false for off.
int32_t cgBeepElement(VZHANDLE panel, uint32_t id) {
  sim::world().recorder.record(sim::hostOp<"cgBeepElement">(), {panel, id});
  return sim::world().gui.beep(panel, id, true);
}

int32_t cgUnBeepElement(VZHANDLE panel, uint32_t id) {
  sim::world().recorder.record(sim::hostOp<"cgUnBeepElement">(), {panel, id});
  return sim::world().gui.beep(panel, id, false);
}

// Adds a draw call to the GUI's list and, unlike cgRectFill, fills no pixels here. The call is
// listed even when the panel does not exist; the missing panel then shows in the -1.
int32_t cgDrawBoxNew(VZHANDLE panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int32_t colour,
                     int32_t a, int32_t b, int32_t c) {
  sim::world().recorder.record(sim::hostOp<"cgDrawBoxNew">(),
                               {panel, x0, y0, x1, y1, colour, a, b, c});
  sim::world().gui.recordDraw({"cgDrawBoxNew", panel, {x0, y0, x1, y1, colour, a, b, c}, {}, -1});
  return sim::world().gui.panel(panel) != nullptr ? 0 : -1;
}

// rect must have room for four int16_t values.
int32_t cgGetPanelRect(VZHANDLE panel, int16_t *rect) {
  if (sim::world().recorder.fails(sim::hostOp<"cgGetPanelRect">(), {panel})) {
    return -1;
  }
  int16_t r[4];
  // The corners go into a local array first, so the caller's rect stays as it was when the panel
  // is missing.
  if (rect == nullptr || !sim::world().gui.panelRect(panel, r)) {
    return -1;
  }
  std::memcpy(rect, r, sizeof r);
  return 0;
}

int32_t cgBoxText(VZHANDLE panel, const XCHAR *text, int16_t x, int16_t y, int16_t wd, int16_t h,
                  uint32_t flags) {
  sim::World &world = sim::world();
  // The id is found before recording, so the record names the text by its id. The draw call
  // carries both this id and the characters.
  const int textId = world.strings.idOfText(text);
  world.recorder.record(sim::hostOp<"cgBoxText">(), {panel, textId, x, y, wd, h, flags});
  sim::DrawCall call{"cgBoxText", panel, {x, y, wd, h, flags}, {}, textId};
  if (text != nullptr) {
    // The characters are copied, so the draw call does not depend on the caller's buffer after the
    // return. A null text leaves the string empty.
    call.text.assign(text, sim::xcharLength(text));
  }
  // The call is moved into the list and must not be read after this line.
  world.gui.recordDraw(std::move(call));
  return world.gui.panel(panel) != nullptr ? 0 : -1;
}

// Behaves like cgDrawBoxNew: the draw call is listed in any case, and -1 tells that the panel does
// not exist.
int32_t cgFillBackground(VZHANDLE panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                         int32_t colour, int32_t reserved) {
  sim::world().recorder.record(sim::hostOp<"cgFillBackground">(),
                               {panel, x0, y0, x1, y1, colour, reserved});
  sim::world().gui.recordDraw(
      {"cgFillBackground", panel, {x0, y0, x1, y1, colour, reserved}, {}, -1});
  return sim::world().gui.panel(panel) != nullptr ? 0 : -1;
}

uint32_t cgGetNewGuiColorYUV(int32_t number) {
  sim::world().recorder.record(sim::hostOp<"cgGetNewGuiColorYUV">(), {number});
  return sim::world().gui.guiColour(number);
}

// The colour is kept in the GUI and stays in force for later cgRectFill calls, which take no
// colour of their own.
void cgSetColorYUV(uint32_t colour) {
  sim::world().recorder.record(sim::hostOp<"cgSetColorYUV">(), {colour});
  sim::world().gui.setColour(colour);
}

int32_t cgRectFill(VZHANDLE target, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  sim::World &world = sim::world();
  world.recorder.record(sim::hostOp<"cgRectFill">(), {target, x0, y0, x1, y1});
  // The current colour is written into the draw call, so a later cgSetColorYUV does not change
  // what is listed for this rectangle.
  world.gui.recordDraw({"cgRectFill", target, {x0, y0, x1, y1, world.gui.colour()}, {}, -1});
  // Here the pixels are filled as well. The target is recorded but not passed to the fill, which
  // works on the coordinates alone.
  world.gui.fillRect(x0, y0, x1, y1);
  return 0;
}

// Copies a block of pixels to the overlay, with four bytes for each pixel and bytesPerRow from one
// row to the next.
int32_t cgmxYUVAtoOvl(const void *pixels, int32_t reserved, int32_t bytesPerRow, int16_t x,
                      int16_t y, int16_t wd, int16_t h) {
  sim::World &world = sim::world();
  if (world.recorder.fails(sim::hostOp<"cgmxYUVAtoOvl">(),
                           {ptrArg(pixels), reserved, bytesPerRow, x, y, wd, h})) {
    return -1;
  }
  // A width of 100 needs at least 400 bytes per row; more is allowed, for rows with padding.
  // Negative sizes are refused, while a width or height of 0 passes. This has to be tested before
  // blitYuva reads from the pixels.
  if (pixels == nullptr || wd < 0 || h < 0 || bytesPerRow < wd * 4) {
    world.recorder.violation("cgmxYUVAtoOvl with pixels that cannot hold the rectangle");
    return -1;
  }
  // The draw call is listed with panel 0, because this call names no panel.
  world.gui.recordDraw({"cgmxYUVAtoOvl", 0, {bytesPerRow, x, y, wd, h}, {}, -1});
  world.gui.blitYuva(static_cast<const uint8_t *>(pixels), bytesPerRow, x, y, wd, h);
  return 0;
}

VZHANDLE cgGetGuiResource(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetGuiResource">());
  return sim::world().strings.guiImageSet();
}

int32_t cgSetRootPanelParserID(VZHANDLE rootPanel, uint32_t id) {
  // When the recorder fails the call, the root panel keeps the parser id it had.
  if (sim::world().recorder.fails(sim::hostOp<"cgSetRootPanelParserID">(), {rootPanel, id})) {
    return -1;
  }
  return sim::world().gui.setRootPanelParser(rootPanel, id);
}

// This and the two pointer calls below return nothing, so they are recorded without asking for a
// failure.
void cgPointerBeep(void) {
  sim::world().recorder.record(sim::hostOp<"cgPointerBeep">());
  sim::world().gui.pointerBeep();
}

void cgBusyPointer(void) {
  sim::world().recorder.record(sim::hostOp<"cgBusyPointer">());
  sim::world().gui.busyPointer();
}

void cgStandardPointer(void) {
  sim::world().recorder.record(sim::hostOp<"cgStandardPointer">());
  sim::world().gui.standardPointer();
}

uint32_t cgGetTarnGuiStatus(void) {
  sim::world().recorder.record(sim::hostOp<"cgGetTarnGuiStatus">());
  return sim::world().gui.tarnGuiStatus();
}

} // extern "C"
