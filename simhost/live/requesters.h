// The host's requesters as the live window shows them over the screen: the scene requester
// as a list of the project's clips, the text requester as its text with Yes and No. Each is
// a small state that takes the person's keys and clicks and says when it is answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "pictures/render.h"

namespace live {

class SceneList {
public:
  explicit SceneList(std::vector<std::string> clips) : clips_(std::move(clips)) {}

  // Up and down move the selection, Return or a double click picks, Escape or Cancel cancels.
  // Returns the answer once there is one: the clip's name, "" = cancelled.
  std::optional<std::string> handle(const InputEvent &event);
  void draw(sim::Canvas &canvas) const;
  int selected() const { return selected_; }
  // Where a row of the list shows (x, y, w, h); false = not in sight.
  bool rowRect(int row, int rect[4]) const;

private:
  struct Layout {
    int x, y, w, h, listTop, rowHeight, rows, okX, cancelX, buttonY, buttonW, buttonH;
  };
  Layout layout() const;
  int rowsShown() const;

  std::vector<std::string> clips_;
  int selected_ = 0;
  int first_ = 0; // the first row shown
};

class TextQuestion {
public:
  explicit TextQuestion(std::u16string text) : text_(std::move(text)) {}

  // Return or Yes answers yes, Escape or No answers no; left and right move the choice.
  std::optional<bool> handle(const InputEvent &event);
  void draw(sim::Canvas &canvas) const;

private:
  std::u16string text_;
  bool yes_ = true; // the button Return takes
};

// The size of the host's screen the requesters centre on.
void setRequesterScreen(int width, int height);

} // namespace live
