// The calibration file "cameras.dat": four camera records and the selected camera.
#include <cstdio>
#include <cstring>

#include "einmessen.h"
#include "iff.h"

namespace {

constexpr uint32_t kFormCalibration = iffId("MCCL");
constexpr uint32_t kChunkCamera = iffId("MCCV");
constexpr uint32_t kChunkSelected = iffId("MCAC");
constexpr char kFileName[] = "cameras.dat";

} // namespace

// Each record is stored as its raw memory, so the layout of CameraCalibration is the file format:
// changing a field changes what existing files yield.
bool writeCalibrationFile(const char *path, const CameraCalibration *records, uint32_t selected) {
  // The new file replaces the old one only when it is complete.
  ReplacementFile out(path);
  if (out.stream() == nullptr) {
    KV_CAL_ERROR();
    return false;
  }
  try {
    IFF_Form form(out.stream(), "wb", kFormCalibration);
    for (int k = 0; k < kCameraCount; ++k)
      form.WriteChunk(kChunkCamera, sizeof records[k], &records[k]);
    form.WriteChunk(kChunkSelected, sizeof selected, &selected);
    form.Finalize();
  } catch (const IFF_Error &) {
    KV_CAL_ERROR();
    return false;
  }
  if (!out.commit()) {
    KV_CAL_ERROR();
    return false;
  }
  return true;
}

bool Einmessen::writeCalibrationFile() const {
  // The leading :: is needed because the member of the same name hides the free function.
  return ::writeCalibrationFile(workPath(kFileName), records, selectedCamera);
}

// False means null records or an IFF error. A file that does not open or does not begin with
// kIffForm gives true and leaves the caller's values alone.
bool readCalibrationFile(const char *path, CameraCalibration *records, uint32_t *selected) {
  if (records == nullptr)
    return false;
  FILE *file = openRegularFile(path);
  if (file == nullptr)
    return true; // no file yet: nothing calibrated
  unsigned char tag[4];
  // The bytes are joined most significant first, so the test does not depend on the machine's byte
  // order.
  if (std::fread(tag, 1, sizeof tag, file) != sizeof tag ||
      ((uint32_t(tag[0]) << 24) | (uint32_t(tag[1]) << 16) | (uint32_t(tag[2]) << 8) | tag[3]) !=
          kIffForm) {
    KV_CAL_ERROR();
    std::fclose(file);
    return true;
  }
  try {
    IFF_Form form(file, "rb", kFormCalibration);
    // Counts camera chunks, as their order alone names the camera: the first fills records[0], the
    // second records[1]. Those beyond kCameraCount are skipped.
    int read = 0;
    while (form.HasMoreChunks()) {
      ChunkHeader header;
      form.ReadChunkHeader(header);
      if (header.ckID == kChunkSelected) {
        uint32_t value = 0;
        form.ReadBytes(&value, sizeof value);
        // The value later indexes the camera records, so anything above 3 is dropped and the
        // caller's selection stays.
        if (selected != nullptr && value <= 3)
          *selected = value;
      } else if (header.ckID == kChunkCamera && read < kCameraCount) {
        // A record that cannot be read whole leaves the caller's record as it was.
        CameraCalibration record;
        form.ReadBytes(&record, sizeof record);
        records[read++] = record;
      } else {
        form.SkipChunk(header);
      }
    }
  } catch (const IFF_Error &) {
    KV_CAL_ERROR();
    std::fclose(file);
    return false;
  }
  std::fclose(file);
  return true;
}

bool readCalibrationFile(CameraCalibration *records, uint32_t *selected) {
  return readCalibrationFile(workPath(kFileName), records, selected);
}
