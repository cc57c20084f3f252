// The operator's entry and the multicam editor: the editor's object, its channels, cut points,
// texts, gadget slots and commands. What it shares with the calibration is in kvartet_shared.h.
#ifndef KVARTET_KVARTET_H
#define KVARTET_KVARTET_H

#include <atomic>
#include <map>

#include "cmotion.h"
#include "kvartet_shared.h"
#include "vztarn2.h"
#include "vztarnreq.h"

// ---- The entry ------------------------------------------------------------------------------

constexpr int32_t kMinimumRefusedVersion = 920; // hosts of this version or lower are refused

// ---- The multicam editor ---------------------------------------------------------------------

// Texts of the operator's resource string set "kvartet".
enum EditorText : int32_t {
  kTextTitle = 200,
  kTextChooseClip = 201,
  kTextClear = 202,
  kTextCamera1 = 203, // 203 to 206: the default labels of cameras 1 to 4
  kTextHelpLength = 207,
  kTextHelpPosition = 208,
  kTextHelpStop = 209,
  kTextOneCamera = 211,
  kTextConfirmCuts = 213, // formatted with the number of cut points (a long)
  kTextNoReference = 221,
  kTextEngineProblem = 224,
};

// Slots of the editor's gadget table. Slot 2 holds no gadget.
enum GadgetSlot : int {
  kChooseClipButton = 0,
  kClearButton = 1,
  kLengthDisplay = 3,
  kPositionDisplay = 4,
  kStopButton = 5,
  kPlayButton = 6,
  kPauseButton = 7,
  kCameraButton0 = 8, // camera k's button is slot 8 + 2k
  kCameraView0 = 9,   // camera k's view is slot 9 + 2k
  kGadgetSlots = 16,
};
constexpr int cameraButtonSlot(int camera) {
  return kCameraButton0 + 2 * camera;
}
constexpr int cameraViewSlot(int camera) {
  return kCameraView0 + 2 * camera;
}

enum EditorCommand : uint32_t {
  kCommandPlay = 0x10001,
  kCommandPause = 0x10002,
  kCommandStop = 0x10003,
  kCommandCamera1 = 0x10004, // 0x10004 to 0x10007: cameras 1 to 4
};
constexpr int16_t kScreenPauseForPlay = 101; // on this screen the play command pauses

// One camera channel: the editor's own copy of the clip chosen for the camera and the screen
// rectangle (inclusive) of its view.
class CameraChannel {
public:
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  int32_t trimIn;    // trim-in of the source scene when it was taken over
  VZHANDLE avRecord; // the channel's copy; 0 = empty
  uint32_t sceneId;  // unique id of the source scene; 0 = none

  bool loaded() const { return avRecord != 0; }
  // The view has a place on the screen (a panel that could not be made or measured leaves
  // its rectangle all 0).
  bool hasView() const { return right > left && bottom > top; }
  // Deletes the copy (an error is logged when the host refuses) and empties the channel.
  void clear();
  // Takes over a copy of the source scene, releasing what the channel held.
  void assign(VZHANDLE source);
};

// A scene's trim-in, leaving its trim unchanged; 0 for no scene.
int32_t sceneTrimIn(VZHANDLE record);

struct CutPoint {
  int32_t camera;
};

// The host resources only the editor holds, owned as the shared ones are.
// The clip engine has no close: the owner only forgets it.
class ClipEngine {
public:
  ClipEngine();
  ~ClipEngine();
  ClipEngine(const ClipEngine &) = delete;
  ClipEngine &operator=(const ClipEngine &) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

class SceneHandle {
public:
  SceneHandle();
  ~SceneHandle();
  SceneHandle(const SceneHandle &) = delete;
  SceneHandle &operator=(const SceneHandle &) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

// The one object of an editor run.
class MultiCamEditor {
public:
  MultiCamEditor();
  ~MultiCamEditor();
  MultiCamEditor(const MultiCamEditor &) = delete;
  MultiCamEditor &operator=(const MultiCamEditor &) = delete;

  // Resources first, in the order of acquisition (released in reverse).
  RequestDescriptor dialog;
  StringSet strings;
  GadgetExtension gadExt;
  MessageQueue msgQueue;
  ClipEngine clipEngine;
  uint32_t gadgets[kGadgetSlots];
  OperatorRequest *request;
  int16_t viewWidth;
  int16_t viewHeight;
  CameraChannel channels[4];
  int32_t currentCamera;
  int32_t position;
  PlayInitRecord playInit;
  bool starting;
  bool playing;
  int32_t resumePosition;
  std::map<int32_t, CutPoint> cutList;
  SceneHandle resultScene;
  SceneHandle insertScene;
  SceneHandle lastScene;
  VZHANDLE statusPanel;
  int16_t statusBox[4]; // x, y, w, h
  uint32_t totalFields;
  VZHANDLE cameraPanel;
  bool keepCuts;
  int16_t columnWidth;
  bool windowOpen; // the requester window exists and must be deleted

  // Text of the operator's string set.
  const XCHAR *text(int32_t id) const;
  // 29.97 frames per second when the request selects NTSC, else 25.
  double frameRate() const;
  bool ntsc() const;
  uint32_t gadget(int slot) const { return gadgets[slot]; }

  // Panel and layout.
  bool buildPanel(OperatorRequest *request);
  uint32_t addCameraBox(VZHANDLE panel, int16_t x, int16_t y, int32_t label, int buttonSlot,
                        int viewSlot, int channel, uint32_t key, uint32_t flag);

  // Event loop.
  void runEventLoop();
  // The loop's parts: its start, and one received message (false: leave the loop).
  void beginEventLoop();
  bool dispatchMessage(EditorMessage &message);
  void handleCommand(EditorMessage &message);
  void dispatchGadget(uint32_t id);
  void onEngineProblem(const EditorMessage &message);

  // Channels.
  bool chooseClip(int channel);
  void chooseClipCommand();
  void clearChannelCommand();
  void showChannelNames();
  bool canSwitch(int channel);

  // Quad preview.
  void clearQuadrant(int channel);
  void drawPreview(int channel);
  void drawAllPreviews();

  // Displays and status texts.
  void updateTotalLength();
  void showChannelLength(int channel);
  void showPlaybackPosition(uint32_t fields);
  void showStatus(const XCHAR *text);
  void showChannelCountStatus();
  void markEmptyCameras();
  void unmarkEmptyCameras();

  // Playback and camera switching.
  bool idle() const { return !starting && !playing && resumePosition <= 0; }
  void startPlayback();
  void togglePause();
  // The pause button and the pause command: pauses playback, keeping the cuts so far for the
  // resume, or starts it again when nothing plays.
  void pauseCommand();
  void stopPlayback(bool endedByEngine);
  bool stopIfActive();
  void switchCamera(int camera, int buttonIndex);
  int32_t lastCommonFrame() const;
  void onPositionNotice(uint32_t fields);
  void onCameraEndNotice(int camera, int fields);
  // Stops a running engine without touching the panel: the last resort before teardown.
  void haltPlayback() noexcept;
  // Halts playback and deletes the window if it is open: the last steps of a run, whatever way
  // it ended.
  void closeRun() noexcept;

  // Cut list.
  void recordCut(int camera);
  void clearCutList();

  // Result.
  void buildResult();
  VZHANDLE makePiece(VZHANDLE clip, int32_t from, int32_t to, double frameRate);
  // The last frame of a record of two frames or more, counting its material beyond the trim
  // too; -1 (logged) when the host cannot tell.
  int32_t recordLastFrame(VZHANDLE clip);
  bool findInsertionScene(VZHANDLE scene);

  // State file.
  bool writeEditorState();
  bool readEditorState();

private:
  void activate(int slot);
  void inactivate(int slot);
};

// The editor of the run in progress; null between runs. The playback engine's thread reads it.
extern std::atomic<MultiCamEditor *> activeEditor;
// The scene id the scene requester returned last; carries over from one run to the next.
extern uint32_t lastChosenSceneId;

// Called by the playback engine, on its own thread, with each frame it shows. Touches only
// activeEditor and its queue: posts one position notice without waiting (a refused one is
// logged).
// thread: engine
void playPositionCallback(int32_t frame) noexcept;
// Called by the playback engine, on its own thread, when playback ends, a camera's clip ends or
// the engine has a problem. Touches only activeEditor and its queue: posts one notice without
// waiting (a refused one is logged).
// thread: engine
void playStatusCallback(uint32_t kind, uint32_t value) noexcept;

#endif
