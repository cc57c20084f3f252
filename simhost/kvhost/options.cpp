/*
 * Turns a verb's arguments into a map from option name, dashes included, to the texts given, and
 * checks numbers taken from them. One OptionDef table drives both parseOptions and
 * describeOptions, so it decides what is accepted as well as what the help shows. Reading stops at
 * the first mistake, and values stored before it stay in the ParsedOptions.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kvhost {

namespace {

std::string missingText(const OptionDef &def) {
  return def.missing.empty() ? "a value (" + def.valueName + ")" : def.missing;
}

} // namespace

std::string ParsedOptions::value(const std::string &name, const std::string &fallback) const {
  const auto it = values.find(name);
  // A flag is stored as an empty text, so asking for its value gives "" and not the fallback.
  return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string> &ParsedOptions::all(const std::string &name) const {
  // Static, so that the returned reference outlives the call.
  static const std::vector<std::string> none;
  const auto it = values.find(name);
  return it == values.end() ? none : it->second;
}

bool parseOptions(int argc, char **argv, const std::vector<OptionDef> &defs,
                  const std::string &verb, ParsedOptions &parsed, std::string &error) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Help ends the reading at once: later arguments go unchecked, but a mistake before it is
    // still reported.
    if (option == "--help" || option == "-h") {
      parsed.help = true;
      return true;
    }
    std::string inlineValue;
    bool hasInline = false;
    if (const size_t eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
      inlineValue = option.substr(eq + 1);
      option.resize(eq);
      hasInline = true;
    }
    const auto def = std::find_if(defs.begin(), defs.end(),
                                  [&](const OptionDef &s) { return s.name == option; });
    if (def == defs.end()) {
      error = "unknown option '" + option + "' (try kvhost " + verb + " --help)";
      return false;
    }
    if (def->valueName.empty()) {
      if (hasInline) {
        error = option + " takes no value";
        return false;
      }
      // This entry is what has() finds. Flags skip the test for a second use below, so repeating
      // one is accepted.
      parsed.values[option].emplace_back();
      continue;
    }
    std::string value;
    // Only a separate value is refused for starting with "--": --name=--x passes, and so does a
    // separate -5.
    if (hasInline) {
      value = inlineValue;
    } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
      value = argv[++i];
    } else {
      error = option + " needs " + missingText(*def);
      return false;
    }
    if (value.empty()) {
      error = option + " needs " + missingText(*def) + ", not an empty text";
      return false;
    }
    std::vector<std::string> &slot = parsed.values[option];
    if (!slot.empty() && !def->repeatable) {
      error = option + " is given twice";
      return false;
    }
    slot.push_back(value);
  }
  return true;
}

bool parseWhole(const std::string &text, int64_t lo, int64_t hi, int64_t &value) {
  // strtoll would skip leading blanks, so they are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // "12x" leaves end at 'x' and fails; errno catches a number too large for long long, which
  // strtoll clamps to the limit.
  if (errno != 0 || *end != 0 || v < lo || v > hi) {
    return false;
  }
  value = v;
  return true;
}

bool parseDecimal(const std::string &text, double lo, double hi, double &value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The comparisons are false for NaN, and infinity lies beyond any bound.
  if (errno != 0 || *end != 0 || !(v >= lo && v <= hi)) {
    return false;
  }
  value = v;
  return true;
}

std::string describeOptions(const std::vector<OptionDef> &defs) {
  std::vector<OptionDef> all = defs;
  all.push_back({"--help", "", "this text", false, ""});
  size_t width = 0;
  for (const OptionDef &s : all) {
    // "--project FILE" counts 9 + 1 + 4 = 14. The 4 added to the width below are two blanks before
    // the name and at least two after it.
    width = std::max(width, s.name.size() + (s.valueName.empty() ? 0 : 1 + s.valueName.size()));
  }
  std::string text;
  for (const OptionDef &s : all) {
    std::string head = "  " + s.name + (s.valueName.empty() ? "" : " " + s.valueName);
    head.resize(width + 4, ' ');
    size_t start = 0;
    bool first = true;
    // With <= an option without help still prints its line; after the last piece start is size +
    // 1, which ends the loop.
    while (start <= s.help.size()) {
      size_t end = s.help.find('\n', start);
      if (end == std::string::npos) {
        end = s.help.size();
      }
      text +=
          (first ? head : std::string(width + 4, ' ')) + s.help.substr(start, end - start) + "\n";
      first = false;
      start = end + 1;
    }
  }
  return text;
}

void printError(const std::string &verb, const std::string &message) {
  std::string line = message;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // Flushed first so that earlier output comes before the error on a shared terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "kvhost%s%s: %s\n", verb.empty() ? "" : " ", verb.c_str(), line.c_str());
}

} // namespace kvhost
