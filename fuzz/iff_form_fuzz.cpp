// Fuzz target of the chunk file reader, on in-memory stdio streams. Each input is tried twice:
//   - as a file of its own bytes: after the caller's "FORM" check the target walks the FORM
//     with IFF_Form and requires every chunk header, value and data it reads to be the bytes
//     where the stream stood, the stream only to move on, and a failure to carry one of the
//     reader's texts. Per chunk, the low two bits of its identifier choose how it is read, so
//     that every reading operation meets every kind of chunk:
//       0  SkipChunk
//       1  ReadBytes of the whole data (also of none, which fails), then of the pad byte
//       2  ReadLong, ReadShort and a last ReadBytes over the data, then the pad byte
//       3  ReadBytes of 4 bytes and nothing more, as the operator's files read a known chunk
//     Data sizes over kReadLimit are skipped instead of read;
//   - as the chunk file it describes (described_file.h): every chunk comes back as it went in,
//     and a file cut short or of another form type fails with the text of the operation that
//     meets the damage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "described_file.h"
#include "fuzz_support.h"
#include "iff.h"

namespace {

constexpr uint32_t kFormType = iffId("KVFZ");
constexpr uint32_t kReadLimit = 1u << 16;

// What a walk saw, in order: headers, data and values read, positions; and how it ended.
struct Trace {
  std::vector<uint8_t> events;
  std::string failure; // empty: read to the end of the FORM
  bool formRead = false;
  uint32_t formLength = 0;

  void add(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      events.push_back(uint8_t(value >> shift));
  }
  void add(const uint8_t *bytes, size_t n) { events.insert(events.end(), bytes, bytes + n); }
};

enum Action { kSkip = 0, kWhole = 1, kNumbers = 2, kFour = 3 };

Action actionFor(uint32_t id, uint32_t size) {
  const Action action = Action(id & 3);
  if ((action == kWhole || action == kNumbers) && size > kReadLimit)
    return kSkip;
  return action;
}

// The walk, written once for both readers. Form offers the operations of IFF_Form.
template <typename Form, typename Calls> void walk(Form &form, Calls &calls, Trace &trace) {
  std::vector<uint8_t> buffer;
  while (calls.hasMore(form)) {
    uint32_t id = 0, size = 0;
    calls.header(form, id, size);
    trace.add(id);
    trace.add(size);
    switch (actionFor(id, size)) {
    case kSkip:
      calls.skip(form, id, size);
      break;
    case kWhole:
      buffer.assign(size, 0);
      calls.bytes(form, buffer.data(), size);
      trace.add(buffer.data(), size);
      if (size & 1) {
        uint8_t pad = 0xEE;
        calls.bytes(form, &pad, 1);
        trace.add(&pad, 1);
      }
      break;
    case kNumbers: {
      uint32_t left = size;
      for (; left >= 4; left -= 4)
        trace.add(calls.longValue(form));
      if (left >= 2) {
        trace.add(uint32_t(uint16_t(calls.shortValue(form))));
        left -= 2;
      }
      uint8_t last[2] = {0, 0xEE};
      const size_t tail = left + (size & 1); // the last data byte and the pad byte
      if (tail > 0) {
        calls.bytes(form, last, tail);
        trace.add(last, tail);
      }
      break;
    }
    case kFour: {
      uint8_t four[4];
      calls.bytes(form, four, sizeof four);
      trace.add(four, sizeof four);
      break;
    }
    }
    trace.add(uint32_t(calls.position(form)));
  }
}

// ---- The operator's reader -----------------------------------------------------------------

struct OperatorCalls {
  FILE *stream;
  const uint8_t *data;
  size_t size;
  long previous = 0;
  bool hasMore(IFF_Form &form) {
    const bool more = form.HasMoreChunks();
    // Every chunk moves the stream forward, so a walk cannot come back to where it was.
    const long now = std::ftell(stream);
    KVFUZZ_CHECK(now > previous, "the reader went backwards or stood still");
    previous = now;
    return more;
  }
  // A header is the 8 bytes where the stream stands, big-endian.
  void header(IFF_Form &form, uint32_t &id, uint32_t &ckSize) {
    const long at = std::ftell(stream);
    ChunkHeader h{};
    form.ReadChunkHeader(h);
    id = h.ckID;
    ckSize = h.ckSize;
    KVFUZZ_CHECK(at >= 0 && size_t(at) + 8 <= size && id == kvfuzz::bigEndian32(data + at) &&
                     ckSize == kvfuzz::bigEndian32(data + at + 4),
                 "a chunk header other than the bytes where it stands");
  }
  void skip(IFF_Form &form, uint32_t id, uint32_t size) { form.SkipChunk(ChunkHeader{id, size}); }
  // What a read gives is the bytes where the stream stood (numbers big-endian).
  size_t here() const {
    const long at = std::ftell(stream);
    KVFUZZ_CHECK(at >= 0);
    return size_t(at);
  }
  void bytes(IFF_Form &form, void *out, size_t n) {
    const size_t at = here();
    form.ReadBytes(out, n);
    KVFUZZ_CHECK(at + n <= size && std::memcmp(out, data + at, n) == 0,
                 "data other than the bytes where it stands");
  }
  uint32_t longValue(IFF_Form &form) {
    const size_t at = here();
    uint32_t v = 0;
    form.ReadLong(v);
    KVFUZZ_CHECK(at + 4 <= size && v == kvfuzz::bigEndian32(data + at), "another long value");
    return v;
  }
  int16_t shortValue(IFF_Form &form) {
    const size_t at = here();
    int16_t v = 0;
    form.ReadShort(v);
    KVFUZZ_CHECK(at + 2 <= size && uint16_t(v) == uint16_t((data[at] << 8) | data[at + 1]),
                 "another short value");
    return v;
  }
  long position(IFF_Form &) { return std::ftell(stream); }
};

Trace readWithOperator(const uint8_t *data, size_t size) {
  Trace trace;
  // fmemopen wants a buffer it may call its own; the input stays untouched.
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  FILE *stream = fmemopen(copy.data(), size, "rb");
  KVFUZZ_CHECK(stream != nullptr);
  uint8_t tag[4];
  if (std::fread(tag, 1, sizeof tag, stream) != sizeof tag || !kvfuzz::hasFormTag(tag, 4)) {
    std::fclose(stream);
    trace.failure = "no FORM tag";
    return trace;
  }
  OperatorCalls calls{stream, data, size};
  calls.previous = std::ftell(stream);
  try {
    IFF_Form form(stream, "rb", kFormType);
    KVFUZZ_CHECK(form.file == stream && form.lengthPos == 4 && form.formType == kFormType);
    KVFUZZ_CHECK(std::ftell(stream) == 12, "not at the first chunk header");
    trace.formRead = true;
    trace.formLength = uint32_t(form.formLength);
    walk(form, calls, trace);
    // Reading never changes the length that was read.
    KVFUZZ_CHECK(uint32_t(form.formLength) == trace.formLength);
  } catch (const IFF_Error &error) {
    trace.failure = error.message;
    KVFUZZ_CHECK(!trace.failure.empty(), "an IFF_Error without its text");
  }
  std::fclose(stream);
  return trace;
}

// ---- A described file ---------------------------------------------------------------------

// The failure that reading the described file must end in ("" for none), on an in-memory
// stream, which refuses a seek past its end, when every other chunk is read whole (data, then
// its pad byte) and the rest skipped: the text of the operation that the file's cut stops.
std::string expectedFailure(const kvfuzz::DescribedFile &file) {
  if (file.length() < 8)
    return "IFF_Form() read length failed?";
  if (file.length() < 12)
    return "IFF_Form() read id failed?";
  if (!file.rightType)
    return "IFF_Form() id mismatch?";
  for (size_t index = 0; index < file.chunks.size(); ++index) {
    const kvfuzz::DescribedChunk &c = file.chunks[index];
    const size_t n = c.data.size(), pad = n & 1;
    if (!file.holds(c.offset, 4))
      return "ReadChunkHeader() readlong(ckID) failed?";
    if (!file.holds(c.offset, 8))
      return "ReadChunkHeader() readlong(ckSize) failed?";
    if (index % 2 == 0 && n > 0) {
      if (!file.holds(c.offset + 8, n + pad))
        return "ReadBytes() failed?";
    } else if (!file.holds(c.offset + 8, n + pad)) {
      return "SkipChunk() fseek() failed?";
    }
  }
  return "";
}

// The operator's reader gives back every chunk of the described file as it went in, and
// fails where the file's cut says.
void checkDescribedFile(const uint8_t *data, size_t size) {
  kvfuzz::DescribedFile file = kvfuzz::describeFile(data, size, kFormType, {}, {});
  if (!file.formTag || file.length() < 4)
    return; // the caller's check refuses it
  const std::string expected = expectedFailure(file);
  std::vector<uint8_t> bytes = file.bytes;
  bytes.push_back(0); // fmemopen of no bytes at all is refused
  FILE *stream = fmemopen(bytes.data(), file.length(), "rb");
  KVFUZZ_CHECK(stream != nullptr);
  uint8_t tag[4];
  KVFUZZ_CHECK(std::fread(tag, 1, sizeof tag, stream) == sizeof tag);
  std::string failure;
  size_t index = 0;
  try {
    IFF_Form form(stream, "rb", kFormType);
    for (; form.HasMoreChunks(); ++index) {
      KVFUZZ_CHECK(index < file.chunks.size(), "more chunks than were written");
      const kvfuzz::DescribedChunk &chunk = file.chunks[index];
      ChunkHeader h{};
      form.ReadChunkHeader(h);
      KVFUZZ_CHECK(h.ckID == chunk.id && h.ckSize == chunk.data.size(),
                   "chunk " + std::to_string(index) + " has another header");
      if (index % 2 == 1 || chunk.data.empty()) {
        form.SkipChunk(h);
        continue;
      }
      std::vector<uint8_t> got(chunk.data.size());
      form.ReadBytes(got.data(), got.size());
      KVFUZZ_CHECK(got == chunk.data, "chunk " + std::to_string(index) + " has other data");
      if (got.size() & 1) {
        uint8_t pad = 0xEE;
        form.ReadBytes(&pad, 1);
        KVFUZZ_CHECK(pad == 0, "the pad byte is not where it was written");
      }
    }
  } catch (const IFF_Error &error) {
    failure = error.message;
  }
  std::fclose(stream);
  KVFUZZ_CHECK(failure == expected,
               "failed with \"" + failure + "\", expected \"" + expected + "\"");
  if (expected.empty())
    KVFUZZ_CHECK(index == file.chunks.size(), "fewer chunks than were written");
}

// The texts a read may fail with: the chunk file reader's own.
bool knownFailure(const std::string &text) {
  static const char *const texts[] = {"",
                                      "no FORM tag",
                                      "IFF_Form() ftell() failed?",
                                      "IFF_Form() read length failed?",
                                      "IFF_Form() read id failed?",
                                      "IFF_Form() id mismatch?",
                                      "ReadChunkHeader() ftell() failed?",
                                      "ReadChunkHeader() readlong(ckID) failed?",
                                      "ReadChunkHeader() readlong(ckSize) failed?",
                                      "SkipChunk() fseek() failed?",
                                      "ReadBytes() failed?",
                                      "ReadLong() failed?",
                                      "ReadShort() failed?"};
  return std::find(std::begin(texts), std::end(texts), text) != std::end(texts);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input's own bytes: every header and value is what stands where the stream stood, the
  // stream only moves on, and a failure is one of the reader's texts.
  const Trace actual = readWithOperator(data, size);
  KVFUZZ_CHECK(knownFailure(actual.failure), "failed with \"" + actual.failure + "\"");
  KVFUZZ_CHECK(actual.formRead == (size >= 12 && kvfuzz::hasFormTag(data, size) &&
                                   kvfuzz::bigEndian32(data + 8) == kFormType),
               "the FORM read or refused wrongly");
  checkDescribedFile(data, size);
  return 0;
}
