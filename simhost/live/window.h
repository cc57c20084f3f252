// The live window: a resizable window of the desktop that shows a picture of the host's screen
// scaled to fit with its aspect kept, and hands on what the person does in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input.h"
#include "pictures/pictures.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;

namespace live {

class LiveWindow {
public:
  LiveWindow() = default;
  ~LiveWindow();
  LiveWindow(const LiveWindow &) = delete;
  LiveWindow &operator=(const LiveWindow &) = delete;

  // Whether the environment names a display (X11 or Wayland) to open a window on.
  static bool displayAvailable();

  // A window for pictures of width × height, as large as the display allows up to 1:1.
  bool open(const std::string &title, int width, int height, std::string &error);
  bool isOpen() const { return window_ != nullptr; }
  void close();

  // Shows two pictures one above the other (together of the size given to open) now.
  void present(const sim::RgbImage &top, const sim::RgbImage &bottom);
  // The next thing the person did, if any is waiting; waits up to timeoutMs for one.
  // `redraw` turns true when the window needs its picture again (uncovered, resized).
  std::optional<InputEvent> poll(int timeoutMs, bool &redraw);
  // The pointer: the busy one while the host is busy.
  void setBusy(bool busy);
  // Milliseconds on the clock that stamps the events.
  static uint32_t ticks();

private:
  std::optional<InputEvent> convert(const void *event, bool &redraw);

  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  SDL_Cursor *busyCursor_ = nullptr;
  SDL_Cursor *arrowCursor_ = nullptr;
  bool busy_ = false;
  int width_ = 0, height_ = 0;
};

} // namespace live
