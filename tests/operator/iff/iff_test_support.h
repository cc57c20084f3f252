// Shared helpers of the chunk file tests: a scratch folder, whole-file reads and writes,
// and a plain reader and writer built on IFF_Form.
#ifndef KVARTET_TESTS_IFF_SUPPORT_H
#define KVARTET_TESTS_IFF_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "iff.h"

#ifdef _WIN32
#include <process.h>
#define KV_TEST_PID _getpid()
#else
#include <unistd.h>
#define KV_TEST_PID getpid()
#endif

using Bytes = std::vector<uint8_t>;

struct Chunk {
  uint32_t id;
  Bytes data;
  bool operator==(const Chunk &) const = default;
};

// A fresh folder for one test, removed with everything in it afterwards. The process id keeps
// test runs of several builds at once apart.
class ScratchDir {
public:
  ScratchDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kv-iff-" + std::to_string(KV_TEST_PID) + "-" + info->test_suite_name() +
                       "-" + info->name();
    for (char &c : name)
      if (c == '/')
        c = '_';
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const char *name) const { return (path / name).string(); }
  // Names of everything in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path path;
};

inline Bytes readAll(const std::string &path) {
  Bytes bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF)
      bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  return bytes;
}

inline void writeAll(const std::string &path, const Bytes &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), bytes.size(), 1, f), 1u);
  }
  ASSERT_EQ(std::fclose(f), 0);
}

inline void append32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(uint8_t(v >> shift));
}

// The file layout built by hand, for comparisons with what IFF_Form writes.
inline Bytes formBytes(uint32_t type, const std::vector<Chunk> &chunks, int64_t length = -1) {
  Bytes body;
  append32(body, type);
  for (const Chunk &c : chunks) {
    append32(body, c.id);
    append32(body, uint32_t(c.data.size()));
    body.insert(body.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1)
      body.push_back(0);
  }
  Bytes file;
  append32(file, kIffForm);
  append32(file, length < 0 ? uint32_t(body.size()) : uint32_t(length));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Writes a whole FORM in the operator's way: constructor, WriteChunk for each (the header alone
// for an empty one), Finalize.
inline void writeForm(FILE *f, uint32_t type, const std::vector<Chunk> &chunks) {
  IFF_Form form(f, "wb", type);
  for (const Chunk &c : chunks) {
    // WriteChunk transfers no empty record: an empty chunk is its header alone.
    if (c.data.empty())
      form.WriteChunkHeader(ChunkHeader{c.id, 0});
    else
      form.WriteChunk(c.id, uint32_t(c.data.size()), c.data.data());
  }
  form.Finalize();
}

// Reads a whole FORM, as the callers do, after checking the "FORM" tag itself. Chunk i is read
// with ReadBytes (and its pad byte read as well) when bit i % 64 of readMask is set and
// skipped with SkipChunk otherwise; a skipped chunk comes back with its size in zero bytes.
inline std::vector<Chunk> readForm(FILE *f, uint32_t type, uint64_t readMask = ~uint64_t(0)) {
  uint8_t tag[4];
  if (std::fread(tag, 4, 1, f) != 1)
    throw IFF_Error("test: no FORM tag");
  IFF_Form form(f, "rb", type);
  std::vector<Chunk> chunks;
  while (form.HasMoreChunks()) {
    ChunkHeader header;
    form.ReadChunkHeader(header);
    Chunk chunk{header.ckID, Bytes(header.ckSize)};
    if ((readMask >> (chunks.size() % 64)) & 1) {
      if (header.ckSize != 0)
        form.ReadBytes(chunk.data.data(), header.ckSize);
      if (header.ckSize & 1) {
        uint8_t pad;
        form.ReadBytes(&pad, 1);
      }
    } else {
      form.SkipChunk(header);
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

inline std::vector<Chunk> readFormFile(const std::string &path, uint32_t type,
                                       uint64_t readMask = ~uint64_t(0)) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw IFF_Error("test: cannot open");
  try {
    auto chunks = readForm(f, type, readMask);
    std::fclose(f);
    return chunks;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

// Runs `body` and gives the IFF_Error text it threw, or "" when it threw nothing.
template <typename Body> std::string thrownText(Body &&body) {
  try {
    body();
  } catch (const IFF_Error &e) {
    return e.message[0] ? std::string(e.message) : std::string("(empty IFF_Error)");
  }
  return "";
}

#endif
