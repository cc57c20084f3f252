// Fixtures of the editor tests: scripted sessions through the entry (SessionFixture), and an
// editor object built directly in the simulated world, its window open, whose messages the
// test hands to the loop one at a time (DirectEditor).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvartet.h"
#include "session_fixture.h"
#include "vztarngui.h"
#include "vztarnreq.h"

namespace kvtest {

#ifdef _WIN32
inline const char *const kEditorSource = "src\\kvartet";
inline const char *const kIncSource = "inc\\kvartet";
#else
inline const char *const kEditorSource = "src/kvartet";
inline const char *const kIncSource = "inc/kvartet";
#endif

// Log entries of one level, as (level, source) pairs are what a place names.
inline size_t countLog(const std::vector<sim::LogEntry> &log, int level,
                       const char *source = kEditorSource) {
  size_t n = 0;
  for (const sim::LogEntry &e : log)
    n += (e.level == level && e.source == source) ? 1 : 0;
  return n;
}

using sim::makeClip;

// Four clips of 1000, 900, 1100 and 1200 frames, as most cases need them.
inline std::vector<sim::ClipSpec> fourClips() {
  return {makeClip("Cam A", 101, 1000), makeClip("Cam B", 102, 900), makeClip("Cam C", 103, 1100),
          makeClip("Cam D", 104, 1200)};
}

// Script lines that give camera k (1..4) the clip.
inline std::string chooseFor(int camera, const std::string &clip) {
  std::string s;
  s += "click camera" + std::to_string(camera) + "\n";
  s += "click choose\nchoose \"" + clip + "\"\n";
  return s;
}

class DirectEditor : public SessionFixture {
protected:
  OperatorRequest request{4, 1, 0};
  std::unique_ptr<MultiCamEditor> editor;

  // Loads the project and builds the editor with its window; false when the build failed.
  bool open(bool ntsc = false) {
    project.ntsc = ntsc;
    request.value = ntsc ? kRequestNtscBit : 0;
    loadProject();
    // The host's home always has its programs folder, as a session makes it.
    std::filesystem::create_directories(home / "programs");
    world().playback.setFramePeriodNs(sim::framePeriodNs(ntsc));
    sim::script().load({}, "direct");
    sim::script().install();
    editor = std::make_unique<MultiCamEditor>();
    activeEditor.store(editor.get());
    return editor->buildPanel(&request);
  }

  void TearDown() override {
    close();
    SessionFixture::TearDown();
  }

  void close() {
    if (!editor)
      return;
    editor->haltPlayback();
    if (editor->windowOpen)
      creqDeleteRequest(&editor->dialog);
    activeEditor.store(nullptr);
    editor.reset();
    sim::script().uninstall();
  }

  // Gives a channel the project clip of that id, as choosing it does.
  void give(int channel, uint32_t clipId) {
    VZHANDLE source = world().media.recordOfId(clipId, world().media.projectNumber());
    ASSERT_NE(source, 0u);
    editor->channels[channel].assign(source);
    editor->channels[channel].trimIn = sceneTrimIn(source);
    editor->updateTotalLength();
  }

  // Hands every waiting message to the loop; false when one of them ended it.
  bool pump() {
    EditorMessage m{};
    while (world().queues.receive(editor->msgQueue.get(), &m, 0) ==
           static_cast<int32_t>(sizeof m)) {
      if (!editor->dispatchMessage(m))
        return false;
    }
    return true;
  }

  // Lets frames of playback pass, handling the notices after each.
  bool frames(int n) {
    for (int i = 0; i < n; ++i) {
      world().clock.advanceNs(world().playback.framePeriodNs());
      if (!pump())
        return false;
    }
    return true;
  }

  bool send(uint16_t kind, uint32_t arg0 = 0, uint32_t arg1 = 0, uint32_t arg2 = 0) {
    EditorMessage m{};
    m.kind = kind;
    m.arg0 = arg0;
    m.arg1 = arg1;
    m.arg2 = arg2;
    return editor->dispatchMessage(m);
  }
  bool clickSlot(int slot) { return send(kMessageGadget, 0, editor->gadgets[slot]); }
  bool command(uint32_t code) { return send(kMessageCommand, 0, code); }

  const sim::Gadget *gadget(int slot) { return world().gui.gadget(editor->gadgets[slot]); }
  size_t calls(const std::string &op) { return world().recorder.count(op); }
  std::vector<std::pair<int32_t, int32_t>> cuts() const {
    std::vector<std::pair<int32_t, int32_t>> v;
    for (const auto &[p, c] : editor->cutList)
      v.emplace_back(p, c.camera);
    return v;
  }
};

using Cuts = std::vector<std::pair<int32_t, int32_t>>;

} // namespace kvtest
