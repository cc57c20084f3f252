// vztarnreq: the operator's requester windows and the modal text requester.
#include "vztarnreq.h"

#include <cstdio>
#include <string>

#include "world/world.h"

namespace {

// Carries out the window and text requester calls against the simulated world. Each entry point
// refuses a null pointer, then asks the recorder whether the call is to fail, and changes the GUI
// or turns to the user after that. Creating a window and asking a text question also run the
// record through a fault helper, whose non-empty result becomes the end of a violation message.
// The descriptor links creation to deletion: the window handle written into it by the one is what
// the other looks up.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// What is wrong with a window description, "" = nothing: the program sets its size, queue,
// flags and title and leaves every other byte 0 for the host to fill.
std::string descriptorFault(const RequestDescriptor &d) {
  // The test is for equality, so an extra bit is refused just as a missing one is.
  if (d.flags != CREQ_WINDOW_FLAGS) {
    return "window flags " + hex(d.flags) + " (the requester takes " + hex(CREQ_WINDOW_FLAGS) + ")";
  }
  if (d.title == nullptr || d.width <= 0 || d.height <= 0) {
    return "no title or no size";
  }
  bool reservedClear = d.reserved4 == 0 && d.reserved56 == 0;
  for (uint32_t word : d.reserved24) {
    reservedClear = reservedClear && word == 0;
  }
  // Handles from an earlier creation are refused here too: creqDeleteRequest does not zero them,
  // so a descriptor has to be cleared before it is used again.
  if (!reservedClear || d.window != 0 || d.rootPanel != 0 || d.okButton != 0 ||
      d.cancelButton != 0) {
    return "bytes set that the host fills or that must be 0";
  }
  return "";
}

// The text requester's record: all words 0 but the text and the flags (67 from the editor, 1
// from the calibration).
std::string textRequestFault(const TextRequestRecord &r) {
  if (r.flags != 67 && r.flags != 1) {
    return "flags " + std::to_string(r.flags) + " (67 or 1)";
  }
  // The answer word is the host's to fill.
  const uint32_t others[] = {r.word0, r.word2, r.word3, r.word4,
                             r.word6, r.word8, r.word9, r.word10};
  for (uint32_t word : others) {
    if (word != 0) {
      return "words set that must be 0";
    }
  }
  if (r.text == nullptr) {
    return "no text";
  }
  return "";
}

} // namespace

extern "C" {

int32_t creqCreateRequest(RequestDescriptor *descriptor) {
  sim::World &w = sim::world();
  if (descriptor == nullptr) {
    w.recorder.violation("creqCreateRequest without a descriptor");
    return -1;
  }
  // The recorder gets the arguments before they are checked, so a call it fails returns -1 with no
  // violation about the queue or the descriptor.
  if (w.recorder.fails(sim::hostOp<"creqCreateRequest">(),
                       {descriptor->width, descriptor->height, descriptor->msgPort,
                        descriptor->flags, w.strings.idOfText(descriptor->title)})) {
    return -1;
  }
  if (!w.queues.exists(descriptor->msgPort)) {
    w.recorder.violation("creqCreateRequest with a message queue that does not exist");
    return -1;
  }
  const std::string wrong = descriptorFault(*descriptor);
  if (!wrong.empty()) {
    w.recorder.violation("creqCreateRequest with " + wrong);
    return -1;
  }
  sim::Window *win = w.gui.createWindow(descriptor->width, descriptor->height, descriptor->msgPort,
                                        descriptor->flags, descriptor->title);
  // The four handles are filled in on success alone; after a refused call the descriptor is as the
  // caller left it.
  descriptor->window = win->handle;
  descriptor->rootPanel = win->rootPanel;
  descriptor->okButton = win->okButton;
  descriptor->cancelButton = win->cancelButton;
  w.recorder.acquire("window", win->handle);
  return 0;
}

int32_t creqDeleteRequest(RequestDescriptor *descriptor) {
  sim::World &w = sim::world();
  if (descriptor == nullptr) {
    w.recorder.violation("creqDeleteRequest without a descriptor");
    return -1;
  }
  if (w.recorder.fails(sim::hostOp<"creqDeleteRequest">(), {descriptor->window})) {
    return -1;
  }
  if (!w.gui.deleteWindow(descriptor->window)) {
    w.recorder.violation("creqDeleteRequest of a window that does not exist");
    return -1;
  }
  // Balances the acquire made at creation, and is reached only once the GUI has accepted the
  // handle.
  w.recorder.release("window", descriptor->window);
  return 0;
}

int32_t creqTextRequest(TextRequestRecord *record) {
  sim::World &w = sim::world();
  if (record == nullptr) {
    w.recorder.violation("creqTextRequest without a record");
    return -1;
  }
  if (w.recorder.fails(sim::hostOp<"creqTextRequest">(),
                       {w.strings.idOfText(record->text), record->flags})) {
    return -1;
  }
  const std::string wrong = textRequestFault(*record);
  if (!wrong.empty()) {
    w.recorder.violation("creqTextRequest with " + wrong);
    return -1;
  }
  const sim::User::Answer answer = w.user().takeTextAnswer(
      std::u16string(record->text, record->text + sim::xcharLength(record->text)));
  // The answer must be taken first, because the display call is given it together with the text.
  w.gui.showTextRequest(record->text, record->flags, answer.yes, answer.fromScript);
  record->answer = answer.yes ? 1 : 0;
  return 0;
}

} // extern "C"
