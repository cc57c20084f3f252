// The host's GUI: requester windows with their panels and gadgets, what was drawn, the screen
// framebuffer of the display overlay, the pointer, the modal text requester and the names by
// which the scripted user finds gadgets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosttypes.h"

namespace sim {

enum class GadgetKind { TextButton, ImageButton, Time, Text, Click, Standard };
const char *gadgetKindName(GadgetKind kind);

struct Gadget {
  uint32_t id = 0; // unique, never 0
  GadgetKind kind = GadgetKind::TextButton;
  VZHANDLE window = 0;
  VZHANDLE panel = 0;
  int16_t x = 0, y = 0, w = 0, h = 0; // in the panel
  uint32_t flags = 0;                 // 0x20000 toggle, +1 starts selected, 0x10000 click
  std::u16string label;               // the text it shows (attr 51 changes it)
  int labelId = -1;                   // resource id of the label now shown, -1 = none
  int createdLabelId = -1;            // resource id of the label it was created with
  int imageId = -1;                   // GUI image of an image button
  bool selected = false;              // a button's pressed/selected state
  bool active = true;                 // a display shown (true) or greyed (false)
  bool beeped = false;                // marked with cgBeepElement
  int32_t key = 0;                    // attr 57
  int32_t role = 0;                   // attr 118: 1 confirm, 2 cancel
  uint32_t timeValue = 0;             // attr 44: a count of fields
  bool hasExt = false;                // created with a gadget extension record
  std::u16string helpText;            // the extension's help text at creation
  int helpId = -1;                    // its resource id
  uint16_t extWord = 0;               // the extension's word at byte 20 at creation
  int activations = 0;                // cgActivateElement calls
  int inactivations = 0;              // cgInactivateElement calls
  std::string name;                   // the script's name, "" = none
};

struct Panel {
  VZHANDLE handle = 0;
  VZHANDLE window = 0;
  int16_t x = 0, y = 0, w = 0, h = 0; // in the window
  uint32_t flags = 0;
  bool root = false;
  uint32_t parserId = 0; // root panel: the command set in force
};

struct Window {
  VZHANDLE handle = 0;
  VZHANDLE rootPanel = 0;
  VZHANDLE msgPort = 0;
  int16_t x = 0, y = 0; // on the screen
  int16_t w = 0, h = 0;
  uint32_t flags = 0;
  std::u16string title;
  int titleId = -1;
  uint32_t okButton = 0;
  uint32_t cancelButton = 0;
  int clickGadgets = 0; // click gadgets created so far (they are named view1.. in order)
};

// One drawing call as the operator made it; coordinates as passed.
struct DrawCall {
  std::string op; // cgDrawBoxNew, cgBoxText, cgFillBackground, cgRectFill, cgmxYUVAtoOvl
  VZHANDLE panel = 0;
  std::vector<int64_t> args;
  std::u16string text; // cgBoxText
  int textId = -1;     // cgBoxText: resource id of the text, -1 = not a resource text
};

// A modal text requester that was shown.
struct TextRequestShown {
  int textId = -1; // resource id of the text (or of the format it was made from)
  std::u16string text;
  uint32_t flags = 0;
  bool confirmed = false;
  bool answeredByScript = false; // false: no answer pending, declined
};

// A gadget message the user's action produced.
struct GadgetPost {
  bool ok = false; // false: no such gadget in the open window
  uint32_t id = 0;
  uint32_t state = 0; // arg2
};

class Gui {
public:
  Gui();
  // The gadget index points into this object.
  Gui(const Gui &) = delete;
  Gui &operator=(const Gui &) = delete;

  // ---- settings (tests) ----
  void setScreenSize(int16_t width, int16_t height); // also resets the framebuffer
  void setVisibleArea(int16_t x0, int16_t y0, int16_t x1, int16_t y1); // inclusive
  void setDefaultMonitor(int32_t monitor);
  void setFontHeight(int32_t height);
  void setAddHeight(int32_t height);
  void setTarnGuiStatus(uint32_t status);
  // Resource id -> script name of the text buttons, and GUI image id -> name of the image
  // buttons. The defaults cover the editor and the calibration.
  void setTextButtonName(int resourceId, const std::string &name);
  void setImageButtonName(int imageId, const std::string &name);

  int16_t screenWidth() const { return screenW_; }
  int16_t screenHeight() const { return screenH_; }
  void visibleArea(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1) const;
  int32_t defaultMonitor() const { return monitor_; }
  int32_t fontHeight() const { return fontHeight_; }
  int32_t addHeight() const { return addHeight_; }
  uint32_t tarnGuiStatus() const { return tarnGuiStatus_; }

  // ---- the host's operations (the C functions call these) ----
  // The requester: a window of the descriptor's size, centred in the visible area, with its
  // root panel and the two standard buttons.
  Window *createWindow(int16_t w, int16_t h, VZHANDLE msgPort, uint32_t flags, const XCHAR *title);
  bool deleteWindow(VZHANDLE window); // with its panels and gadgets
  VZHANDLE createPanel(VZHANDLE window, int16_t x, int16_t y, int16_t w, int16_t h,
                       uint32_t flags); // 0 = no such window
  // 0 = no such panel.
  uint32_t addGadget(GadgetKind kind, VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                     const XCHAR *text, int imageId, uint32_t flags, const void *gadExt);
  // The element of that id whose window or panel is owner; null = none.
  Gadget *element(VZHANDLE owner, uint32_t id);
  int32_t changeElement(VZHANDLE owner, uint32_t id, int32_t attribute, uintptr_t value,
                        int32_t flag);
  // Buttons are pressed (on) or released; displays shown (on) or greyed. -1 = no element.
  int32_t activate(VZHANDLE owner, uint32_t id, bool on);
  int32_t beep(VZHANDLE owner, uint32_t id, bool on);
  int32_t setRootPanelParser(VZHANDLE rootPanel, uint32_t id);
  // Screen rectangle of a panel: x, y, w, h; false = no such panel.
  bool panelRect(VZHANDLE panel, int16_t rect[4]) const;

  void *allocGadExt();
  bool freeGadExt(void *ext);

  // Drawing.
  void recordDraw(DrawCall call);
  uint32_t guiColour(int32_t number) const; // packed Y | U << 8 | V << 16 | A << 24
  void setColour(uint32_t colour) { colour_ = colour; }
  uint32_t colour() const { return colour_; }
  void fillRect(int x0, int y0, int x1, int y1); // screen, inclusive, clipped
  void blitYuva(const uint8_t *pixels, int bytesPerRow, int x, int y, int w, int h);

  // The pointer.
  void pointerBeep() { ++pointerBeeps_; }
  void busyPointer() {
    ++busyPointers_;
    busy_ = true;
  }
  void standardPointer() {
    ++standardPointers_;
    busy_ = false;
  }

  // The modal text requester; the answer comes from the script.
  TextRequestShown &showTextRequest(const XCHAR *text, uint32_t flags, bool confirmed,
                                    bool answeredByScript);

  // ---- the user (the script calls these) ----
  Window *openWindow(); // the window created last that still exists
  const Window *openWindow() const;
  // The gadget of that script name in the open window; null = none.
  Gadget *findByName(const std::string &name);
  // Uses a gadget by name: a toggle flips its state and posts it, a plain button posts 1.
  GadgetPost click(const std::string &name);
  // A shortcut command: posts kind 14 when the command set of the open window's root panel
  // contains the code; false = ignored.
  bool key(uint32_t code);
  // Kind 6 to the open window; false = no window open.
  bool requestClose();

  // ---- inspection (tests, reports) ----
  const std::map<VZHANDLE, Window> &windows() const { return windows_; }
  const std::map<VZHANDLE, Panel> &panels() const { return panels_; }
  const std::map<uint32_t, Gadget> &gadgets() const { return gadgets_; }
  const Gadget *gadget(uint32_t id) const;
  const Panel *panel(VZHANDLE handle) const;
  const Window *window(VZHANDLE handle) const;
  // Gadgets of a window in creation order.
  std::vector<const Gadget *> gadgetsOf(VZHANDLE window) const;
  const std::vector<DrawCall> &draws() const { return draws_; }
  const std::vector<TextRequestShown> &textRequests() const { return textRequests_; }
  int pointerBeeps() const { return pointerBeeps_; }
  int busyPointers() const { return busyPointers_; }
  int standardPointers() const { return standardPointers_; }
  bool busy() const { return busy_; }
  // Keys the user pressed that the command set in force did not contain.
  const std::vector<uint32_t> &ignoredKeys() const { return ignoredKeys_; }
  int windowsCreated() const { return windowsCreated_; }

  // The overlay framebuffer: screen width × height pixels, 4 bytes each (Y, U, V, A).
  const std::vector<uint8_t> &framebuffer() const {
    ensureFramebuffer();
    return framebuffer_;
  }
  std::vector<uint8_t> &framebuffer() {
    ensureFramebuffer();
    return framebuffer_;
  }
  uint32_t pixel(int x, int y) const; // packed as guiColour; 0 outside the screen

private:
  void post(const Window &window, uint16_t kind, uint32_t arg1, uint32_t arg2);
  void storeGadget(const Gadget &g);
  Gadget *findGadget(uint32_t id) const; // null = none

  static constexpr uint32_t kFirstGadget = 1001;
  static bool inGroup(const Gadget &g);
  void releaseGroupOf(const Gadget &pressed);

  int16_t screenW_ = 1280, screenH_ = 1024;
  int16_t visX0_ = 0, visY0_ = 0, visX1_ = 1279, visY1_ = 1023;
  bool visibleSet_ = false; // false: the visible area follows the screen size
  int32_t monitor_ = 0;
  int32_t fontHeight_ = 14;
  int32_t addHeight_ = 6;
  uint32_t tarnGuiStatus_ = 1;
  std::map<int, std::string> textNames_;
  std::map<int, std::string> imageNames_;

  std::map<VZHANDLE, Window> windows_;
  std::vector<VZHANDLE> windowOrder_;
  std::map<VZHANDLE, Panel> panels_;
  std::map<uint32_t, Gadget> gadgets_;
  std::vector<uint32_t> gadgetOrder_;
  std::map<const void *, std::unique_ptr<uint8_t[]>> gadExts_;
  VZHANDLE nextWindow_ = 0x71000001u;
  VZHANDLE nextPanel_ = 0x9A000001u;
  uint32_t nextGadget_ = kFirstGadget;
  std::vector<Gadget *> byId_; // by id - kFirstGadget; null once deleted
  int windowsCreated_ = 0;

  std::vector<DrawCall> draws_;
  std::vector<TextRequestShown> textRequests_;
  std::vector<uint32_t> ignoredKeys_;
  uint32_t colour_ = 0;
  mutable std::vector<uint8_t> framebuffer_; // empty until first used
  void ensureFramebuffer() const;
  int pointerBeeps_ = 0, busyPointers_ = 0, standardPointers_ = 0;
  bool busy_ = false;
};

// The command codes of the host's command parser that the scripted user's keys stand for,
// and whether a command set contains a code.
uint32_t keyCommandCode(const std::string &name); // 0 = no such key
bool commandSetContains(uint32_t commandSet, uint32_t code);
// Whether a text could have been formatted from a format (each conversion stands for one or
// more characters).
bool formatMatches(const std::u16string &format, const std::u16string &text);

// Message kinds the GUI posts.
constexpr uint16_t kMsgGadget = 4;
constexpr uint16_t kMsgClose = 6;
constexpr uint16_t kMsgCommand = 14;

} // namespace sim
