#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace live {

namespace {

std::string keyName(SDL_Keycode key) {
  switch (key) {
  case SDLK_1:
  case SDLK_KP_1:
    return "1";
  case SDLK_2:
  case SDLK_KP_2:
    return "2";
  case SDLK_3:
  case SDLK_KP_3:
    return "3";
  case SDLK_4:
  case SDLK_KP_4:
    return "4";
  case SDLK_SPACE:
    return "space";
  case SDLK_s:
    return "s";
  case SDLK_RETURN:
  case SDLK_KP_ENTER:
    return "return";
  case SDLK_ESCAPE:
    return "escape";
  case SDLK_UP:
    return "up";
  case SDLK_DOWN:
    return "down";
  case SDLK_LEFT:
    return "left";
  case SDLK_RIGHT:
    return "right";
  case SDLK_TAB:
    return "tab";
  case SDLK_F2:
    return "f2";
  default:
    return "";
  }
}

// The display's library ends the program from inside a call when the connection to the display
// breaks. A window closed after that (by the destructors at exit) must not call the display
// again: the exit would wait on the dead connection for ever.
std::atomic<bool> exiting{false};

void noteExit() {
  exiting = true;
}

bool named(const char *variable) {
  const char *value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// The video drivers that put a window on a person's display, as SDL's list ("x11,wayland").
// Without one SDL falls back to a driver that draws nowhere, and the session would wait for a
// person who cannot see it; a driver named in SDL_VIDEODRIVER is taken only if it is one.
bool windowDrivers(std::string &drivers, std::string &error) {
  const char *asked = std::getenv("SDL_VIDEODRIVER");
  if (asked != nullptr && asked[0] != '\0') {
    const std::string list = asked;
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      const std::string name = list.substr(at, comma - at);
      if (name != "x11" && name != "wayland") {
        error = "SDL_VIDEODRIVER=" + list + ": the " + (name.empty() ? "empty" : name) +
                " driver shows no window on a display (x11 and wayland do)";
        return false;
      }
      at = comma + 1;
    }
    drivers = list;
    return true;
  }
  drivers.clear();
  for (const auto &[variable, driver] :
       {std::pair{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}}) {
    if (named(variable)) {
      drivers += (drivers.empty() ? "" : ",") + std::string(driver);
    }
  }
  return true;
}

// Where the window was to go, for the line that says it could not: "display :99".
std::string displayNamed() {
  std::string where;
  for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (named(variable)) {
      where += (where.empty() ? "" : " or ") + std::string(variable) + "=" + std::getenv(variable);
    }
  }
  return where;
}

} // namespace

LiveWindow::~LiveWindow() {
  close();
}

bool LiveWindow::displayAvailable() {
  return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

uint32_t LiveWindow::ticks() {
  return SDL_GetTicks();
}

bool LiveWindow::open(const std::string &title, int width, int height, std::string &error) {
  static const bool exitNoted = std::atexit(noteExit) == 0;
  (void)exitNoted;
  // Ctrl-C in the terminal becomes the window's close request, as a person would close it.
  // Pictures are drawn by the host itself: a plain copy to the window is quicker than a 3D
  // driver that may be a software one (SDL_RENDER_DRIVER in the environment chooses another).
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::string drivers;
  if (!windowDrivers(drivers, error)) {
    return false;
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = "cannot open a window on " + displayNamed() + " (" + SDL_GetError() + ")";
    return false;
  }
  width_ = width;
  height_ = height;
  SDL_Rect usable{0, 0, width, height};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
    usable = {0, 0, width, height};
  }
  const double scale = std::min(
      {1.0, usable.w / static_cast<double>(width), usable.h / static_cast<double>(height)});
  const int w = std::max(1, static_cast<int>(width * scale));
  const int h = std::max(1, static_cast<int>(height * scale));
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE);
  if (window_ != nullptr) {
    // No waiting for the display's refresh: the host's thread draws and must not stall.
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
  }
  if (renderer_ != nullptr) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_RenderSetLogicalSize(renderer_, width, height);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
  }
  if (texture_ == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    close();
    return false;
  }
  busyCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  arrowCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  return true;
}

void LiveWindow::close() {
  if (exiting) {
    // The program is ending: the system takes the window with it.
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    busyCursor_ = arrowCursor_ = nullptr;
    return;
  }
  if (texture_ != nullptr) {
    SDL_DestroyTexture(texture_);
  }
  if (renderer_ != nullptr) {
    SDL_DestroyRenderer(renderer_);
  }
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
  }
  for (SDL_Cursor *c : {busyCursor_, arrowCursor_}) {
    if (c != nullptr) {
      SDL_FreeCursor(c);
    }
  }
  const bool wasOpen = window_ != nullptr || renderer_ != nullptr;
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  busyCursor_ = arrowCursor_ = nullptr;
  if (wasOpen) {
    SDL_Quit();
  }
}

void LiveWindow::present(const sim::RgbImage &top, const sim::RgbImage &bottom) {
  if (texture_ == nullptr || top.width != width_ || bottom.width != width_ ||
      top.height + bottom.height != height_) {
    return;
  }
  const SDL_Rect upper{0, 0, width_, top.height};
  const SDL_Rect lower{0, top.height, width_, bottom.height};
  SDL_UpdateTexture(texture_, &upper, top.rgb.data(), top.width * 3);
  SDL_UpdateTexture(texture_, &lower, bottom.rgb.data(), bottom.width * 3);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void LiveWindow::setBusy(bool busy) {
  if (busy == busy_ || busyCursor_ == nullptr || arrowCursor_ == nullptr) {
    return;
  }
  busy_ = busy;
  SDL_SetCursor(busy ? busyCursor_ : arrowCursor_);
}

std::optional<InputEvent> LiveWindow::convert(const void *raw, bool &redraw) {
  const SDL_Event &e = *static_cast<const SDL_Event *>(raw);
  InputEvent event;
  event.timeMs = e.common.timestamp;
  switch (e.type) {
  case SDL_QUIT:
    event.kind = InputEvent::Kind::Close;
    return event;
  case SDL_WINDOWEVENT:
    if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
      event.kind = InputEvent::Kind::Close;
      return event;
    }
    // The pointer entering or the focus moving leaves the picture as it is.
    switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      redraw = true;
      break;
    default:
      break;
    }
    return std::nullopt;
  case SDL_KEYDOWN:
    if (e.key.repeat != 0) {
      return std::nullopt;
    }
    event.key = keyName(e.key.keysym.sym);
    if (event.key.empty()) {
      return std::nullopt;
    }
    return event;
  case SDL_MOUSEBUTTONDOWN:
    if (e.button.button != SDL_BUTTON_LEFT) {
      return std::nullopt;
    }
    // The renderer has mapped the point onto the picture's own pixels.
    event.kind = InputEvent::Kind::Click;
    event.x = e.button.x;
    event.y = e.button.y;
    event.clicks = e.button.clicks;
    return event;
  default:
    return std::nullopt;
  }
}

std::optional<InputEvent> LiveWindow::poll(int timeoutMs, bool &redraw) {
  if (window_ == nullptr) {
    return std::nullopt;
  }
  SDL_Event e;
  int got = timeoutMs > 0 ? SDL_WaitEventTimeout(&e, timeoutMs) : SDL_PollEvent(&e);
  while (got != 0) {
    if (std::optional<InputEvent> event = convert(&e, redraw)) {
      return event;
    }
    got = SDL_PollEvent(&e);
  }
  return std::nullopt;
}

} // namespace live
