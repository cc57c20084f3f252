// What a plug-in that refuses the host's version asks for: the host tries other versions on
// it, as a person would, to say which it takes.
#pragma once

#include <cstdint>
#include <string>

#include "plugin.h"

namespace kvhost {

// "the plug-in PATH refuses host version V (it takes versions from L on)"; the plug-in is asked
// its host information with other versions, and the world is left at V.
std::string refusedVersionText(const Plugin &plugin, int32_t version);

} // namespace kvhost
