// The editor state file: which clip each camera channel holds, one file per project.
#include <cstdio>
#include <cstring>

#include "iff.h"
#include "kvartet.h"
#include "vztarn2.h"

namespace {

// The project number fills the three-digit field, so project 7 uses scenes007.dat.
constexpr const char *kStateFileName = "scenes%03ld.dat";
constexpr uint32_t kFormType = iffId("MCLS");
constexpr uint32_t kChunkChannel = iffId("KVSI");    // clip id and trim-in
constexpr uint32_t kChunkOldChannel = iffId("MCSI"); // clip id only

// The payload words stand in the file in the host's byte order.
struct ChannelRecord {
  // Zero marks an empty channel.
  uint32_t sceneId;
  int32_t trimIn;
};
// Records are written and read as raw bytes, so a change of size or field order changes the file
// format.
static_assert(sizeof(ChannelRecord) == 8);

} // namespace

// Writes one chunk per channel in channel order, empty ones included, because readEditorState()
// tells channels apart only by position.
bool MultiCamEditor::writeEditorState() {
  // The new file replaces the old one only once it is complete.
  ReplacementFile out(workPath(kStateFileName));
  if (out.stream() == nullptr) {
    KV_ERROR();
    return false;
  }
  try {
    IFF_Form form(out.stream(), "wb", kFormType);
    for (const CameraChannel &channel : channels) {
      ChannelRecord record{0, 0};
      if (channel.loaded())
        record = ChannelRecord{channel.sceneId, channel.trimIn};
      // Each chunk takes 8 header and 8 payload bytes, so four channels after the 12-byte form
      // header make 76 bytes.
      form.WriteChunk(kChunkChannel, sizeof record, &record);
    }
    form.Finalize();
  } catch (const IFF_Error &) {
    KV_ERROR();
    return false;
  }
  if (!out.commit()) {
    KV_ERROR();
    return false;
  }
  return true;
}

// A missing file or one without the FORM tag counts as success and leaves the channels alone; only
// an IFF_Error returns false, and channels restored before it stay assigned.
bool MultiCamEditor::readEditorState() {
  std::FILE *file = openRegularFile(workPath(kStateFileName));
  if (file == nullptr)
    return true;
  unsigned char tag[4];
  if (std::fread(tag, 1, sizeof tag, file) != sizeof tag ||
      ((uint32_t(tag[0]) << 24) | (uint32_t(tag[1]) << 16) | (uint32_t(tag[2]) << 8) |
       uint32_t(tag[3])) != kIffForm) {
    KV_ERROR();
    std::fclose(file);
    return true;
  }
  bool ok = true;
  try {
    IFF_Form form(file, "rb", kFormType);
    int channel = 0;
    while (form.HasMoreChunks()) {
      ChunkHeader header{};
      form.ReadChunkHeader(header);
      const bool known = header.ckID == kChunkChannel || header.ckID == kChunkOldChannel;
      // Skipped chunks do not advance the channel, and the limit keeps the index within 0 to 3.
      if (!known || channel > 3) {
        form.SkipChunk(header);
        continue;
      }
      ChannelRecord record{0, 0};
      // The old form holds only the id, so trimIn stays 0.
      if (header.ckID == kChunkOldChannel)
        form.ReadBytes(&record.sceneId, sizeof record.sceneId);
      else
        form.ReadBytes(&record, sizeof record);
      if (record.sceneId != 0) {
        VZHANDLE source = mainGetAVRecordFromId(record.sceneId, mainGetActiveProjectNumber(), 1);
        if (source != 0) {
          channels[channel].assign(source);
          channels[channel].trimIn = record.trimIn;
        }
      }
      // Empty channels and clips the project lacks still use up their position: ids 12, 999
      // (unknown), 13, 0 fill the first and third channels.
      ++channel;
    }
  } catch (const IFF_Error &) {
    KV_ERROR();
    ok = false;
  }
  std::fclose(file);
  return ok;
}
