// vztarnreq: the operator's requester windows and the modal text requester.
#include "vztarnreq.h"

#include "world/world.h"

extern "C" {

int32_t creqCreateRequest(RequestDescriptor *descriptor) {
  sim::World &w = sim::world();
  if (descriptor == nullptr) {
    w.recorder.violation("creqCreateRequest without a descriptor");
    return -1;
  }
  if (w.recorder.fails("creqCreateRequest",
                       {descriptor->width, descriptor->height, descriptor->msgPort,
                        descriptor->flags, w.strings.idOfText(descriptor->title)})) {
    return -1;
  }
  if (!w.queues.exists(descriptor->msgPort)) {
    w.recorder.violation("creqCreateRequest with a message queue that does not exist");
    return -1;
  }
  sim::Window *win = w.gui.createWindow(descriptor->width, descriptor->height, descriptor->msgPort,
                                        descriptor->flags, descriptor->title);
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
  if (w.recorder.fails("creqDeleteRequest", {descriptor->window})) {
    return -1;
  }
  if (!w.gui.deleteWindow(descriptor->window)) {
    w.recorder.violation("creqDeleteRequest of a window that does not exist");
    return -1;
  }
  w.recorder.release("window", descriptor->window);
  return 0;
}

int32_t creqTextRequest(TextRequestRecord *record) {
  sim::World &w = sim::world();
  if (record == nullptr) {
    w.recorder.violation("creqTextRequest without a record");
    return -1;
  }
  if (w.recorder.fails("creqTextRequest", {w.strings.idOfText(record->text), record->flags})) {
    return -1;
  }
  const sim::User::Answer answer = w.user().takeTextAnswer();
  w.gui.showTextRequest(record->text, record->flags, answer.yes, answer.fromScript);
  record->answer = answer.yes ? 1 : 0;
  return 0;
}

} // extern "C"
