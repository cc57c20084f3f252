// Writes the seed corpora of the fuzz targets into DIR/<target>/ (the checked-in copies are
// fuzz/corpus/): valid files of each reader, and a few that are valid but unusual, so that the
// fuzzer starts from inputs that reach every branch of a reader. The bytes are built here by
// hand, not with the operator's writer, so that a fault of the writer cannot hide in them.
//
//   fuzz_make_seeds DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class Bytes {
public:
  Bytes &tag(const char (&text)[5]) {
    data.insert(data.end(), text, text + 4);
    return *this;
  }
  Bytes &big(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      data.push_back(uint8_t(v >> shift));
    return *this;
  }
  Bytes &little(uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8)
      data.push_back(uint8_t(v >> shift));
    return *this;
  }
  Bytes &little64(uint64_t v) {
    little(uint32_t(v));
    return little(uint32_t(v >> 32));
  }
  Bytes &raw(const std::vector<uint8_t> &bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A chunk: header, data and the pad byte of an odd size.
  Bytes &chunk(const char (&id)[5], const Bytes &payload) {
    tag(id).big(uint32_t(payload.data.size())).raw(payload.data);
    if (payload.data.size() & 1)
      data.push_back(0);
    return *this;
  }
  std::vector<uint8_t> data;
};

// A whole FORM whose length field counts exactly its form type and chunks.
std::vector<uint8_t> form(const char (&type)[5], const Bytes &chunks) {
  Bytes file;
  file.tag("FORM").big(uint32_t(4 + chunks.data.size())).tag(type).raw(chunks.data);
  return file.data;
}

Bytes payload(std::initializer_list<uint8_t> bytes) {
  Bytes b;
  b.data.assign(bytes);
  return b;
}

bool allWritten = true;

void put(const std::filesystem::path &dir, const char *name, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / name;
  FILE *out = std::fopen(file.c_str(), "wb");
  bool ok = out != nullptr;
  if (ok && !bytes.empty())
    ok = std::fwrite(bytes.data(), bytes.size(), 1, out) == 1;
  if (out != nullptr)
    ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", file.c_str());
    allWritten = false;
  }
}

// The chunk file target reads form type "KVFZ"; the low two bits of a chunk's identifier
// choose how it is read ('0' skip, '1' whole data, '2' numbers, '3' four bytes).
void chunkFiles(const std::filesystem::path &dir) {
  put(dir, "empty_form", form("KVFZ", Bytes{}));
  Bytes odd;
  odd.chunk("ODD1", payload({1, 2, 3}))
      .chunk("ODD0", payload({4, 5, 6, 7, 8}))
      .chunk("ODD2", payload({9, 10, 11, 12, 13, 14, 15}))
      .chunk("ODD3", payload({16, 17, 18, 19, 20}));
  put(dir, "odd_chunks", form("KVFZ", odd));
  Bytes empty;
  empty.chunk("NUL0", Bytes{}).chunk("NUL1", Bytes{}).chunk("NUL2", Bytes{}).chunk("NUL3", Bytes{});
  put(dir, "empty_chunks", form("KVFZ", empty));
  Bytes numbers;
  numbers.chunk("NUM2", payload({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x01}))
      .chunk("NUM2", payload({0x80, 0x00}))
      .chunk("TAIL", payload({0xAB}));
  put(dir, "numbers", form("KVFZ", numbers));
  // A FORM that claims more than the file holds, and one of another type.
  std::vector<uint8_t> truncated = form("KVFZ", odd);
  truncated.resize(truncated.size() - 5);
  put(dir, "truncated", truncated);
  put(dir, "other_type", form("MCLS", odd));
}

void stateFiles(const std::filesystem::path &dir) {
  // Clip ids of the target's project: 101, 102, 103 and 0xFEDCBA98.
  auto kvsi = [](uint32_t clip, uint32_t trimIn) {
    Bytes b;
    b.little(clip).little(trimIn);
    return b;
  };
  auto mcsi = [](uint32_t clip) {
    Bytes b;
    b.little(clip);
    return b;
  };
  Bytes asWritten;
  asWritten.chunk("KVSI", kvsi(101, 12))
      .chunk("KVSI", kvsi(0, 0))
      .chunk("KVSI", kvsi(103, 7))
      .chunk("KVSI", kvsi(0xFEDCBA98u, 100));
  put(dir, "kvsi_76_bytes", form("MCLS", asWritten)); // as the editor writes it
  Bytes old;
  old.chunk("MCSI", mcsi(102))
      .chunk("MCSI", mcsi(101))
      .chunk("MCSI", mcsi(0))
      .chunk("MCSI", mcsi(103));
  put(dir, "mcsi", form("MCLS", old));
  // An unknown chunk between channel chunks, a clip that is gone, a fifth channel chunk.
  Bytes mixed;
  mixed.chunk("KVSI", kvsi(102, 30))
      .chunk("NOTE", payload({'h', 'i', '!'}))
      .chunk("MCSI", mcsi(4242))
      .chunk("KVSI", kvsi(101, 1))
      .chunk("MCSI", mcsi(103))
      .chunk("KVSI", kvsi(102, 2));
  put(dir, "mixed", form("MCLS", mixed));
  put(dir, "empty_form", form("MCLS", Bytes{}));
}

void calibrationFiles(const std::filesystem::path &dir) {
  auto record = [](uint32_t camera, bool calibrated) {
    Bytes b;
    b.little(1700000000u + camera)
        .little64(0x0000123456789ABCull * camera)
        .little(calibrated ? 1699999000u + camera : 0)
        .little(calibrated ? 250000u * camera : 0)
        .little64(0x0000123456789ABCull * camera + 0x10000)
        .little(calibrated ? 120u : 0);
    return b;
  };
  auto selected = [](uint32_t camera) {
    Bytes b;
    b.little(camera);
    return b;
  };
  Bytes run;
  run.chunk("MCCV", record(1, true))
      .chunk("MCCV", record(2, false))
      .chunk("MCCV", record(3, true))
      .chunk("MCCV", record(4, false))
      .chunk("MCAC", selected(2));
  put(dir, "written_184_bytes", form("MCCL", run)); // as the calibration run writes it
  // The selected camera first and out of range, an unknown chunk, a fifth camera chunk.
  Bytes unusual;
  unusual.chunk("MCAC", selected(7))
      .chunk("MCCV", record(1, true))
      .chunk("NOTE", payload({1, 2, 3}))
      .chunk("MCCV", record(2, true))
      .chunk("MCCV", record(3, true))
      .chunk("MCCV", record(4, true))
      .chunk("MCCV", record(5, true))
      .chunk("MCAC", selected(3));
  put(dir, "unusual", form("MCCL", unusual));
  put(dir, "empty_form", form("MCCL", Bytes{}));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    chunkFiles(dir / "iff_form");
    stateFiles(dir / "state_file");
    calibrationFiles(dir / "calibration_file");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
    return 1;
  }
  return allWritten ? 0 : 1;
}
