// AV records: copies, trims, splits and what they hold of the original material; names; the
// project's records and the host information.
#include "host_fixture.h"

#include <cstring>
#include <random>
#include <set>

#include "vznewscenelist.h"
#include "vztarn2.h"

namespace {

using simtest::HostTest;

class Records : public HostTest {
protected:
  void SetUp() override {
    HostTest::SetUp();
    load({clip("Cam A", 101, 1000, 10, 899), clip("Cam B", 102, 50)});
  }
};

// Whatever the operator does to a copy, every frame of it is still the material frame that
// a plain model of the operations says.
TEST_F(Records, SplitsAndTrimsKeepTrackOfTheMaterial) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    VZHANDLE r = nslCopyAVRecord(projectRecord("Cam A"), 0);
    std::vector<int32_t> model(1000);
    for (int32_t i = 0; i < 1000; ++i) {
      model[static_cast<size_t>(i)] = i;
    }
    int32_t in = 10;
    for (int step = 0; step < 6 && model.size() >= 2; ++step) {
      const int32_t n = static_cast<int32_t>(model.size());
      if (random() % 2 == 0) {
        in = static_cast<int32_t>(random() % static_cast<unsigned>(n));
        const int32_t out = in + static_cast<int32_t>(random() % static_cast<unsigned>(n - in));
        int32_t was = 0, wasOut = 0;
        ASSERT_EQ(nslBeginAVRecordTrim(r, &was, &wasOut), 0);
        ASSERT_EQ(nslEndAVRecordTrim(r, in, out), 0);
        EXPECT_EQ(nslGetTrimmedAVRecordLength(r), out - in + 1);
      } else {
        const int32_t k = static_cast<int32_t>(random() % static_cast<unsigned>(n - 1));
        VZHANDLE head = nslSplitAVRecord(r, k);
        ASSERT_NE(head, 0u);
        const bool keepHead = random() % 2 == 0;
        std::vector<int32_t> headModel(model.begin(), model.begin() + k + 1);
        model.erase(model.begin(), model.begin() + k + 1);
        if (keepHead) {
          ASSERT_EQ(nslDeleteAVRecord(r), 0);
          r = head;
          model = headModel;
        } else {
          ASSERT_EQ(nslDeleteAVRecord(head), 0);
        }
        in = 0; // both parts are trimmed to their whole range
        EXPECT_EQ(nslGetTrimmedAVRecordLength(r), static_cast<int32_t>(model.size()));
      }
      const sim::AvRecord *rec = w().media.record(r);
      ASSERT_EQ(rec->frames, static_cast<int32_t>(model.size()));
      EXPECT_EQ(rec->trimIn, in);
      for (size_t k = 0; k < model.size(); ++k) {
        ASSERT_EQ(rec->materialStart + static_cast<int32_t>(k), model[k]);
      }
      const int32_t base = w().media.clips()[0].engineBase;
      EXPECT_EQ(nslGetVideoFrameOffset(r, 0), base + model[static_cast<size_t>(in)]);
    }
    ASSERT_EQ(nslDeleteAVRecord(r), 0);
  }
  EXPECT_TRUE(w().recorder.live().empty());
  EXPECT_TRUE(w().recorder.violations().empty());
}

TEST_F(Records, SplitAndTrimRefuseWhatDoesNotFit) {
  VZHANDLE b = nslCopyAVRecord(projectRecord("Cam B"), 0); // 50 frames
  for (int32_t k : {-1, 49, 50}) {
    EXPECT_EQ(nslSplitAVRecord(b, k), 0u) << k;
  }
  // The operator knows where a record ends: asking to split at its last frame or beyond is
  // noted.
  ASSERT_EQ(w().recorder.violations().size(), 2u);
  EXPECT_NE(w().recorder.violations()[1].find("at frame 50, at or past its last frame 49"),
            std::string::npos);
  struct Trim {
    int32_t in, out;
  };
  int32_t in = -5, out = -5;
  ASSERT_EQ(nslBeginAVRecordTrim(b, &in, &out), 0);
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 49);
  // A refused end leaves the trim begun.
  for (Trim t : {Trim{-1, 10}, Trim{11, 10}, Trim{0, 50}}) {
    EXPECT_EQ(nslEndAVRecordTrim(b, t.in, t.out), -1) << t.in << ".." << t.out;
  }
  EXPECT_EQ(w().recorder.violations().size(), 2u);
  // An end closes only a begin made on its own record (or on one it was split off).
  EXPECT_EQ(nslEndAVRecordTrim(projectRecord("Cam A"), 10, 899), -1);
  ASSERT_EQ(w().recorder.violations().size(), 3u);
  EXPECT_NE(w().recorder.violations()[2].find("without a successful nslBeginAVRecordTrim"),
            std::string::npos);
  VZHANDLE head = nslSplitAVRecord(b, 48);
  ASSERT_NE(head, 0u);
  EXPECT_EQ(nslGetTrimmedAVRecordLength(head), 49);
  EXPECT_EQ(nslGetTrimmedAVRecordLength(b), 1);
  EXPECT_NE(nslAVRecordGetUniqueID(head), nslAVRecordGetUniqueID(b));
  nslDeleteAVRecord(head);
  nslDeleteAVRecord(b);
}

TEST_F(Records, CopiesAreTheOperatorsAndOnlyThoseCanBeDeleted) {
  VZHANDLE a = projectRecord("Cam A");
  VZHANDLE copy = nslCopyAVRecord(a, 0);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(nslAVRecordGetUniqueID(copy), nslAVRecordGetUniqueID(a));
  EXPECT_EQ(nslGetTrimmedAVRecordLength(copy), 890);
  EXPECT_EQ(w().recorder.live().size(), 1u);
  EXPECT_EQ(nslDeleteAVRecord(a), -1);
  EXPECT_EQ(nslDeleteAVRecord(copy), 0);
  EXPECT_EQ(nslDeleteAVRecord(copy), -1);
  EXPECT_EQ(w().recorder.violations().size(), 2u);
  EXPECT_TRUE(w().recorder.live().empty());

  EXPECT_EQ(mainGetAVRecordFromId(101, 1, 1), a);
  EXPECT_EQ(mainGetAVRecordFromId(101, 2, 1), 0u); // another project
  EXPECT_EQ(mainGetAVRecordFromId(nslAVRecordGetUniqueID(copy), 1, 1), 0u);
}

TEST_F(Records, UniqueNamesStayWithinTheLength) {
  load({clip("Cam A KV", 1, 10), clip("Cam A KV 2", 2, 10), clip(std::string(31, 'x'), 3, 10)},
       {"Cam A KV"});
  struct Case {
    std::u16string name;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"Cam B KV", u"Cam B KV"},
      {u"Cam A KV", u"Cam A KV 3"},
      {std::u16string(31, u'x'), std::u16string(29, u'x') + u" 2"},
      {std::u16string(40, u'y'), std::u16string(31, u'y')},
  };
  for (const Case &c : cases) {
    XCHAR buffer[64] = {};
    std::copy(c.name.begin(), c.name.end(), buffer);
    ASSERT_EQ(mainMakeUniqueName(1, buffer, buffer, 31), 0); // in place, as the editor calls it
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
}

// However the storyboard's names are taken, given up and taken again, a unique name is what a
// plain search over every name gives: the name itself, else the first free "NAME n".
TEST_F(Records, UniqueNamesMatchAPlainSearchOverEveryName) {
  std::multiset<std::u16string> taken;
  for (const sim::Clip &c : w().media.clips()) {
    taken.insert(w().media.record(c.record)->name);
  }
  VZHANDLE scene = nslSBAllocScene();
  ASSERT_EQ(nslSBAddScene(0, projectRecord("Cam A"), scene), 0);
  for (const sim::SbElement &e : w().media.storyboard()) {
    taken.insert(w().media.record(e.record)->name);
  }
  auto plain = [&](const std::u16string &name, size_t limit) {
    std::u16string candidate = name.substr(0, limit);
    for (int n = 2; taken.count(candidate) != 0; ++n) {
      const std::string digits = " " + std::to_string(n);
      const std::u16string suffix(digits.begin(), digits.end());
      if (suffix.size() >= limit) {
        break;
      }
      candidate = name.substr(0, limit - suffix.size()) + suffix;
    }
    return candidate;
  };
  const std::u16string bases[] = {u"Cam A", u"Cam", u"Cam A 2", u"Z"};
  std::mt19937 random(11);
  for (int i = 0; i < 1500; ++i) {
    const std::u16string &base = bases[random() % 3];
    const int32_t limit = random() % 2 == 0 ? 31 : 5; // 5: no room for " 1000"
    XCHAR buffer[64] = {};
    std::copy(base.begin(), base.end(), buffer);
    ASSERT_EQ(mainMakeUniqueName(1, buffer, buffer, limit), 0);
    const std::u16string unique(buffer);
    ASSERT_EQ(unique, plain(base, limit)) << "call " << i;
    const auto &elements = w().media.storyboard();
    if (random() % 8 == 0) {
      // A storyboard record renamed: its old name may be free again.
      const VZHANDLE h = elements[random() % elements.size()].record;
      const std::u16string renamed = bases[random() % 4];
      taken.erase(taken.find(w().media.record(h)->name));
      ASSERT_EQ(nslSetAVRecordName(h, renamed.c_str()), 0);
      taken.insert(renamed);
      continue;
    }
    // As the editor does: a copy named with it goes into the storyboard.
    const VZHANDLE copy = nslCopyAVRecord(projectRecord("Cam B"), 0);
    ASSERT_EQ(nslSetAVRecordName(copy, buffer), 0);
    ASSERT_EQ(nslSBAddInsertWithTrim(scene, copy, scene), 0);
    ASSERT_EQ(nslDeleteAVRecord(copy), 0);
    taken.insert(unique);
  }
  nslSBFreeScene(scene);
}

TEST_F(Records, HostInformationCarriesThePicture) {
  const void *info = mainGetInfo();
  ASSERT_NE(info, nullptr);
  int16_t wh[2];
  std::memcpy(wh, static_cast<const uint8_t *>(info) + 84, 4);
  EXPECT_EQ(wh[0], 720);
  EXPECT_EQ(wh[1], 576);
  sim::ProjectSpec p;
  p.picture.reset();
  w().media.loadProject(p);
  EXPECT_EQ(mainGetInfo(), nullptr);
}

} // namespace

namespace {

// Ids at the ends of their range: the clip without one, and every copy, get an id no other
// record has, and never 0 (which the editor's state file keeps for an empty camera).
TEST_F(Records, IdsStayUniqueAndNonZeroAtTheEndsOfTheirRange) {
  load({clip("Max", 0xFFFFFFFFu, 100), clip("Free", 0, 100), clip("Low", 0x10000u, 100)});
  std::set<uint32_t> ids;
  for (const char *name : {"Max", "Free", "Low"}) {
    ids.insert(nslAVRecordGetUniqueID(projectRecord(name)));
  }
  for (int k = 0; k < 3; ++k) {
    ids.insert(nslAVRecordGetUniqueID(nslCopyAVRecord(projectRecord("Low"), 0)));
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids.count(0), 0u);
}

} // namespace
