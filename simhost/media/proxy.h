// Proxies of footage for the live window: small intra-frame copies (Motion JPEG in QuickTime,
// at most the size one camera view shows) of footage larger than that, made once with FFmpeg's
// libraries and kept in a cache folder beside the project, made again when the source changes
// (its size, its time, a hash of its head). A proxy holds the source's frames, the same count
// at the same times, so that frame n of the proxy is frame n of the source. Only the live
// window plays them; results always read the original files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// The largest picture a proxy has: what one of the four views shows at most.
constexpr int kProxyWidth = 480;
constexpr int kProxyHeight = 360;

// The cache folder of a project file: "NAME.proxies" beside it.
std::string proxyFolder(const std::string &projectPath);

struct ProxyPlan {
  bool wanted = false;       // the source's picture is larger than a proxy's
  bool current = false;      // its proxy exists and was made from the source as it is now
  std::string path;          // the proxy's file in the folder
  int width = 0, height = 0; // the proxy's picture
  int sourceWidth = 0, sourceHeight = 0;
};

// What the cache holds for a footage file (a file FFmpeg reads, with a video stream). False
// and a one-line problem when the source cannot be read.
bool planProxy(const std::string &folder, const std::string &source, ProxyPlan &plan,
               std::string &problem);

// Makes the proxy the plan names (the folder made as needed), telling `progress` the share
// done (0..1) now and then. Written beside and renamed into place, so that a proxy cut short
// is never taken for a whole one. False and a one-line problem when it cannot be made.
bool makeProxy(const std::string &source, const ProxyPlan &plan,
               const std::function<void(double)> &progress, std::string &problem);

} // namespace sim
