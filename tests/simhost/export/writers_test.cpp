// The export writers on a scene made by hand: names that would break a file's syntax, paths
// that need escaping in a URL, NTSC's rational times, and the host that cannot render.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "export/fcpxml.h"
#include "export/otio.h"
#include "export/render.h"
#include "export/url.h"

namespace {

kvhost::FlatScene oddScene(bool ntsc) {
  kvhost::FlatScene s;
  s.title = "KVARTET PROJECT 9 \"A\" & <B>\n";
  s.ntsc = ntsc;
  s.rateNum = ntsc ? 30000 : 25;
  s.rateDen = ntsc ? 1001 : 1;
  s.timecodeRate = ntsc ? 30 : 25;
  s.frames = 30;
  s.master = 0;
  s.masterSourceIn = 5;
  s.clips = {{"Cam \"A\" & <1>\x01", 1, 100, ""}, {"Über #2", 2, 100, "/tmp/a b/Über#2 100%.mov"}};
  s.stretches = {{0, 10, 0, 5, false, -1}, {10, 20, 1, 40, true, 0}};
  return s;
}

TEST(ExportWriters, FileUrlsEscapeEverythingButThePath) {
  EXPECT_EQ(kvhost::fileUrl("/tmp/a b/\xC3\x9C"
                            "ber#2 100%.mov"),
            "file:///tmp/a%20b/%C3%9Cber%232%20100%25.mov");
  EXPECT_EQ(kvhost::fileUrl("/x/y-z_1.~v"), "file:///x/y-z_1.~v");
}

TEST(ExportWriters, RationalTimesAtTheProjectsRate) {
  EXPECT_EQ(kvhost::fcpxmlTime(0, oddScene(false)), "0s");
  EXPECT_EQ(kvhost::fcpxmlTime(100, oddScene(false)), "100/25s");
  EXPECT_EQ(kvhost::fcpxmlTime(1, oddScene(true)), "1001/30000s");
  // 01:00:00:00 non-drop at 29.97 is 108000 frames, a little over an hour.
  EXPECT_EQ(kvhost::fcpxmlTime(108000, oddScene(true)), "108108000/30000s");
}

// Quotes, markup and control characters in names stay text in both files.
TEST(ExportWriters, OddNamesKeepTheFilesWellFormed) {
  const kvhost::FlatScene s = oddScene(true);
  const nlohmann::json otio = nlohmann::json::parse(kvhost::writeOtio(s));
  EXPECT_EQ(otio["name"], s.title);
  const nlohmann::json &items = otio["tracks"]["children"][0]["children"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], s.clips[0].name);
  EXPECT_EQ(items[1]["media_references"]["DEFAULT_MEDIA"]["target_url"],
            "file:///tmp/a%20b/%C3%9Cber%232%20100%25.mov");
  EXPECT_EQ(items[1]["source_range"]["start_time"]["rate"], 30000.0 / 1001);

  const std::string x = kvhost::writeFcpxml(s);
  EXPECT_NE(x.find("name=\"Cam &quot;A&quot; &amp; &lt;1&gt; \""), std::string::npos) << x;
  EXPECT_NE(x.find("<project name=\"KVARTET PROJECT 9 &quot;A&quot; &amp; &lt;B&gt; \">"),
            std::string::npos)
      << x;
  EXPECT_EQ(x.find('\x01'), std::string::npos);
  // The insert sits in the master's source time: scene frame 10 is master frame 15.
  EXPECT_NE(x.find("offset=\"15015/30000s\" start=\"40040/30000s\" duration=\"20020/30000s\""),
            std::string::npos)
      << x;
}

// File names are bytes, not always UTF-8: the names in the files become U+FFFD where a byte is
// not UTF-8, and the URLs keep every byte.
TEST(ExportWriters, FileNamesThatAreNotUtf8) {
  kvhost::FlatScene s = oddScene(false);
  s.clips[1].footage = "/tmp/cam\xFF\xC3.mov";
  s.title = "T\xED\xA0\x80"; // a surrogate written as UTF-8 is not UTF-8 either
  const nlohmann::json otio = nlohmann::json::parse(kvhost::writeOtio(s));
  const nlohmann::json &ref =
      otio["tracks"]["children"][0]["children"][1]["media_references"]["DEFAULT_MEDIA"];
  EXPECT_EQ(ref["name"], "cam\uFFFD\uFFFD.mov");
  EXPECT_EQ(ref["target_url"], "file:///tmp/cam%FF%C3.mov");
  EXPECT_EQ(otio["name"], "T\uFFFD\uFFFD\uFFFD");
  const std::string x = kvhost::writeFcpxml(s);
  EXPECT_NE(x.find("<project name=\"T\uFFFD\uFFFD\uFFFD\">"), std::string::npos) << x;
}

#ifndef KV_HAVE_FFMPEG
TEST(ExportWriters, AHostWithoutFfmpegSaysItCannotRender) {
  std::string error;
  EXPECT_FALSE(kvhost::renderScene(oddScene(false), "out.mp4", {}, nullptr, error));
  EXPECT_EQ(error, "out.mp4: this host cannot render: it is built without FFmpeg's libraries");
}
#endif

} // namespace
