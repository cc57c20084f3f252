// The chunk file reader and writer.
#include "iff.h"

#include <climits>
#include <cstring>

IFF_Error::IFF_Error(const char *text) {
  message[0] = '\0';
  if (text == nullptr)
    return;
  size_t length = 0;
  while (length < sizeof message && text[length] != '\0')
    ++length;
  if (length < sizeof message)
    std::memcpy(message, text, length + 1);
}

namespace {

void putBigEndian32(uint8_t *out, uint32_t value) {
  out[0] = uint8_t(value >> 24);
  out[1] = uint8_t(value >> 16);
  out[2] = uint8_t(value >> 8);
  out[3] = uint8_t(value);
}

uint32_t getBigEndian32(const uint8_t *in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) |
         uint32_t(in[3]);
}

bool writeBigEndian32(FILE *file, uint32_t value) {
  uint8_t bytes[4];
  putBigEndian32(bytes, value);
  return std::fwrite(bytes, sizeof bytes, 1, file) == 1;
}

bool readBigEndian32(FILE *file, uint32_t &value) {
  uint8_t bytes[4];
  if (std::fread(bytes, sizeof bytes, 1, file) != 1)
    return false;
  value = getBigEndian32(bytes);
  return true;
}

bool isMode(const char *mode, const char *wanted) {
  return std::strcmp(mode, wanted) == 0;
}

} // namespace

IFF_Form::IFF_Form(FILE *stream, const char *modeText, uint32_t type)
    : file(nullptr), formType(0), lengthPos(0), mode{}, formLength(0) {
  if (stream == nullptr)
    throw IFF_Error("IFF_Form() file == 0?");
  // No mode at all is as unusable as one that does not fit.
  size_t modeLength = 0;
  if (modeText != nullptr)
    while (modeLength < sizeof mode && modeText[modeLength] != '\0')
      ++modeLength;
  if (modeText == nullptr || modeLength >= sizeof mode)
    throw IFF_Error("IFF_Form() mode too long!");

  file = stream;
  std::memcpy(mode, modeText, modeLength + 1);
  lengthPos = std::ftell(file);
  if (lengthPos == -1)
    throw IFF_Error("IFF_Form() ftell() failed?");

  if (isMode(mode, "rb")) {
    uint32_t length = 0;
    if (!readBigEndian32(file, length))
      throw IFF_Error("IFF_Form() read length failed?");
    formLength = int32_t(length);
    if (!readBigEndian32(file, formType))
      throw IFF_Error("IFF_Form() read id failed?");
    if (formType != type)
      throw IFF_Error("IFF_Form() id mismatch?");
    return;
  }

  if (!writeBigEndian32(file, kIffForm))
    throw IFF_Error("IFF_Form(wb) write FORM failed?");
  lengthPos = std::ftell(file);
  if (lengthPos == -1)
    throw IFF_Error("IFF_Form(wb) ftell() failed?");
  if (!writeBigEndian32(file, 0))
    throw IFF_Error("IFF_Form(wb) write len failed?");
  formType = type;
  if (!writeBigEndian32(file, formType))
    throw IFF_Error("IFF_Form(wb) write id failed?");
  formLength = 4;
}

IFF_Form::~IFF_Form() {
  file = nullptr;
}

namespace {

// The FORM length field is 32 bits wide: a write that would not fit in it is refused.
bool fitsLength(int32_t formLength, size_t n) {
  return n <= size_t(UINT32_MAX - uint32_t(formLength));
}

int32_t addLength(int32_t formLength, size_t n) {
  return int32_t(uint32_t(formLength) + uint32_t(n));
}

} // namespace

void IFF_Form::WriteChunkHeader(const ChunkHeader &header) {
  if (file == nullptr || !fitsLength(formLength, 4) || !writeBigEndian32(file, header.ckID))
    throw IFF_Error("WriteChunkHeader() writelong(ckID) failed?");
  formLength = addLength(formLength, 4);
  if (!fitsLength(formLength, 4) || !writeBigEndian32(file, header.ckSize))
    throw IFF_Error("WriteChunkHeader() writelong(ckSize) failed?");
  formLength = addLength(formLength, 4);
}

void IFF_Form::WriteBytes(const void *data, size_t n) {
  // A record of zero bytes is never transferred, so n == 0 fails like a failed write.
  if (file == nullptr || data == nullptr || n == 0 || !fitsLength(formLength, n) ||
      std::fwrite(data, n, 1, file) != 1)
    throw IFF_Error("WriteBytes() failed?");
  formLength = addLength(formLength, n);
}

void IFF_Form::WriteLong(uint32_t value) {
  if (file == nullptr || !fitsLength(formLength, 4) || !writeBigEndian32(file, value))
    throw IFF_Error("WriteLong() failed?");
  formLength = addLength(formLength, 4);
}

void IFF_Form::WriteShort(uint32_t value) {
  const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  if (file == nullptr || !fitsLength(formLength, 2) ||
      std::fwrite(bytes, sizeof bytes, 1, file) != 1)
    throw IFF_Error("WriteShort() failed?");
  formLength = addLength(formLength, 2);
}

void IFF_Form::WriteChunk(uint32_t id, uint32_t size, const void *data) {
  WriteChunkHeader(ChunkHeader{id, size});
  WriteBytes(data, size);
  if (size & 1) {
    const uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
}

void IFF_Form::Finalize() {
  if (file != nullptr && isMode(mode, "wb")) {
    // A failed flush here means data bytes were lost; it is reported with the length below.
    const bool dataFlushed = std::fflush(file) == 0;
    const long end = std::ftell(file);
    if (end == -1)
      throw IFF_Error("Finalize(wb) ftell() failed?");
    if (std::fseek(file, lengthPos, SEEK_SET) != 0)
      throw IFF_Error("Finalize(wb) fseek() failed?");
    // Flushed at once, so that a write that fails only on its way to the file is seen here.
    const bool lengthWritten =
        writeBigEndian32(file, uint32_t(formLength)) && std::fflush(file) == 0;
    std::fseek(file, end, SEEK_SET);
    if (!dataFlushed || !lengthWritten || std::ferror(file))
      throw IFF_Error("Finalize(wb) writing length failed?");
  }
  file = nullptr;
}

bool IFF_Form::HasMoreChunks() {
  const long position = file != nullptr ? std::ftell(file) : -1;
  if (position == -1)
    throw IFF_Error("ReadChunkHeader() ftell() failed?");
  // The length field is unsigned; 64-bit sums cannot overflow on the 32-bit builds.
  const int64_t formEnd = int64_t(lengthPos) + 4 + int64_t(uint32_t(formLength));
  return int64_t(position) + 8 <= formEnd;
}

void IFF_Form::ReadChunkHeader(ChunkHeader &header) {
  if (file == nullptr || !readBigEndian32(file, header.ckID))
    throw IFF_Error("ReadChunkHeader() readlong(ckID) failed?");
  if (!readBigEndian32(file, header.ckSize))
    throw IFF_Error("ReadChunkHeader() readlong(ckSize) failed?");
}

void IFF_Form::SkipChunk(const ChunkHeader &header) {
  // Sizes of 2^31 and more cannot be sought over as a forward offset; the skip never moves
  // the position backwards, so such a chunk (and one that would overflow the position) fails.
  if (file == nullptr || header.ckSize >= 0x80000000u)
    throw IFF_Error("SkipChunk() fseek() failed?");
  const uint32_t step = header.ckSize + (header.ckSize & 1);
  const long position = std::ftell(file);
  if (position == -1 || uint64_t(step) > uint64_t(LONG_MAX - position) ||
      std::fseek(file, long(step), SEEK_CUR) != 0)
    throw IFF_Error("SkipChunk() fseek() failed?");
}

void IFF_Form::ReadBytes(void *buffer, size_t n) {
  if (file == nullptr || buffer == nullptr || n == 0 || std::fread(buffer, n, 1, file) != 1)
    throw IFF_Error("ReadBytes() failed?");
}

void IFF_Form::ReadLong(uint32_t &value) {
  if (file == nullptr || !readBigEndian32(file, value))
    throw IFF_Error("ReadLong() failed?");
}

void IFF_Form::ReadShort(int16_t &value) {
  uint8_t bytes[2];
  if (file == nullptr || std::fread(bytes, sizeof bytes, 1, file) != 1)
    throw IFF_Error("ReadShort() failed?");
  value = int16_t(uint16_t((uint16_t(bytes[0]) << 8) | bytes[1]));
}
