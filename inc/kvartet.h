// The operator's shared declarations: the host's request, the tag list, CMC_Error, the log.
// The multicam editor's object, channels, cut points and messages follow below.
#ifndef KVARTET_KVARTET_H
#define KVARTET_KVARTET_H

#include <cstddef>
#include <cstdint>

#include "hosttypes.h"
#include "logger.h"

// ---- The request record the host passes to the entry -------------------------------------

struct OperatorRequest {
  int16_t command;    // 1 = length, 4 = run a tool, 7 = host information
  int16_t subcommand; // with command 4: 0 = calibration, 1 = editor
  uint32_t value;     // with command 4: video standard flags; bit value 4 = NTSC
};
static_assert(sizeof(OperatorRequest) == 8);

constexpr int16_t kCommandLength = 1;
constexpr int16_t kCommandRun = 4;
constexpr int16_t kCommandHostInfo = 7;
constexpr int16_t kSubcommandCalibration = 0;
constexpr int16_t kSubcommandEditor = 1;
constexpr uint32_t kRequestNtscBit = 4;
constexpr int32_t kMinimumRefusedVersion = 920; // hosts of this version or lower are refused

// ---- Operator information ----------------------------------------------------------------

struct OperatorTool {
  uint16_t command; // 4
  uint16_t tool;    // 102 = multicam editor, 101 = camera clock calibration
  uint32_t value;   // 2
};
static_assert(sizeof(OperatorTool) == 8);

constexpr uint16_t kToolEditor = 102;
constexpr uint16_t kToolCalibration = 101;

// Tags of the operator information list: 'O' 'P' 'E' and a number.
constexpr uint32_t kTagBase = 0x4F504500u;
constexpr uint32_t kTagVersion = kTagBase + 0x00;
constexpr uint32_t kTagKind = kTagBase + 0x01;
constexpr uint32_t kTagEntry = kTagBase + 0x03;
constexpr uint32_t kTagTools = kTagBase + 0x05;
constexpr uint32_t kTagFlags = kTagBase + 0x0D;
constexpr uint32_t kTagIdent = kTagBase + 0x10;

// One word of the list: 32 bits on the host, pointer-wide on the 64-bit build.
using OperatorInfoWord = uintptr_t;

extern "C" {
using OperatorEntryFunction = int32_t (*)(OperatorRequest*);
const OperatorInfoWord* GetOperatorInfo();
}

int32_t OperatorEntry(OperatorRequest* request);

// ---- Errors -------------------------------------------------------------------------------

// Thrown when a host resource cannot be acquired; caught only by the run wrappers.
class CMC_Error {
public:
  explicit CMC_Error(const char* text);
  ~CMC_Error() {}
  char message[64];
};

// ---- The log ------------------------------------------------------------------------------
// A report names its place: level, source line and source file; its text is one blank.

#ifdef _WIN32
#define KV_SOURCE_EDITOR "src\\kvartet"
#define KV_SOURCE_INC "inc\\kvartet"
#else
#define KV_SOURCE_EDITOR "src/kvartet"
#define KV_SOURCE_INC "inc/kvartet"
#endif
#define KV_SOURCE_CALIBRATION "src/einmessen"

constexpr uint32_t kLogId = 0x3EF0000u;

inline void kvLog(int32_t level, int32_t line, const char* source) {
  loggerMessage(level, line, source, kLogId, u" ");
}

#define KV_ERROR() kvLog(LOG_ERROR, __LINE__, KV_SOURCE_EDITOR)
#define KV_WARNING() kvLog(LOG_WARNING, __LINE__, KV_SOURCE_EDITOR)

// ---- The multicam editor ---------------------------------------------------------------------

#include <atomic>
#include <map>

#include "cmotion.h"
#include "vztarn2.h"
#include "vztarnreq.h"

#define KV_WARNING_INC() kvLog(LOG_WARNING, __LINE__, KV_SOURCE_INC)

// Builds the full path of a file in the operator's work directory "$VZHOME/programs/kvartet/",
// creating the directory's last level. A name with a '%' is a format whose one integer
// conversion (a long) receives the active project number ("scenes%03ld.dat"). The text lives in
// one static buffer until the next call. When no sound path can be built (VZHOME unset or
// empty, or the path longer than the buffer) the text is empty, so that opening it fails.
const char* workPath(const char* name);
constexpr size_t kWorkPathSize = 256;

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
constexpr int cameraButtonSlot(int camera) { return kCameraButton0 + 2 * camera; }
constexpr int cameraViewSlot(int camera) { return kCameraView0 + 2 * camera; }

// The 44-byte message of the editor's (and the calibration's) queue.
struct EditorMessage {
  uint16_t kind;
  uint16_t reserved2;
  uint32_t reserved4;
  uint32_t arg0; // position notice: fields
  uint32_t arg1; // gadget id, command code, camera, or 8 for an engine problem
  uint32_t reserved16;
  uint32_t arg2; // camera end: fields; engine problem: status; gadget: new state
  uint32_t reserved24[5];
};
static_assert(sizeof(EditorMessage) == 44);
static_assert(offsetof(EditorMessage, arg0) == 8);
static_assert(offsetof(EditorMessage, arg1) == 12);
static_assert(offsetof(EditorMessage, arg2) == 20);

enum EditorMessageKind : uint16_t {
  kMessageGadget = 4,
  kMessageClose = 6,
  kMessageCloseOther = 7,
  kMessageCommand = 14,
  kMessagePosition = 0x5443,
  kMessagePlayEnd = 0x534F,
  kMessageCameraEnd = 0x5345,
  kMessageEngineProblem = 0x5354,
};

enum EditorCommand : uint32_t {
  kCommandPlay = 0x10001,
  kCommandPause = 0x10002,
  kCommandStop = 0x10003,
  kCommandCamera1 = 0x10004, // 0x10004 to 0x10007: cameras 1 to 4
};
constexpr int16_t kScreenPauseForPlay = 101; // on this screen the play command pauses

constexpr uint32_t kEditorQueueLength = 100;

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

// The host resources of one editor run, each held by an owner that acquires it when built
// (throwing CMC_Error with the resource's message) and releases it when destroyed.
class StringSet {
public:
  StringSet();
  ~StringSet();
  StringSet(const StringSet&) = delete;
  StringSet& operator=(const StringSet&) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

class GadgetExtension {
public:
  GadgetExtension();
  ~GadgetExtension();
  GadgetExtension(const GadgetExtension&) = delete;
  GadgetExtension& operator=(const GadgetExtension&) = delete;
  void* get() const { return record_; }

private:
  void* record_ = nullptr;
};

// 100 messages of 44 bytes; shared by the editor and the calibration run.
class MessageQueue {
public:
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  // Also read by the callbacks on the host's threads.
  VZHANDLE get() const { return handle_.load(std::memory_order_acquire); }

private:
  std::atomic<VZHANDLE> handle_{0};
};

// The clip engine has no close: the owner only forgets it.
class ClipEngine {
public:
  ClipEngine();
  ~ClipEngine();
  ClipEngine(const ClipEngine&) = delete;
  ClipEngine& operator=(const ClipEngine&) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

class SceneHandle {
public:
  SceneHandle();
  ~SceneHandle();
  SceneHandle(const SceneHandle&) = delete;
  SceneHandle& operator=(const SceneHandle&) = delete;
  VZHANDLE get() const { return handle_; }

private:
  VZHANDLE handle_ = 0;
};

// The one object of an editor run.
class MultiCamEditor {
public:
  MultiCamEditor();
  ~MultiCamEditor();
  MultiCamEditor(const MultiCamEditor&) = delete;
  MultiCamEditor& operator=(const MultiCamEditor&) = delete;

  // Resources first, in the order of acquisition (released in reverse).
  RequestDescriptor dialog;
  StringSet strings;
  GadgetExtension gadExt;
  MessageQueue msgQueue;
  ClipEngine clipEngine;
  uint32_t gadgets[kGadgetSlots];
  OperatorRequest* request;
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
  const XCHAR* text(int32_t id) const;
  // 29.97 frames per second when the request selects NTSC, else 25.
  double frameRate() const;
  bool ntsc() const;
  uint32_t gadget(int slot) const { return gadgets[slot]; }

  // Panel and layout.
  bool buildPanel(OperatorRequest* request);
  uint32_t addCameraBox(VZHANDLE panel, int16_t x, int16_t y, int32_t label, int buttonSlot,
                        int viewSlot, int channel, uint32_t key, uint32_t flag);

  // Event loop.
  void runEventLoop();
  // The loop's parts: its start, and one received message (false: leave the loop).
  void beginEventLoop();
  bool dispatchMessage(EditorMessage& message);
  void handleCommand(EditorMessage& message);
  void dispatchGadget(uint32_t id);
  void onEngineProblem(const EditorMessage& message);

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
  void showStatus(const XCHAR* text);
  void showChannelCountStatus();
  void markEmptyCameras();
  void unmarkEmptyCameras();

  // Playback and camera switching.
  bool idle() const { return !starting && !playing && resumePosition <= 0; }
  void startPlayback();
  void togglePause();
  void pauseCommand();
  void stopPlayback(bool endedByEngine);
  bool stopIfActive();
  void switchCamera(int camera, int buttonIndex);
  int32_t lastCommonFrame() const;
  void onPositionNotice(uint32_t fields);
  void onCameraEndNotice(int camera, int fields);
  // Stops a running engine without touching the panel: the last resort before teardown.
  void haltPlayback() noexcept;

  // Cut list.
  void recordCut(int camera);
  void clearCutList();

  // Result.
  void buildResult();
  VZHANDLE makePiece(VZHANDLE clip, int32_t from, int32_t to, double frameRate);
  bool findInsertionScene(VZHANDLE scene);

  // State file.
  bool writeEditorState();
  bool readEditorState();

private:
  void activate(int slot);
  void inactivate(int slot);
};

// The editor of the run in progress; null between runs. The playback engine's thread reads it.
extern std::atomic<MultiCamEditor*> activeEditor;
// The scene id the scene requester returned last; carries over from one run to the next.
extern uint32_t lastChosenSceneId;

void playPositionCallback(int32_t frame);
void playStatusCallback(uint32_t kind, uint32_t value);

int32_t runEditor(OperatorRequest* request);

#endif
