// Chunk files: one FORM container of a four-character form type and a sequence of chunks
// (identifier, size, data, pad byte to an even size). Headers are big-endian on every build;
// chunk data are the caller's raw bytes. Every failure throws IFF_Error; the stream belongs
// to the caller, who opens and closes it.
//
// ReplacementFile writes a file beside its target and replaces the target only once the new
// file is complete, so that a failed write never destroys the previous good file.
#ifndef KVARTET_IFF_H
#define KVARTET_IFF_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A four-character identifier as a number, first character in the most significant byte:
// iffId("FORM") == 0x464F524D.
constexpr uint32_t iffId(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kIffForm = iffId("FORM");

// The error of every chunk file operation. Keeps a text of at most 63 characters; a longer
// text (or none) leaves it empty.
class IFF_Error {
public:
  explicit IFF_Error(const char *text);
  ~IFF_Error() {}
  char message[64];
};

struct ChunkHeader {
  uint32_t ckID;   // host order
  uint32_t ckSize; // data bytes, without header and pad byte
};

// One open FORM on one stream.
// Mode "rb": the caller has already read and checked the "FORM" tag; the constructor reads
// the length and the form type and throws on a different form type.
// Any other mode of up to 7 characters writes a FORM header; only "wb" has its length field
// patched by Finalize.
class IFF_Form {
public:
  IFF_Form(FILE *file, const char *mode, uint32_t formType);
  ~IFF_Form();
  IFF_Form(const IFF_Form &) = delete;
  IFF_Form &operator=(const IFF_Form &) = delete;

  // Writing. Each adds the bytes it wrote to formLength.
  void WriteChunkHeader(const ChunkHeader &header);
  void WriteBytes(const void *data, size_t n); // n == 0 fails
  void WriteLong(uint32_t value);
  void WriteShort(uint32_t value); // the low 16 bits
  // Header, data and, for an odd size, one zero pad byte. A size of 0 fails like WriteBytes
  // of nothing, after the header has gone out: the caller abandons the form.
  void WriteChunk(uint32_t id, uint32_t size, const void *data);
  // "wb": writes formLength into the length field and leaves the stream at the end of the
  // data. Once it returns (at once for other modes) the object is done with the stream and
  // file is null. After any throw the caller abandons the object and closes the stream.
  void Finalize();

  // Reading.
  bool HasMoreChunks();
  void ReadChunkHeader(ChunkHeader &header);
  void SkipChunk(const ChunkHeader &header); // right after ReadChunkHeader; never backwards
  void ReadBytes(void *buffer, size_t n);    // n == 0 fails; leaves a pad byte in place
  void ReadLong(uint32_t &value);
  void ReadShort(int16_t &value);

  FILE *file;
  uint32_t formType;
  long lengthPos; // position of the length field, as ftell gives it
  char mode[8];
  int32_t formLength; // reading: as read; writing: bytes written after the length field
};

// Opens an existing regular file for binary reading; null for anything else (missing, a
// folder, a FIFO, a device), and never waits for a writer.
FILE *openRegularFile(const char *path);

// A file that replaces `target` only when commit() succeeds.
//
//   ReplacementFile out(path);
//   if (!out.stream()) ...fail...
//   IFF_Form form(out.stream(), "wb", type); ...; form.Finalize();
//   if (!out.commit()) ...fail...
//
// The new file lies in the target's folder under a fresh name derived from the target's,
// created only where no file stands; it takes over the target's group, permissions and, where
// the process may give files away, owner. A target that is not a regular file this process may
// write gives no stream; a symbolic link in its place is followed and stays. A failed commit,
// or destroying the object without commit, removes the new file and leaves the target as it
// was. Where no new file can stand beside the target (a folder the process may not write) or
// the new file cannot have the target's group, the target is written over in place once all
// contents are written (POSIX builds): it keeps its owner, group and permissions, and only a
// failure of that last write can leave it cut short. Never throws; a null or empty target
// gives no stream and a failing commit.
class ReplacementFile {
public:
  explicit ReplacementFile(const char *target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile &) = delete;
  ReplacementFile &operator=(const ReplacementFile &) = delete;

  // The new file, open for binary writing; null when it could not be created or after commit.
  FILE *stream() { return file; }
  // Flushes and closes the new file and, only if every write succeeded, puts it in the
  // target's place. True when the target now holds the new contents.
  bool commit();

private:
  void discard();
  void stageInPlace();

  FILE *file = nullptr;
  bool inPlace = false; // file holds the contents for writing over the target in place
  std::string targetPath;
  std::string newPath;
};

#endif
