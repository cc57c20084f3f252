#include "export/fcpxml.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "export/edl.h"
#include "export/text.h"
#include "export/url.h"

namespace kvhost {

namespace {

std::string assetId(size_t clip) {
  return "r" + std::to_string(clip + 2); // r1 is the sequence's format
}

// Synthetic clips have no file: their media is named, not located, so that an editor shows the
// clip as offline instead of finding some other file.
std::string mediaSource(const SceneClip &c) {
  return c.footage.empty() ? "urn:kvartet:synthetic-clip:" + std::to_string(c.id)
                           : fileUrl(c.footage);
}

// The sound a clip's file carries: its channels (mono or stereo) and its own rate.
std::string audioAttributes(const SceneClip &c) {
  if (c.soundChannels == 0) {
    return "hasAudio=\"0\"";
  }
  return "hasAudio=\"1\" audioSources=\"1\" audioChannels=\"" + std::to_string(c.soundChannels) +
         "\" audioRate=\"" + std::to_string(c.soundRate > 0 ? c.soundRate : 48000) + "\"";
}

// The attributes of a format element but its id: a frame of `rateDen/rateNum` seconds.
std::string formatAttributes(int rateNum, int rateDen, int width, int height, int paspH,
                             int paspV) {
  const int64_t common = std::gcd(int64_t{rateNum}, int64_t{rateDen});
  std::string x = "frameDuration=\"" + std::to_string(rateDen / common) + "/" +
                  std::to_string(rateNum / common) + "s\" width=\"" + std::to_string(width) +
                  "\" height=\"" + std::to_string(height) + "\"";
  if (paspH > 0 && paspV > 0) {
    x += " paspH=\"" + std::to_string(paspH) + "\" paspV=\"" + std::to_string(paspV) + "\"";
  }
  return x;
}

// A time of `frames` of the scene and `samples` 48 kHz sample frames more: the sound file's
// offset is kept to the sample.
std::string fcpxmlTimeOf(int64_t frames, int64_t samples, const FlatScene &s) {
  const int64_t num = frames * s.rateDen * 48000 + samples * s.rateNum,
                den = int64_t{s.rateNum} * 48000;
  if (num == 0) {
    return "0s";
  }
  const int64_t common = std::gcd(num, den);
  return std::to_string(num / common) + "/" + std::to_string(den / common) + "s";
}

// The project's sound file under the scene, connected below the clip in its source time from
// `origin` (the frame of that time at the scene's first frame), where the world puts it.
std::string soundFileClip(const FlatScene &s, const std::string &asset, int64_t origin) {
  const SceneSound &sound = s.sound;
  const int64_t first = sound.source.first, late = std::max<int64_t>(0, -first);
  const int64_t sceneSamples = (int64_t{s.frames} * s.rateDen * 48000) / s.rateNum;
  if (late >= sceneSamples) {
    return "";
  }
  return "            <asset-clip ref=\"" + asset + "\" name=\"" + xmlText(sound.file.name) +
         "\" lane=\"-1\" offset=\"" + fcpxmlTimeOf(origin, late, s) + "\" start=\"" +
         fcpxmlTimeOf(0, std::max<int64_t>(0, first), s) + "\" duration=\"" +
         fcpxmlTimeOf(s.frames, -late, s) + "\" tcFormat=\"NDF\"/>\n";
}

// The sequence's format (r1), the formats of the files (one for each different one, after the
// assets) and an asset for each clip in the format of its own file; a synthetic clip, or a file
// whose format is unknown, in the sequence's. The project's sound file's asset comes last, with
// the id after the formats (`soundAsset`).
std::string resources(const FlatScene &s, std::string &soundAsset) {
  std::vector<std::string> formats = {
      formatAttributes(s.rateNum, s.rateDen, s.width, s.height, 0, 0)};
  std::vector<size_t> formatOf(s.clips.size(), 0);
  for (size_t i = 0; i < s.clips.size(); ++i) {
    const SceneClip &c = s.clips[i];
    if (c.width <= 0 || c.height <= 0 || c.rateNum <= 0 || c.rateDen <= 0) {
      continue;
    }
    const std::string f = formatAttributes(c.rateNum, c.rateDen, c.width, c.height,
                                           c.pixelAspectNum, c.pixelAspectDen);
    const auto known = std::find(formats.begin(), formats.end(), f);
    formatOf[i] = static_cast<size_t>(known - formats.begin());
    if (known == formats.end()) {
      formats.push_back(f);
    }
  }
  const auto formatId = [&](size_t k) {
    return k == 0 ? std::string("r1") : "r" + std::to_string(s.clips.size() + 1 + k);
  };
  std::string x = "  <resources>\n";
  for (size_t k = 0; k < formats.size(); ++k) {
    x += "    <format id=\"" + formatId(k) + "\" " + formats[k] + "/>\n";
  }
  for (size_t i = 0; i < s.clips.size(); ++i) {
    const SceneClip &c = s.clips[i];
    x += "    <asset id=\"" + assetId(i) + "\" name=\"" + xmlText(c.name) +
         "\" start=\"0s\" duration=\"" + fcpxmlTime(c.frames, s) +
         "\" hasVideo=\"1\" videoSources=\"1\" " + audioAttributes(c) + " format=\"" +
         formatId(formatOf[i]) + "\">\n";
    x += "      <media-rep kind=\"original-media\" src=\"" + xmlText(mediaSource(c)) + "\"/>\n";
    x += "    </asset>\n";
  }
  if (s.sound.separate() && s.sound.present(s.clips)) {
    const SceneClip &f = s.sound.file;
    soundAsset = "r" + std::to_string(s.clips.size() + 1 + formats.size());
    // A file whose length is unknown: as long as the scene plays it.
    const int64_t unknownLength =
        static_cast<int64_t>(std::ceil(sceneFramesOfSamples(s.sound.source.first, s))) + s.frames;
    x += "    <asset id=\"" + soundAsset + "\" name=\"" + xmlText(f.name) +
         "\" start=\"0s\" duration=\"" + fcpxmlTime(f.frames > 0 ? f.frames : unknownLength, s) +
         "\" hasVideo=\"0\" " + audioAttributes(f) + ">\n";
    x += "      <media-rep kind=\"original-media\" src=\"" + xmlText(fileUrl(f.footage)) + "\"/>\n";
    x += "    </asset>\n";
  }
  return x + "  </resources>\n";
}

std::string assetClip(const FlatScene &s, int clip, int64_t offset, int64_t start, int64_t frames,
                      const std::string &extra) {
  return "<asset-clip ref=\"" + assetId(static_cast<size_t>(clip)) + "\" name=\"" +
         xmlText(s.clips[static_cast<size_t>(clip)].name) + "\" offset=\"" + fcpxmlTime(offset, s) +
         "\" start=\"" + fcpxmlTime(start, s) + "\" duration=\"" + fcpxmlTime(frames, s) +
         "\" tcFormat=\"NDF\"" + extra;
}

// The master on the spine for the whole scene; every stretch that is not the master's own is
// connected above it (lane 1, picture only), placed in the master's source time.
std::string spine(const FlatScene &s, int64_t recordStart, const std::string &soundAsset) {
  std::string x = "        <spine>\n";
  const bool master = s.master >= 0 && static_cast<size_t>(s.master) < s.clips.size();
  const bool soundFile = s.sound.separate() && s.sound.present(s.clips);
  if (!master) {
    x += "          <gap name=\"Gap\" offset=\"" + fcpxmlTime(recordStart, s) +
         "\" start=\"0s\" duration=\"" + fcpxmlTime(s.frames, s) + "\"";
    if (soundFile) {
      return x + ">\n" + soundFileClip(s, soundAsset, 0) + "          </gap>\n        </spine>\n";
    }
    return x + "/>\n        </spine>\n";
  }
  // With the project's sound file the master gives its picture only; the file's sound is
  // connected below it.
  x += "          " +
       assetClip(s, s.master, recordStart, s.masterSourceIn, s.frames,
                 soundFile ? " srcEnable=\"video\">" : ">") +
       "\n";
  if (soundFile) {
    x += soundFileClip(s, soundAsset, s.masterSourceIn);
  }
  for (const Stretch &st : s.stretches) {
    const int64_t at = s.masterSourceIn + st.recordIn;
    if (st.clip < 0 || static_cast<size_t>(st.clip) >= s.clips.size()) {
      x += "            <gap name=\"Gap\" lane=\"1\" offset=\"" + fcpxmlTime(at, s) +
           "\" start=\"0s\" duration=\"" + fcpxmlTime(st.frames, s) + "\"/>\n";
    } else if (st.fromInsert || st.clip != s.master) {
      x += "            " +
           assetClip(s, st.clip, at, st.sourceIn, st.frames, " lane=\"1\" srcEnable=\"video\"/>") +
           "\n";
    }
  }
  return x + "          </asset-clip>\n        </spine>\n";
}

} // namespace

std::string fcpxmlTime(int64_t frames, const FlatScene &s) {
  if (frames == 0) {
    return "0s";
  }
  return std::to_string(frames * s.rateDen) + "/" + std::to_string(s.rateNum) + "s";
}

std::string writeFcpxml(const FlatScene &s) {
  const int64_t recordStart = edlRecordStart(s.timecodeRate);
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
  std::string soundAsset;
  x += "<fcpxml version=\"1.10\">\n" + resources(s, soundAsset);
  x += "  <event name=\"Kvartet project " + std::to_string(s.projectNumber) + "\">\n";
  x += "    <project name=\"" + xmlText(s.title) + "\">\n";
  x += "      <sequence format=\"r1\" duration=\"" + fcpxmlTime(s.frames, s) + "\" tcStart=\"" +
       fcpxmlTime(recordStart, s) + "\" tcFormat=\"NDF\">\n";
  x += spine(s, recordStart, soundAsset);
  x += "      </sequence>\n    </project>\n  </event>\n</fcpxml>\n";
  return x;
}

} // namespace kvhost
