// A chunk file that the fuzz input describes instead of being: a form type that is right or
// wrong, a "FORM" tag that may be missing, a list of chunks chosen from the format's table of
// identifiers (and others), and a length at which the file is cut. An encoder of its own lays
// it out as the chunk file layout says: "FORM", the big-endian length of what follows, the
// form type, then per chunk its identifier, its big-endian data size, the data and a zero pad
// byte after odd data. Because the targets know what went into the file, they can say what a
// reader must give back without reading the bytes the way the reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kvfuzz {

// The input, consumed byte by byte; past its end it reads as zeros.
class InputBytes {
public:
  InputBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v = (v << 8) | byte();
    return v;
  }
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out;
    for (size_t k = 0; k < n; ++k)
      out.push_back(byte());
    return out;
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// A chunk of the format's table: its identifier and the data size it is written with.
struct ChunkKind {
  uint32_t id;
  uint32_t size;
};

struct DescribedChunk {
  uint32_t id;
  std::vector<uint8_t> data;
  size_t offset; // of its header in the whole file
  bool known;    // one of the table's kinds
};

struct DescribedFile {
  std::vector<uint8_t> bytes; // as far as the file was cut
  std::vector<DescribedChunk> chunks;
  bool formTag = true;
  bool rightType = true;
  size_t fullLength = 0;

  // Whether n bytes at offset are in the file.
  bool holds(size_t offset, size_t n) const { return offset + n <= bytes.size(); }
  size_t length() const { return bytes.size(); }
};

inline void putBig32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}

inline void putLittle32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8)
    out.push_back(uint8_t(v >> shift));
}

// The data of a known chunk, made by the target from the input (its table size long).
using KnownData = std::function<std::vector<uint8_t>(InputBytes &, const ChunkKind &)>;

// The first input byte: bit 0 a wrong form type, bit 1 no "FORM" tag, bit 2 the file cut at
// the next two bytes (modulo its length). Then chunks while input lasts, at most 12: a byte
// whose value picks a kind of the table or, past the table, a chunk of another identifier with
// up to 63 bytes of data.
inline DescribedFile describeFile(const uint8_t *data, size_t size, uint32_t formType,
                                  const std::vector<ChunkKind> &kinds, const KnownData &knownData) {
  InputBytes in(data, size);
  DescribedFile file;
  const uint8_t flags = in.byte();
  file.rightType = (flags & 1) == 0;
  file.formTag = (flags & 2) == 0;
  const bool cut = (flags & 4) != 0;
  const uint32_t cutAt = cut ? (uint32_t(in.byte()) << 8) | in.byte() : 0;

  std::vector<uint8_t> body;
  putBig32(body, file.rightType ? formType : formType ^ 0x20u);
  while (!in.empty() && file.chunks.size() < 12) {
    const uint8_t pick = in.byte();
    DescribedChunk chunk{};
    if (pick % (kinds.size() + 2) < kinds.size()) {
      const ChunkKind &kind = kinds[pick % (kinds.size() + 2)];
      chunk.id = kind.id;
      chunk.data = knownData(in, kind);
      chunk.data.resize(kind.size);
      chunk.known = true;
    } else {
      chunk.id = in.word();
      for (const ChunkKind &kind : kinds)
        if (chunk.id == kind.id)
          chunk.id ^= 0x01000000u;
      chunk.data = in.bytes(in.byte() % 64);
    }
    chunk.offset = 8 + body.size();
    putBig32(body, chunk.id);
    putBig32(body, uint32_t(chunk.data.size()));
    body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.data.size() & 1)
      body.push_back(0);
    file.chunks.push_back(std::move(chunk));
  }
  file.bytes = file.formTag ? std::vector<uint8_t>{'F', 'O', 'R', 'M'}
                            : std::vector<uint8_t>{'F', 'O', 'R', 'N'};
  putBig32(file.bytes, uint32_t(body.size()));
  file.bytes.insert(file.bytes.end(), body.begin(), body.end());
  file.fullLength = file.bytes.size();
  if (cut)
    file.bytes.resize(cutAt % (file.fullLength + 1));
  return file;
}

// How reading a described file goes, as the chunk file layout and the readers' tables say: a
// file without its "FORM" tag (or shorter than it) is refused before the FORM; one cut inside
// the FORM's length or type, or with another form type, fails there; otherwise every chunk
// whose header is whole is visited in order, and `visit` says how many data bytes the reader
// reads of it (0 = it seeks over the chunk, which a file allows past its end). The walk ends
// at the first chunk whose header or read data is cut.
enum class Walk { NoFormTag, Failed, Whole };

inline Walk walkDescribed(const DescribedFile &file,
                          const std::function<size_t(const DescribedChunk &)> &readBytesOf,
                          const std::function<void(const DescribedChunk &)> &visit) {
  if (!file.formTag || file.length() < 4)
    return Walk::NoFormTag;
  if (file.length() < 12 || !file.rightType)
    return Walk::Failed;
  for (const DescribedChunk &chunk : file.chunks) {
    if (!file.holds(chunk.offset, 8))
      return Walk::Failed;
    const size_t n = readBytesOf(chunk);
    if (n > 0 && !file.holds(chunk.offset + 8, n))
      return Walk::Failed;
    visit(chunk);
  }
  return Walk::Whole;
}

} // namespace kvfuzz
