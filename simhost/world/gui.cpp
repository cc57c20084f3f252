/*
 * Keeps the tree of windows, panels and gadgets, and turns a scripted user's actions into messages
 * on a window's port. createWindow makes a root panel and two buttons, and createPanel and
 * addGadget extend the tree by handle. Later changes look a gadget up by id and owner, while
 * click, key and requestClose work on the window opened last and end in post. Gadgets live in a
 * map, with an order list and a pointer index beside it. storeGadget and deleteWindow must keep
 * all three in step.
 */
#include "gui.h"

#include <algorithm>
#include <cstring>

#include "world.h"

namespace sim {

namespace {

// The command parser's shortcut commands the user can press.
struct KeyCommand {
  const char *name;
  uint32_t code;
};
constexpr KeyCommand kKeys[] = {
    {"play", 0x10001},    {"pause", 0x10002},   {"stop", 0x10003},    {"camera1", 0x10004},
    {"camera2", 0x10005}, {"camera3", 0x10006}, {"camera4", 0x10007},
};

// Decides what activate changes: the selected state for these kinds, the active state for the
// others.
bool isButton(GadgetKind kind) {
  return kind == GadgetKind::TextButton || kind == GadgetKind::ImageButton ||
         kind == GadgetKind::Standard;
}

} // namespace

const char *gadgetKindName(GadgetKind kind) {
  switch (kind) {
  case GadgetKind::TextButton:
    return "text button";
  case GadgetKind::ImageButton:
    return "image button";
  case GadgetKind::Time:
    return "time";
  case GadgetKind::Text:
    return "text";
  case GadgetKind::Click:
    return "click";
  case GadgetKind::Standard:
    return "standard button";
  }
  return "?";
}

// The result 0 lies outside the shortcut range, so key() would file it under the ignored keys.
uint32_t keyCommandCode(const std::string &name) {
  for (const auto &k : kKeys) {
    if (name == k.name) {
      return k.code;
    }
  }
  return 0;
}

bool commandSetContains(uint32_t commandSet, uint32_t code) {
  // The editor's two sets hold all seven shortcut commands; the calibration's none of them.
  if (commandSet == 0x3EF0064u || commandSet == 0x3EF0065u) {
    // The seven codes are consecutive, so a range test is enough. A shortcut added to kKeys beyond
    // 0x10007 needs this bound raised as well.
    return code >= 0x10001 && code <= 0x10007;
  }
  return false;
}

// Resource ids 202 and 310 share the name "clear". If one window held both, findByName would
// return the gadget created first.
Gui::Gui() {
  textNames_ = {{201, "choose"},  {202, "clear"},   {203, "camera1"},
                {204, "camera2"}, {205, "camera3"}, {206, "camera4"},
                {309, "measure"}, {310, "clear"},   {311, "clearall"}};
  imageNames_ = {{534, "play"}, {549, "pause"}, {550, "stop"}};
  setScreenSize(1280, 1024);
}

// A size below 1 becomes 1, so the framebuffer is never made with zero bytes; ensureFramebuffer
// takes an empty vector to mean it has not been made yet.
void Gui::setScreenSize(int16_t width, int16_t height) {
  screenW_ = std::max<int16_t>(width, 1);
  screenH_ = std::max<int16_t>(height, 1);
  // The bounds are inclusive, so a width of 1280 gives a right edge of 1279. An area set through
  // setVisibleArea survives later size changes.
  if (!visibleSet_) {
    visX0_ = 0;
    visY0_ = 0;
    visX1_ = static_cast<int16_t>(screenW_ - 1);
    visY1_ = static_cast<int16_t>(screenH_ - 1);
  }
  // The framebuffer is made when it is first used: most worlds (tests, the validator, the
  // fuzz targets) never draw into the overlay.
  std::vector<uint8_t>().swap(framebuffer_);
}

void Gui::setVisibleArea(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  visibleSet_ = true;
  visX0_ = x0;
  visY0_ = y0;
  visX1_ = x1;
  visY1_ = y1;
}

void Gui::visibleArea(int16_t &x0, int16_t &y0, int16_t &x1, int16_t &y1) const {
  x0 = visX0_;
  y0 = visY0_;
  x1 = visX1_;
  y1 = visY1_;
}

void Gui::setDefaultMonitor(int32_t monitor) {
  monitor_ = monitor;
}
void Gui::setFontHeight(int32_t height) {
  fontHeight_ = height;
}
void Gui::setAddHeight(int32_t height) {
  addHeight_ = height;
}
void Gui::setTarnGuiStatus(uint32_t status) {
  tarnGuiStatus_ = status;
}
// addGadget copies the name into the gadget, so a change here reaches only buttons created
// afterwards.
void Gui::setTextButtonName(int resourceId, const std::string &name) {
  textNames_[resourceId] = name;
}
void Gui::setImageButtonName(int imageId, const std::string &name) {
  imageNames_[imageId] = name;
}

// Builds the window, its root panel and its two buttons. The returned pointer refers to the map's
// own element and stays valid until deleteWindow removes that window.
Window *Gui::createWindow(int16_t w, int16_t h, VZHANDLE msgPort, uint32_t flags,
                          const XCHAR *title) {
  Window win;
  win.handle = nextWindow_++;
  win.w = w;
  win.h = h;
  const int visW = visX1_ - visX0_ + 1;
  const int visH = visY1_ - visY0_ + 1;
  // In the default area of 1280 columns a window 400 wide starts at (1280 - 400) / 2 = 440. One
  // larger than the area starts at its left or top edge instead of before it.
  win.x = static_cast<int16_t>(visX0_ + std::max(0, (visW - w) / 2));
  win.y = static_cast<int16_t>(visY0_ + std::max(0, (visH - h) / 2));
  win.msgPort = msgPort;
  win.flags = flags;
  if (title != nullptr) {
    win.title.assign(title, xcharLength(title));
  }
  win.titleId = world().strings.idOfText(title);

  Panel root;
  root.handle = nextPanel_++;
  root.window = win.handle;
  root.w = w;
  root.h = h;
  root.root = true;
  panels_[root.handle] = root;
  win.rootPanel = root.handle;
  windows_[win.handle] = win;
  windowOrder_.push_back(win.handle);
  ++windowsCreated_;

  // The two standard buttons sit in the root panel's lower right corner.
  const int16_t bh = static_cast<int16_t>(fontHeight_ + addHeight_ + 4);
  const int16_t by = static_cast<int16_t>(std::max(0, h - bh - 4));
  Gadget ok;
  ok.kind = GadgetKind::Standard;
  ok.label = u"OK";
  ok.name = "ok";
  // For a width of 400, OK covers 232 to 311 and Cancel starts at 316, leaving 4 pixels between
  // them and 4 at the right. In narrow windows both positions stop at 0 and the buttons can
  // overlap.
  ok.x = static_cast<int16_t>(std::max(0, w - 168));
  ok.y = by;
  ok.w = 80;
  ok.h = bh;
  Gadget cancel = ok;
  cancel.label = u"Cancel";
  cancel.name = "cancel";
  cancel.x = static_cast<int16_t>(std::max(0, w - 84));
  for (Gadget *g : {&ok, &cancel}) {
    g->id = nextGadget_++;
    g->window = win.handle;
    g->panel = root.handle;
    storeGadget(*g);
  }
  // The map took its copy of win before the buttons had ids, so the ids must be written to the
  // stored window and not to the local one.
  Window &stored = windows_[win.handle];
  stored.okButton = ok.id;
  stored.cancelButton = cancel.id;
  return &stored;
}

bool Gui::deleteWindow(VZHANDLE window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) {
    return false;
  }
  for (auto g = gadgets_.begin(); g != gadgets_.end();) {
    if (g->second.window == window) {
      // The index holds raw pointers into gadgets_, so the slot is cleared before the erase frees
      // the gadget. Ids are not reused, so the slot stays null.
      byId_[g->first - kFirstGadget] = nullptr;
      g = gadgets_.erase(g);
    } else {
      ++g;
    }
  }
  // This must follow the erasures above, since it keeps just the ids still in the map. A stale id
  // would make gadgets_.at throw in findByName and gadgetsOf.
  std::erase_if(gadgetOrder_, [&](uint32_t id) { return gadgets_.count(id) == 0; });
  for (auto p = panels_.begin(); p != panels_.end();) {
    p = p->second.window == window ? panels_.erase(p) : std::next(p);
  }
  windows_.erase(it);
  std::erase(windowOrder_, window);
  return true;
}

VZHANDLE Gui::createPanel(VZHANDLE window, int16_t x, int16_t y, int16_t w, int16_t h,
                          uint32_t flags) {
  if (windows_.count(window) == 0) {
    return 0;
  }
  Panel p;
  p.handle = nextPanel_++;
  p.window = window;
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  p.flags = flags;
  panels_[p.handle] = p;
  return p.handle;
}

// Creates a gadget in an existing panel and takes its window from that panel. The script name is
// settled here once, so a later label change through attribute 51 does not alter how the script
// finds it.
uint32_t Gui::addGadget(GadgetKind kind, VZHANDLE panel, int16_t x, int16_t y, int16_t w, int16_t h,
                        const XCHAR *text, int imageId, uint32_t flags, const void *gadExt) {
  auto p = panels_.find(panel);
  if (p == panels_.end()) {
    return 0;
  }
  // A reference, because clickGadgets is counted up in the stored window below. The entry exists,
  // since deleteWindow removes a window's panels along with it.
  Window &win = windows_[p->second.window];
  Gadget g;
  g.id = nextGadget_++;
  g.kind = kind;
  g.window = win.handle;
  g.panel = panel;
  g.x = x;
  g.y = y;
  g.w = w;
  g.h = h;
  g.flags = flags;
  if (text != nullptr) {
    g.label.assign(text, xcharLength(text));
    g.labelId = world().strings.idOfText(text);
    g.createdLabelId = g.labelId;
  }
  g.imageId = imageId;
  g.selected = (flags & 0x1u) != 0;
  if (gadExt != nullptr) {
    g.hasExt = true;
    // The extension is a raw record: a text pointer at byte 8 and a 16-bit word at byte 20. memcpy
    // reads them without relying on alignment. A block fresh from allocGadExt is zeroed and so
    // yields no help text and the word 0.
    const auto *bytes = static_cast<const uint8_t *>(gadExt);
    const XCHAR *help = nullptr;
    std::memcpy(&help, bytes + 8, sizeof help);
    if (help != nullptr) {
      g.helpText.assign(help, xcharLength(help));
      g.helpId = world().strings.idOfText(help);
    }
    std::memcpy(&g.extWord, bytes + 20, sizeof g.extWord);
  }
  if (kind == GadgetKind::Click) {
    // Numbering starts at 1 in each window, so the third click gadget is "view3".
    g.name = "view" + std::to_string(++win.clickGadgets);
  } else if (kind == GadgetKind::TextButton) {
    // Without a text createdLabelId is still -1, which the default table does not list, so the
    // button stays unnamed.
    auto n = textNames_.find(g.createdLabelId);
    if (n != textNames_.end()) {
      g.name = n->second;
    }
  } else if (kind == GadgetKind::ImageButton) {
    auto n = imageNames_.find(imageId);
    if (n != imageNames_.end()) {
      g.name = n->second;
    }
  }
  storeGadget(g);
  return g.id;
}

// Pointers to map elements survive later insertions, which is why the index may keep them. Id 1003
// lands in slot 2.
void Gui::storeGadget(const Gadget &g) {
  Gadget &stored = gadgets_[g.id] = g;
  gadgetOrder_.push_back(g.id);
  // Ids are handed out in sequence from kFirstGadget: the index is their offset.
  const size_t at = g.id - kFirstGadget;
  if (byId_.size() <= at) {
    byId_.resize(at + 1, nullptr);
  }
  byId_[at] = &stored;
}

Gadget *Gui::findGadget(uint32_t id) const {
  // The lower bound is tested first because the subtraction is unsigned: id 5 would otherwise wrap
  // to a huge offset.
  return id >= kFirstGadget && id - kFirstGadget < byId_.size() ? byId_[id - kFirstGadget]
                                                                : nullptr;
}

// The owner may be the gadget's window, its own panel or the root panel of its window, so a gadget
// in a nested panel can also be reached through the root.
Gadget *Gui::element(VZHANDLE owner, uint32_t id) {
  Gadget *found = findGadget(id);
  if (found == nullptr || owner == 0) {
    return nullptr;
  }
  Gadget &g = *found;
  if (g.window == owner || g.panel == owner) {
    return &g;
  }
  auto w = windows_.find(g.window);
  if (w != windows_.end() && w->second.rootPanel == owner) {
    return &g;
  }
  return nullptr;
}

int32_t Gui::changeElement(VZHANDLE owner, uint32_t id, int32_t attribute, uintptr_t value,
                           int32_t /*flag*/) {
  Gadget *g = element(owner, id);
  if (g == nullptr) {
    return -1;
  }
  switch (attribute) {
  case 44:
    g->timeValue = static_cast<uint32_t>(value);
    break;
  case 51: {
    const auto *text = reinterpret_cast<const XCHAR *>(value);
    g->label = text != nullptr ? std::u16string(text, xcharLength(text)) : std::u16string();
    g->labelId = world().strings.idOfText(text);
    break;
  }
  case 57:
    g->key = static_cast<int32_t>(value);
    break;
  case 118:
    g->role = static_cast<int32_t>(value);
    break;
  // Other attributes change nothing, yet the call still reports success; -1 is kept for a missing
  // element.
  default:
    break;
  }
  return 0;
}

// Toggle buttons made with the extension word 1 form a group in their panel (the editor's and
// the calibration's camera buttons): pressing one releases the others.
bool Gui::inGroup(const Gadget &g) {
  return g.hasExt && g.extWord == 1 && (g.flags & 0x20000u) != 0;
}

void Gui::releaseGroupOf(const Gadget &pressed) {
  if (!inGroup(pressed)) {
    return;
  }
  for (auto &[id, other] : gadgets_) {
    if (id != pressed.id && other.panel == pressed.panel && inGroup(other)) {
      other.selected = false;
    }
  }
}

// Sets the state without posting a message, unlike click. Switching a group button off leaves the
// whole group released, as no other button is pressed in its place.
int32_t Gui::activate(VZHANDLE owner, uint32_t id, bool on) {
  Gadget *g = element(owner, id);
  if (g == nullptr) {
    return -1;
  }
  if (isButton(g->kind)) {
    g->selected = on;
    if (on) {
      releaseGroupOf(*g);
    }
  } else {
    g->active = on;
  }
  ++(on ? g->activations : g->inactivations);
  return 0;
}

int32_t Gui::beep(VZHANDLE owner, uint32_t id, bool on) {
  Gadget *g = element(owner, id);
  if (g == nullptr) {
    return -1;
  }
  g->beeped = on;
  return 0;
}

int32_t Gui::setRootPanelParser(VZHANDLE rootPanel, uint32_t id) {
  auto p = panels_.find(rootPanel);
  if (p == panels_.end() || !p->second.root) {
    return -1;
  }
  p->second.parserId = id;
  return 0;
}

// Panel positions are relative to the window: a panel at x 10 in a window at x 440 gives 450. A
// root panel sits at 0, 0 and so gives the window's own corner.
bool Gui::panelRect(VZHANDLE panel, int16_t rect[4]) const {
  auto p = panels_.find(panel);
  if (p == panels_.end()) {
    return false;
  }
  const Window &win = windows_.at(p->second.window);
  rect[0] = static_cast<int16_t>(win.x + p->second.x);
  rect[1] = static_cast<int16_t>(win.y + p->second.y);
  rect[2] = p->second.w;
  rect[3] = p->second.h;
  return true;
}

void *Gui::allocGadExt() {
  auto block = std::make_unique<uint8_t[]>(32 + sizeof(void *)); // zeroed
  void *ext = block.get();
  // The map owns the block under its address until freeGadExt erases it; an address not in the map
  // makes that call return false.
  gadExts_[ext] = std::move(block);
  return ext;
}

bool Gui::freeGadExt(void *ext) {
  return gadExts_.erase(ext) != 0;
}

void Gui::recordDraw(DrawCall call) {
  draws_.push_back(std::move(call));
}

// The returned reference points into a vector and may dangle after the next request is shown, so
// it should not be kept.
TextRequestShown &Gui::showTextRequest(const XCHAR *text, uint32_t flags, bool confirmed,
                                       bool answeredByScript) {
  TextRequestShown shown;
  if (text != nullptr) {
    shown.text.assign(text, xcharLength(text));
  }
  shown.flags = flags;
  shown.confirmed = confirmed;
  shown.answeredByScript = answeredByScript;
  Strings &strings = world().strings;
  shown.textId = strings.idOfText(text);
  if (shown.textId < 0) {
    // A formatted text: find the resource format it was made from.
    for (int id = 0; id < 1000 && shown.textId < 0; ++id) {
      if (strings.has(id) && formatMatches(fromUtf8(strings.utf8(id)), shown.text)) {
        shown.textId = id;
      }
    }
  }
  textRequests_.push_back(shown);
  return textRequests_.back();
}

// Backtracking search over pairs of format and text positions still to be tried. For "%d:%d" and
// "12:5" the first conversion tries "1", fails at the colon, then takes "12"; the second takes "5"
// and both strings end together.
bool formatMatches(const std::u16string &format, const std::u16string &text) {
  // Literal characters must match; a conversion (%ld, %5d, %s, ...) matches one or more
  // characters; "%%" matches a '%'.
  std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
  while (!stack.empty()) {
    auto [f, t] = stack.back();
    stack.pop_back();
    for (;;) {
      if (f == format.size()) {
        if (t == text.size()) {
          return true;
        }
        break;
      }
      // Tested before conversions, or the second '%' would be taken for a conversion letter and
      // match any characters.
      if (format[f] == u'%' && f + 1 < format.size() && format[f + 1] == u'%') {
        if (t < text.size() && text[t] == u'%') {
          f += 2;
          ++t;
          continue;
        }
        break;
      }
      if (format[f] == u'%') {
        size_t e = f + 1;
        while (e < format.size() && std::u16string_view(u"-+ #0123456789.lhz").find(format[e]) !=
                                        std::u16string_view::npos) {
          ++e;
        }
        if (e < format.size()) {
          ++e; // the conversion letter
        }
        // Try every length of at least one character.
        for (size_t n = text.size(); n > t; --n) {
          stack.emplace_back(e, n);
        }
        break;
      }
      if (t < text.size() && text[t] == format[f]) {
        ++f;
        ++t;
        continue;
      }
      break;
    }
  }
  return false;
}

Window *Gui::openWindow() {
  if (windowOrder_.empty()) {
    return nullptr;
  }
  // Once the newest window is deleted, the one created before it becomes the open window again.
  return &windows_.at(windowOrder_.back());
}

const Window *Gui::openWindow() const {
  if (windowOrder_.empty()) {
    return nullptr;
  }
  return &windows_.at(windowOrder_.back());
}

Gadget *Gui::findByName(const std::string &name) {
  Window *win = openWindow();
  if (win == nullptr || name.empty()) {
    return nullptr;
  }
  for (uint32_t id : gadgetOrder_) {
    Gadget &g = gadgets_.at(id);
    if (g.window == win->handle && g.name == name) {
      return &g;
    }
  }
  return nullptr;
}

// Lays out a 44-byte message with the kind at byte 0 and the arguments at bytes 12 and 20; the
// other bytes stay zero.
void Gui::post(const Window &window, uint16_t kind, uint32_t arg1, uint32_t arg2) {
  uint8_t message[44] = {};
  std::memcpy(message + 0, &kind, 2);
  std::memcpy(message + 12, &arg1, 4);
  std::memcpy(message + 20, &arg2, 4);
  world().queues.send(window.msgPort, message, sizeof message);
}

GadgetPost Gui::click(const std::string &name) {
  GadgetPost result;
  Gadget *g = findByName(name);
  if (g == nullptr) {
    return result;
  }
  // Group buttons carry the toggle flag too, so this test must come first; otherwise clicking the
  // pressed button would release it and leave the group with none pressed.
  if (inGroup(*g)) {
    // One button of a group is always the pressed one: using it presses it again.
    g->selected = true;
    releaseGroupOf(*g);
    result.state = 1;
  } else if ((g->flags & 0x20000u) != 0) {
    g->selected = !g->selected;
    result.state = g->selected ? 1 : 0;
  } else {
    result.state = 1;
  }
  result.ok = true;
  result.id = g->id;
  post(*openWindow(), kMsgGadget, g->id, result.state);
  return result;
}

bool Gui::key(uint32_t code) {
  Window *win = openWindow();
  if (win == nullptr) {
    ignoredKeys_.push_back(code);
    return false;
  }
  // parserId is 0 until setRootPanelParser sets it, and set 0 holds no codes, so until then keys
  // are recorded as ignored.
  const Panel &root = panels_.at(win->rootPanel);
  if (!commandSetContains(root.parserId, code)) {
    ignoredKeys_.push_back(code);
    return false;
  }
  post(*win, kMsgCommand, code, 0);
  return true;
}

bool Gui::requestClose() {
  Window *win = openWindow();
  if (win == nullptr) {
    return false;
  }
  post(*win, kMsgClose, 0, 0);
  return true;
}

const Gadget *Gui::gadget(uint32_t id) const {
  return findGadget(id);
}

const Panel *Gui::panel(VZHANDLE handle) const {
  auto it = panels_.find(handle);
  return it == panels_.end() ? nullptr : &it->second;
}

const Window *Gui::window(VZHANDLE handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

// The pointers refer to the stored gadgets and become invalid when the window is deleted.
std::vector<const Gadget *> Gui::gadgetsOf(VZHANDLE window) const {
  std::vector<const Gadget *> out;
  for (uint32_t id : gadgetOrder_) {
    const Gadget &g = gadgets_.at(id);
    if (g.window == window) {
      out.push_back(&g);
    }
  }
  return out;
}

} // namespace sim
