// The host's media: the active project with its clips, the AV records that the operator
// copies, trims and splits (each knowing which frames of which original clip it holds), the
// storyboard of scenes and inserts, host images, the material the clip engine draws its
// fields from, and the scene requester.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmotion.h"
#include "gaps.h"
#include "hosttypes.h"
#include "media/material.h"
#include "oplibcommon.h"
#include "vznewscenelist.h"

namespace sim {

struct ClipSource;

// ---- The project as a test or a project file gives it ----

struct ClipSpec {
  std::string name;
  uint32_t id = 0; // unique id; 0 = the host picks one
  int32_t frames = 0;
  int32_t trimIn = 0;
  int32_t trimOut = -1;                          // -1 = the last frame
  std::vector<std::pair<int32_t, int32_t>> gaps; // frames without picture, inclusive
  std::string dv;    // a DV file whose frames are the clip's picture; "" = synthetic
  std::string media; // a footage file FFmpeg reads, instead; "" = none
  // The file whose pictures a live session shows in place of media's (its proxy: the same
  // frames, smaller); "" = media's own. Sound and results always come from media.
  std::string pictures;
  int camera = 0; // the camera that recorded it, 1..4; 0 = not said
};

// A clip as tests and demos write it.
inline ClipSpec makeClip(std::string name, uint32_t id, int32_t frames, int32_t trimIn = 0,
                         int32_t trimOut = -1, std::vector<std::pair<int32_t, int32_t>> gaps = {}) {
  ClipSpec c;
  c.name = std::move(name);
  c.id = id;
  c.frames = frames;
  c.trimIn = trimIn;
  c.trimOut = trimOut;
  c.gaps = std::move(gaps);
  return c;
}

struct SceneSpec {
  std::string clip; // a clip's name
  int32_t type = 1;
};

struct ProjectSpec {
  int32_t number = 1;
  bool ntsc = false;
  std::optional<std::pair<int16_t, int16_t>> picture = std::pair<int16_t, int16_t>{720, 576};
  std::vector<ClipSpec> clips;
  std::vector<SceneSpec> storyboard;
  int32_t activeScene = 0; // index into storyboard; -1 = none
  std::optional<int32_t> hostVersion;
  // A separate sound file that is the scene's sound instead of camera 1's ("" = none), and
  // where it starts against camera 1's clip's frame 0 (ms, positive = later); see
  // scene_sound.h.
  std::string sound;
  double soundOffsetMs = 0;
};

// Reads a project file's JSON; errors (ProjectError) name the file, the line of a syntax
// error or the key, and the problem.
struct ProjectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
ProjectSpec parseProject(const std::string &json, const std::string &fileName);
// Every key of a project file with its range, as `kvhost edit --help-project` prints it.
std::string projectFileHelp();

// ---- Material ----

// The picture of an original clip of the world's project, by its unique id, at frame
// coordinates (x 0..719, line 0..575 or 0..479): YUVA packed as Y | U << 8 | V << 16 | A << 24.
// The synthetic picture (material.h) shows the camera number and the frame and carries a code
// strip that tells clip and frame apart; a DV clip shows its file's frame. The reference for
// everything that shows a clip (fields, previews, playback), so tests compute what a view must
// show from it.
uint32_t materialPixel(uint32_t clipId, int32_t frame, int32_t x, int32_t line);
// The same for a whole frame (x 0..width-1, line 0..lines-1) at once, row by row into `out`.
void drawMaterialFrame(uint32_t clipId, int32_t frame, int width, int lines, uint32_t *out);
constexpr uint32_t kBlackPixel = 16u | 128u << 8 | 128u << 16 | 255u << 24;

// ---- AV records ----

struct AvRecord {
  VZHANDLE handle = 0;
  uint32_t uniqueId = 0;
  std::u16string name;
  int32_t frames = 0;  // frames of the whole record
  int32_t trimIn = 0;  // first frame of the trim, in frames of the whole record
  int32_t trimOut = 0; // last frame of the trim
  // Provenance: record frame k is frame materialStart + k of original clip `clip`.
  int clip = -1; // index into Media::clips()
  int32_t materialStart = 0;
  enum class Owner { Project, Operator, Storyboard } owner = Owner::Operator;
  int32_t trimmedLength() const { return trimOut - trimIn + 1; }
};

// An original clip of the project.
struct Clip {
  ClipSpec desc;
  VZHANDLE record = 0;    // its project AV record
  int32_t engineBase = 0; // clip engine frame number of material frame 0
  std::shared_ptr<const GapList> gaps = std::make_shared<GapList>(); // desc.gaps, merged
  bool hasPicture(int32_t materialFrame) const;
};

// ---- Storyboard ----

struct SbElement {
  uint64_t serial = 0; // stable identity, cursors refer to it
  bool insert = false;
  int32_t type = 1;                  // scenes: their type; inserts: 2
  uint64_t owner = 0;                // inserts: the serial of their scene
  VZHANDLE record = 0;               // the storyboard's own copy
  InsertTrimRecord trim{0, 0, 0, 0}; // inserts: first and last frame shown, gap
};

// What one frame of a flattened scene shows.
struct ShownFrame {
  int clip = -1; // original clip index, -1 = nothing
  int32_t materialFrame = 0;
  bool fromInsert = false;
  int insert = -1; // index of the insert among the scene's inserts
  bool operator==(const ShownFrame &) const = default;
};

// An insert as a report or a test sees it.
struct InsertView {
  const SbElement *element = nullptr;
  int32_t at = 0;       // frame of the scene where it starts
  int32_t frames = 0;   // frames it shows
  int32_t sourceIn = 0; // material frame of its first shown frame
  int32_t headHandle = 0;
  int32_t tailHandle = 0;
};

struct SceneView {
  const SbElement *element = nullptr;
  int32_t sourceIn = 0;
  int32_t frames = 0;
  std::vector<InsertView> inserts;
};

class Media {
public:
  Media();
  ~Media();
  Media(const Media &) = delete;
  Media &operator=(const Media &) = delete;

  // Replaces the project with its clips and storyboard. Throws ProjectError for clips that
  // contradict themselves (a trim outside the frames, a storyboard clip that is missing) and
  // for DV and footage clips whose file cannot be shown (missing, not DV or not media, the
  // other standard or frame rate, fewer frames than the clip's). Such a clip without frames
  // (0) takes the file's number of frames.
  void loadProject(const ProjectSpec &project);
  const ProjectSpec &project() const { return project_; }
  int32_t projectNumber() const { return project_.number; }
  bool ntsc() const { return project_.ntsc; }
  int16_t frameWidth() const { return 720; }
  int16_t frameHeight() const { return project_.ntsc ? 480 : 576; }
  // The host information record (128 bytes), null when the project has no picture.
  const void *info() const;

  // ---- AV records ----
  const std::vector<Clip> &clips() const { return clips_; }
  int clipIndex(const std::string &name) const; // -1 = none
  AvRecord *record(VZHANDLE handle);
  const AvRecord *record(VZHANDLE handle) const;
  VZHANDLE recordOfId(uint32_t uniqueId, int32_t project) const; // project clips; 0 = none
  VZHANDLE copyRecord(VZHANDLE handle, AvRecord::Owner owner);   // 0 = no such record
  bool deleteRecord(VZHANDLE handle);                            // operator copies only
  VZHANDLE splitRecord(VZHANDLE handle, int32_t k);              // 0 = nothing split
  int32_t videoFrameOffset(VZHANDLE handle) const;               // -1 = no such record
  // Makes a name unique among the project's clips and the storyboard's records, within
  // maxLength characters.
  std::u16string uniqueName(const std::u16string &name, int32_t maxLength) const;
  bool setRecordName(VZHANDLE handle, std::u16string name); // false = no such record
  // Operator copies that are still alive.
  std::vector<VZHANDLE> operatorRecords() const;

  // ---- storyboard ----
  const std::vector<SbElement> &storyboard() const { return storyboard_; }
  const SbElement *element(uint64_t serial) const;
  VZHANDLE allocScene();
  bool freeScene(VZHANDLE scene);
  bool isScene(VZHANDLE scene) const;
  uint64_t cursor(VZHANDLE scene) const; // the element it denotes, 0 = none
  bool setCursor(VZHANDLE scene, uint64_t serial);
  int32_t lastScene(VZHANDLE scene);
  int32_t nextScene(VZHANDLE scene, VZHANDLE next);
  int32_t sceneCopy(VZHANDLE source, VZHANDLE destination);
  int32_t sceneCmp(VZHANDLE a, VZHANDLE b) const;
  int32_t sceneType(VZHANDLE scene) const;
  int32_t sceneHasInsert(VZHANDLE scene) const;
  int32_t addScene(VZHANDLE after, VZHANDLE record, VZHANDLE scene);
  int32_t addInsert(VZHANDLE scene, VZHANDLE record, VZHANDLE out);
  int32_t insertBeginTrim(VZHANDLE scene, InsertTrimRecord *trim);
  int32_t insertEndTrim(VZHANDLE scene, const InsertTrimRecord *trim);
  int32_t getActiveScene(VZHANDLE scene);
  int32_t setActiveScene(VZHANDLE scene);
  uint64_t activeScene() const { return active_; } // element serial, 0 = none
  void setActSceneSample(int32_t value) { actSceneSample_ = value; }
  int32_t actSceneSample() const { return actSceneSample_; }

  // Scenes (not inserts) in storyboard order, with their inserts and positions.
  std::vector<SceneView> scenes() const;
  // Index of the active scene among scenes(), -1 = none.
  int activeSceneIndex() const;
  // What each frame of a scene shows: the master, with every insert over it from its `at`.
  std::vector<ShownFrame> flattenScene(uint64_t sceneSerial) const;

  // ---- scene requester ----
  struct SceneRequest {
    uint32_t preselected = 0;
    uint32_t chosen = 0; // 0 = cancelled
  };
  const std::vector<SceneRequest> &sceneRequests() const { return sceneRequests_; }
  void noteSceneRequest(uint32_t preselected, uint32_t chosen) {
    sceneRequests_.push_back({preselected, chosen});
  }

  // The pictures of the project's clips.
  Material &material() { return material_; }
  // Draws a field (parity 0 or 1) of a clip's material frame into an image of this media, as
  // the clip engine fetches it: black where the clip has no picture; false = unknown image.
  bool drawField(HostImage *image, int clip, int32_t materialFrame, int parity);

  // ---- images ----
  HostImage *allocImage(int32_t width, int32_t height); // -1, -1 = the frame size
  bool freeImage(HostImage *image);
  bool isImage(const HostImage *image) const;
  size_t liveImages() const { return images_.size(); }

private:
  // The phases of loadProject: the project checked and completed (nothing changes when it
  // throws), the old one forgotten, then the clips and the storyboard put in place.
  std::set<uint32_t> checkProject(ProjectSpec &p, std::vector<ClipSource> &footage);
  void resetProject(const ProjectSpec &p, std::set<uint32_t> ids);
  void installClips(const ProjectSpec &p, std::vector<ClipSource> &footage);
  void installStoryboard(const ProjectSpec &p);

  struct ImageStore {
    HostImage image{};
    std::vector<uint8_t> pixels;
    int16_t capacityWidth = 0, capacityHeight = 0;
  };
  std::vector<uint8_t> sparePixels(size_t bytes); // zeroed, from a freed image where one fits
  void keepPixels(std::vector<uint8_t> pixels);
  static constexpr size_t kSpareImages = 8;
  VZHANDLE newRecord(AvRecord record);
  void countName(const AvRecord &record, bool taken);
  SbElement *elementMut(uint64_t serial);
  void placeElement(size_t pos, const SbElement &element);
  size_t elementIndex(uint64_t serial) const;  // storyboard_.size() = none
  uint64_t ownerOf(uint64_t serial) const;     // the scene an element belongs to
  size_t groupEnd(uint64_t sceneSerial) const; // index after the scene's last insert
  uint32_t newUniqueId();

  ProjectSpec project_;
  std::vector<Clip> clips_;
  std::map<VZHANDLE, AvRecord> records_;
  // The names of the project's and the storyboard's records, with how many records bear each;
  // and for a name and length the number uniqueName gave last (1 = the name itself): every
  // smaller number is still taken while no name has been given up since.
  std::unordered_map<std::u16string, size_t> takenNames_;
  mutable std::map<std::pair<std::u16string, int32_t>, int> lastNumber_;
  VZHANDLE nextRecord_ = 0xA0000001u;
  uint32_t nextUniqueId_ = 0x10000;
  std::set<uint32_t> usedIds_; // of the project's clips and every copy made
  std::array<uint8_t, 128> info_{};

  std::vector<SbElement> storyboard_;
  std::unordered_map<uint64_t, size_t> position_; // element serial -> index in storyboard_
  uint64_t nextSerial_ = 1;
  std::map<VZHANDLE, uint64_t> cursors_;
  VZHANDLE nextScene_ = 0x5C000001u;
  std::map<uint64_t, uint64_t> lastInsertOf_; // scene serial -> insert serial added last
  uint64_t active_ = 0;
  int32_t actSceneSample_ = 0;

  std::vector<SceneRequest> sceneRequests_;

  Material material_;

  std::map<const HostImage *, std::unique_ptr<ImageStore>> images_;
  std::vector<std::vector<uint8_t>> spare_; // buffers of freed images, oldest first
};

// The scaler behind fastPartScale: bilinear, the part (x, y, w, h) of the source onto the
// whole destination; false for images it cannot read.
bool scalePart(const HostImage &source, HostImage &destination, double x, double y, double w,
               double h);

} // namespace sim
