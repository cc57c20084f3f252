/*
 * Opens the one file a clip may name and answers for whichever reader holds it; with neither
 * reader set, the clip is synthetic.
 */
#include "clip_source.h"

namespace sim {

int32_t ClipSource::frames() const {
  return dv != nullptr ? dv->frames() : footage != nullptr ? footage->frames() : 0;
}

std::string ClipSource::file() const {
  return dv != nullptr ? dv->path() : footage != nullptr ? footage->path() : std::string();
}

bool openClipSource(const std::string &dv, const std::string &media, bool ntsc, ClipSource &out,
                    std::string &problem) {
  // Releases what out held before, so a failure leaves it empty. An empty out with a true result
  // means synthetic.
  out = ClipSource{};
  if (!dv.empty() && !media.empty()) {
    problem = "names both a DV file and a footage file; a clip shows one";
    return false;
  }
  if (!dv.empty()) {
    out.dv = DvFootage::open(dv, ntsc, problem);
    return out.dv != nullptr;
  }
  if (!media.empty()) {
    out.footage = Footage::open(media, ntsc, problem);
    return out.footage != nullptr;
  }
  return true;
}

} // namespace sim
