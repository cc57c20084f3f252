/*
 * Draws the two panels that ask the person something and turns their input into an answer. Drawing
 * and click tests both work out the panel's place afresh from one shared screen size, so a click
 * meets the boxes that were painted as long as that size stays the same in between. Events go to
 * handle until it returns a value; an empty optional means the panel stays up. Between events a
 * panel keeps only its content, the current choice and, for the list, the scroll position.
 */
#include "requesters.h"

#include <algorithm>

#include "pictures/font.h"
#include "world/strings.h"

namespace live {

namespace {

int screenW = 1280, screenH = 1024;

constexpr sim::Rgb kFace{58, 62, 70};
constexpr sim::Rgb kEdge{20, 22, 26};
constexpr sim::Rgb kTitle{36, 84, 150};
constexpr sim::Rgb kText{235, 235, 235};
constexpr sim::Rgb kRow{44, 47, 54};
constexpr sim::Rgb kSelected{70, 120, 200};
constexpr sim::Rgb kButton{86, 91, 101};
constexpr sim::Rgb kDefault{96, 130, 180};
constexpr int kFont = 16;

struct Box {
  int x, y, w, h;
  // The right and bottom edges lie outside, so two rows that touch never both claim a click.
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

void button(sim::Canvas &c, Box b, const char16_t *label, bool isDefault) {
  c.fill(b.x, b.y, b.w, b.h, isDefault ? kDefault : kButton);
  c.frame(b.x, b.y, b.w, b.h, kEdge);
  sim::drawTextInBox(c, sim::FontFace::Sans, kFont, b.x, b.y, b.w, b.h, label, kText,
                     sim::Align::Centre);
}

// The shadow comes first because the face must cover it. The 2 pixel edge and 28 pixel title bar
// fill the 30 pixels that SceneList::layout keeps above the list.
void frame(sim::Canvas &c, Box b, const char16_t *title) {
  c.resetClip();
  c.shadow(b.x + 4, b.y + 6, b.w, b.h, 10);
  c.fill(b.x, b.y, b.w, b.h, kFace);
  c.frame(b.x, b.y, b.w, b.h, kEdge, 2);
  c.fill(b.x + 2, b.y + 2, b.w - 4, 28, kTitle);
  sim::drawTextInBox(c, sim::FontFace::SansBold, kFont, b.x + 12, b.y + 2, b.w - 24, 28, title,
                     kText, sim::Align::Left);
}

constexpr int kRowHeight = 26, kMostRows = 12, kListWidth = 460;

} // namespace

void setRequesterScreen(int width, int height) {
  screenW = width;
  screenH = height;
}

// An empty list still gets one blank row, so the panel keeps its shape and the row count is never
// 0.
int SceneList::rowsShown() const {
  return std::clamp(static_cast<int>(clips_.size()), 1, kMostRows);
}

// With 3 clips on a 1280 by 1024 screen: h = 30 + 12 + 78 + 12 + 34 + 12 = 178, x = 410, y = 423,
// listTop = 465, buttonY = 555, cancelX = 758 and okX = 646.
SceneList::Layout SceneList::layout() const {
  Layout l{};
  l.rowHeight = kRowHeight;
  l.rows = rowsShown();
  l.w = kListWidth;
  l.h = 30 + 12 + l.rows * kRowHeight + 12 + 34 + 12;
  l.x = (screenW - l.w) / 2;
  l.y = (screenH - l.h) / 2;
  l.listTop = l.y + 30 + 12;
  l.buttonW = 100;
  l.buttonH = 30;
  l.buttonY = l.listTop + l.rows * kRowHeight + 12;
  l.cancelX = l.x + l.w - 12 - l.buttonW;
  l.okX = l.cancelX - 12 - l.buttonW;
  return l;
}

// An event that gives no answer ends by pulling first_ to where the selection shows: with 20 clips
// and 12 rows, moving down to row 12 raises first_ from 0 to 1.
std::optional<std::string> SceneList::handle(const InputEvent &e) {
  const int n = static_cast<int>(clips_.size());
  const Layout l = layout();
  if (e.kind == InputEvent::Kind::Close) {
    return std::string();
  }
  if (e.kind == InputEvent::Kind::Key) {
    if (e.key == "escape") {
      return std::string();
    }
    if (e.key == "return" && n > 0) {
      return clips_[static_cast<size_t>(selected_)];
    }
    if (e.key == "up" || e.key == "down") {
      selected_ = std::clamp(selected_ + (e.key == "up" ? -1 : 1), 0, std::max(0, n - 1));
    }
  } else {
    if (Box{l.cancelX, l.buttonY, l.buttonW, l.buttonH}.contains(e.x, e.y)) {
      return std::string();
    }
    if (Box{l.okX, l.buttonY, l.buttonW, l.buttonH}.contains(e.x, e.y) && n > 0) {
      return clips_[static_cast<size_t>(selected_)];
    }
    const Box list{l.x + 12, l.listTop, l.w - 24, l.rows * l.rowHeight};
    if (list.contains(e.x, e.y)) {
      const int row = first_ + (e.y - l.listTop) / l.rowHeight;
      // The blank row of an empty list can be clicked but has no clip behind it.
      if (row < n) {
        selected_ = row;
        if (e.clicks >= 2) {
          return clips_[static_cast<size_t>(row)];
        }
      }
    }
  }
  // Keep the selection in sight.
  first_ = std::clamp(first_, std::max(0, selected_ - l.rows + 1), selected_);
  return std::nullopt;
}

// Follows the scroll position: with first_ = 1, row 1 is at listTop and row 0 is out of sight.
// rect is left untouched when the result is false.
bool SceneList::rowRect(int row, int rect[4]) const {
  const Layout l = layout();
  if (row < first_ || row >= first_ + l.rows || row >= static_cast<int>(clips_.size())) {
    return false;
  }
  rect[0] = l.x + 12;
  rect[1] = l.listTop + (row - first_) * l.rowHeight;
  rect[2] = l.w - 24;
  rect[3] = l.rowHeight;
  return true;
}

void SceneList::draw(sim::Canvas &c) const {
  const Layout l = layout();
  frame(c, {l.x, l.y, l.w, l.h}, u"Choose a clip");
  for (int r = 0; r < l.rows; ++r) {
    const int i = first_ + r;
    const Box row{l.x + 12, l.listTop + r * l.rowHeight, l.w - 24, l.rowHeight};
    c.fill(row.x, row.y, row.w, row.h, i == selected_ ? kSelected : kRow);
    if (i < static_cast<int>(clips_.size())) {
      sim::drawTextInBox(c, sim::FontFace::Sans, kFont, row.x + 8, row.y, row.w - 16, row.h,
                         sim::fromUtf8(clips_[static_cast<size_t>(i)]), kText, sim::Align::Left);
    }
  }
  button(c, {l.okX, l.buttonY, l.buttonW, l.buttonH}, u"OK", true);
  button(c, {l.cancelX, l.buttonY, l.buttonW, l.buttonH}, u"Cancel", false);
}

namespace {
constexpr int kQuestionW = 520, kQuestionH = 200;
Box questionBox() {
  return {(screenW - kQuestionW) / 2, (screenH - kQuestionH) / 2, kQuestionW, kQuestionH};
}
// On a 1280 by 1024 screen the panel starts at 380, 412, so Yes is at 676, 570 and No at 788, 570,
// with 12 pixels between them.
Box yesBox() {
  const Box b = questionBox();
  return {b.x + b.w - 2 * (100 + 12), b.y + b.h - 12 - 30, 100, 30};
}
Box noBox() {
  const Box b = questionBox();
  return {b.x + b.w - (100 + 12), b.y + b.h - 12 - 30, 100, 30};
}
} // namespace

std::optional<bool> TextQuestion::handle(const InputEvent &e) {
  if (e.kind == InputEvent::Kind::Close) {
    return false;
  }
  if (e.kind == InputEvent::Kind::Key) {
    if (e.key == "return") {
      return yes_;
    }
    if (e.key == "escape") {
      return false;
    }
    if (e.key == "left" || e.key == "right" || e.key == "tab") {
      // There are only two choices, so either arrow flips the choice and none stops at an end.
      yes_ = !yes_;
    }
    return std::nullopt;
  }
  if (yesBox().contains(e.x, e.y)) {
    return true;
  }
  if (noBox().contains(e.x, e.y)) {
    return false;
  }
  return std::nullopt;
}

void TextQuestion::draw(sim::Canvas &c) const {
  const Box b = questionBox();
  frame(c, b, u"Question");
  // The text area ends 54 pixels above the panel's bottom, clear of the buttons, whose tops are 42
  // above it.
  sim::drawWrappedText(c, sim::FontFace::Sans, kFont, b.x + 16, b.y + 40, b.w - 32, b.h - 40 - 54,
                       text_, kText);
  button(c, yesBox(), u"Yes", yes_);
  button(c, noBox(), u"No", !yes_);
}

} // namespace live
