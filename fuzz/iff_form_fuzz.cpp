// Fuzz target of the chunk file reader: the input is a file on an in-memory stdio stream.
// After the caller's "FORM" check the target walks the FORM with IFF_Form and, in step, with
// the reference reader, and requires both to see the same chunk headers, the same data and
// the same failure text at the same place. Per chunk, the low two bits of its identifier
// choose how it is read, so that every reading operation meets every kind of chunk:
//   0  SkipChunk
//   1  ReadBytes of the whole data (also of none, which fails), then of the pad byte
//   2  ReadLong, ReadShort and a last ReadBytes over the data, then the pad byte
//   3  ReadBytes of 4 bytes and nothing more, as the operator's files read a known chunk
// Data sizes over kReadLimit are skipped instead of read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    for (int shift = 24; shift >= 0; shift -= 8) events.push_back(uint8_t(value >> shift));
  }
  void add(const uint8_t* bytes, size_t n) { events.insert(events.end(), bytes, bytes + n); }
};

enum Action { kSkip = 0, kWhole = 1, kNumbers = 2, kFour = 3 };

Action actionFor(uint32_t id, uint32_t size) {
  const Action action = Action(id & 3);
  if ((action == kWhole || action == kNumbers) && size > kReadLimit) return kSkip;
  return action;
}

// The walk, written once for both readers. Form offers the operations of IFF_Form.
template <typename Form, typename Calls> void walk(Form& form, Calls& calls, Trace& trace) {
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
      for (; left >= 4; left -= 4) trace.add(calls.longValue(form));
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
  FILE* stream;
  long previous = 0;
  bool hasMore(IFF_Form& form) {
    const bool more = form.HasMoreChunks();
    // Every chunk moves the stream forward, so a walk cannot come back to where it was.
    const long now = std::ftell(stream);
    KVFUZZ_CHECK(now > previous, "the reader went backwards or stood still");
    previous = now;
    return more;
  }
  void header(IFF_Form& form, uint32_t& id, uint32_t& size) {
    ChunkHeader h{};
    form.ReadChunkHeader(h);
    id = h.ckID;
    size = h.ckSize;
  }
  void skip(IFF_Form& form, uint32_t id, uint32_t size) { form.SkipChunk(ChunkHeader{id, size}); }
  void bytes(IFF_Form& form, void* out, size_t n) { form.ReadBytes(out, n); }
  uint32_t longValue(IFF_Form& form) {
    uint32_t v = 0;
    form.ReadLong(v);
    return v;
  }
  int16_t shortValue(IFF_Form& form) {
    int16_t v = 0;
    form.ReadShort(v);
    return v;
  }
  long position(IFF_Form&) { return std::ftell(stream); }
};

Trace readWithOperator(const uint8_t* data, size_t size) {
  Trace trace;
  // fmemopen wants a buffer it may call its own; the input stays untouched.
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  FILE* stream = fmemopen(copy.data(), size, "rb");
  KVFUZZ_CHECK(stream != nullptr);
  uint8_t tag[4];
  if (std::fread(tag, 1, sizeof tag, stream) != sizeof tag || !kvfuzz::hasFormTag(tag, 4)) {
    std::fclose(stream);
    trace.failure = "no FORM tag";
    return trace;
  }
  OperatorCalls calls{stream};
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
  } catch (const IFF_Error& error) {
    trace.failure = error.message;
    KVFUZZ_CHECK(!trace.failure.empty(), "an IFF_Error without its text");
  }
  std::fclose(stream);
  return trace;
}

// ---- The reference reader ------------------------------------------------------------------

struct ModelCalls {
  kvfuzz::ModelStream& stream;
  bool hasMore(kvfuzz::ModelForm& form) { return form.hasMoreChunks(); }
  void header(kvfuzz::ModelForm& form, uint32_t& id, uint32_t& size) { form.readChunkHeader(id, size); }
  void skip(kvfuzz::ModelForm& form, uint32_t, uint32_t size) { form.skipChunk(size); }
  void bytes(kvfuzz::ModelForm& form, void* out, size_t n) { form.readBytes(out, n); }
  uint32_t longValue(kvfuzz::ModelForm& form) { return form.readLong(); }
  int16_t shortValue(kvfuzz::ModelForm& form) { return form.readShort(); }
  uint64_t position(kvfuzz::ModelForm&) { return stream.tell(); }
};

Trace readWithModel(const uint8_t* data, size_t size) {
  Trace trace;
  kvfuzz::ModelStream stream(data, size, false);
  uint8_t tag[4];
  if (!stream.read(tag, sizeof tag) || !kvfuzz::hasFormTag(tag, 4)) {
    trace.failure = "no FORM tag";
    return trace;
  }
  ModelCalls calls{stream};
  try {
    kvfuzz::ModelForm form(stream, kFormType);
    trace.formRead = true;
    trace.formLength = form.formLength;
    walk(form, calls, trace);
  } catch (const kvfuzz::ModelError& error) {
    trace.failure = error.text;
  }
  return trace;
}

std::string describe(const Trace& t) {
  return "events " + std::to_string(t.events.size()) + ", end \"" + t.failure + "\"";
}

// ---- A file of known chunks ----------------------------------------------------------------

// The input read as a list of chunks (an identifier, a length byte, that many data bytes),
// written out by an encoder of its own from the chunk file layout: "FORM", the big-endian
// length of what follows, the form type, then per chunk its identifier, its big-endian data
// size, the data and a zero pad byte after odd data. The operator's reader must give back
// every chunk as it went in, so a fault it shares with the reference reader still shows here.
struct KnownChunk {
  uint32_t id;
  std::vector<uint8_t> data;
};

std::vector<KnownChunk> chunksOf(const uint8_t *data, size_t size) {
  std::vector<KnownChunk> chunks;
  size_t at = 0;
  while (at + 5 <= size && chunks.size() < 32) {
    KnownChunk chunk{kvfuzz::bigEndian32(data + at), {}};
    const size_t n = std::min<size_t>(data[at + 4] % 64, size - at - 5);
    chunk.data.assign(data + at + 5, data + at + 5 + n);
    chunks.push_back(chunk);
    at += 5 + n;
  }
  return chunks;
}

void putBig(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> formBytes(uint32_t type, const std::vector<KnownChunk> &chunks) {
  std::vector<uint8_t> body;
  putBig(body, type);
  for (const KnownChunk &c : chunks) {
    putBig(body, c.id);
    putBig(body, uint32_t(c.data.size()));
    body.insert(body.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1)
      body.push_back(0);
  }
  std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
  putBig(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Reads every other chunk whole (data, then its pad byte) and skips the rest.
void checkKnownChunks(const uint8_t *data, size_t size) {
  const std::vector<KnownChunk> chunks = chunksOf(data, size);
  std::vector<uint8_t> file = formBytes(kFormType, chunks);
  FILE *stream = fmemopen(file.data(), file.size(), "rb");
  KVFUZZ_CHECK(stream != nullptr);
  uint8_t tag[4];
  KVFUZZ_CHECK(std::fread(tag, 1, sizeof tag, stream) == sizeof tag);
  size_t index = 0;
  try {
    IFF_Form form(stream, "rb", kFormType);
    for (; form.HasMoreChunks(); ++index) {
      KVFUZZ_CHECK(index < chunks.size(), "more chunks than were written");
      const KnownChunk &expected = chunks[index];
      ChunkHeader h{};
      form.ReadChunkHeader(h);
      KVFUZZ_CHECK(h.ckID == expected.id && h.ckSize == expected.data.size(),
                   "chunk " + std::to_string(index) + " has another header");
      if (index % 2 == 1 || expected.data.empty()) {
        form.SkipChunk(h);
        continue;
      }
      std::vector<uint8_t> got(expected.data.size());
      form.ReadBytes(got.data(), got.size());
      KVFUZZ_CHECK(got == expected.data, "chunk " + std::to_string(index) + " has other data");
      if (got.size() & 1) {
        uint8_t pad = 0xEE;
        form.ReadBytes(&pad, 1);
        KVFUZZ_CHECK(pad == 0, "the pad byte is not where it was written");
      }
    }
  } catch (const IFF_Error &error) {
    kvfuzz::fail("a well-formed file failed to read", error.message);
  }
  std::fclose(stream);
  KVFUZZ_CHECK(index == chunks.size(), "fewer chunks than were written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Trace expected = readWithModel(data, size);
  const Trace actual = readWithOperator(data, size);
  KVFUZZ_CHECK(actual.failure == expected.failure,
               "operator " + describe(actual) + ", expected " + describe(expected));
  KVFUZZ_CHECK(actual.formRead == expected.formRead && actual.formLength == expected.formLength);
  KVFUZZ_CHECK(actual.events == expected.events,
               "operator " + describe(actual) + ", expected " + describe(expected));
  checkKnownChunks(data, size);
  return 0;
}
