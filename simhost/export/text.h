// Names and paths as the export files can hold them. Names come from projects and paths from
// the file system: any bytes may be there, and one bad character makes a file no reader opens.
#pragma once

#include <string>

namespace kvhost {

// Text for an XML 1.0 attribute value or element content: markup escaped, control characters
// and line breaks as blanks (an attribute would lose them anyway), characters XML does not
// allow (U+FFFE, U+FFFF) and bytes that are not UTF-8 as U+FFFD.
std::string xmlText(const std::string &text);

// Text for one line of a line-based file: every control character and whatever a reader may
// take for a line break (U+0085, U+2028, U+2029) as a blank, bytes that are not UTF-8 as U+FFFD.
std::string lineText(const std::string &text);

} // namespace kvhost
