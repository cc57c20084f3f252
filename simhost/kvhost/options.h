// The command line of a verb: its options, their values and the help text that describes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvhost {

struct OptionDef {
  std::string name;      // "--project"
  std::string valueName; // "FILE"; "" = a flag without a value
  std::string help;      // may span lines ('\n'); indented under the option in the help
  bool repeatable = false;
  std::string missing; // what the error says is missing ("a file"); "" = "a value (FILE)"
};

struct ParsedOptions {
  bool help = false; // --help or -h was given: print the help and nothing else
  std::map<std::string, std::vector<std::string>> values;

  bool has(const std::string &name) const { return values.count(name) != 0; }
  // The last value given, or `fallback`.
  std::string value(const std::string &name, const std::string &fallback = "") const;
  const std::vector<std::string> &all(const std::string &name) const;
};

// Reads argv[1..argc) (argv[0] is the verb). "--name VALUE" and "--name=VALUE" both work; a
// value that starts with "--" is taken as a missing value, so "--project --home h" does not
// read a file called "--home". false with a one-line error.
bool parseOptions(int argc, char **argv, const std::vector<OptionDef> &defs,
                  const std::string &verb, ParsedOptions &parsed, std::string &error);

// A whole number or a decimal number of an option's value, within [lo, hi]: the whole text,
// nothing beyond the range (no infinity, no NaN, nothing that overflows); false otherwise.
bool parseWhole(const std::string &text, int64_t lo, int64_t hi, int64_t &value);
bool parseDecimal(const std::string &text, double lo, double hi, double &value);

// The option lines of a help text, aligned, with --help last.
std::string describeOptions(const std::vector<OptionDef> &defs);

// Writes "kvhost VERB: message" as exactly one line on stderr (line breaks in the message,
// from a file name or an exception text, become blanks).
void printError(const std::string &verb, const std::string &message);

} // namespace kvhost
