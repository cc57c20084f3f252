/*
 * Turns a snapshot of playback into one line of text and paints it as a strip. It keeps no state,
 * so the strip shows just what the caller put in the Status.
 */
#include "status_line.h"

#include "export/edl.h"
#include "export/scene.h"
#include "pictures/font.h"
#include "world/strings.h"

namespace live {

// A position of -1 reads as frame 0. Cameras count from 0 inside and from 1 on screen, and the
// clip's name appears only beside a camera.
std::string statusText(const Status &s) {
  const int32_t frame = s.position < 0 ? 0 : s.position;
  std::string text = kvhost::timecode(frame, kvhost::timecodeRate(s.ntsc)) + "  frame " +
                     std::to_string(frame) + (s.playing ? "  playing" : "  stopped");
  if (s.camera >= 0) {
    text += "   camera " + std::to_string(s.camera + 1);
    if (!s.clip.empty()) {
      text += " (" + s.clip + ")";
    }
  }
  text += "   dropped " + std::to_string(s.dropped);
  if (s.busy) {
    text += "   busy";
  }
  if (!s.note.empty()) {
    text += "   " + s.note;
  }
  return text;
}

void drawStatusLine(sim::Canvas &canvas, int y, const Status &s) {
  // A beep shows as a red strip for a moment: the host has refused what was asked.
  const sim::Rgb face = s.beeping ? sim::Rgb{170, 30, 30} : sim::Rgb{32, 34, 38};
  canvas.resetClip();
  canvas.fill(0, y, canvas.width(), kStatusHeight, face);
  canvas.fill(0, y, canvas.width(), 1, sim::Rgb{90, 94, 100});
  // Once a frame has been dropped, the whole line turns amber.
  sim::drawTextInBox(canvas, sim::FontFace::Mono, 16, 10, y + 1, canvas.width() - 20,
                     kStatusHeight - 2, sim::fromUtf8(statusText(s)),
                     s.dropped > 0 ? sim::Rgb{255, 200, 80} : sim::Rgb{225, 228, 232},
                     sim::Align::Left);
}

} // namespace live
