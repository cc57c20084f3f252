// The files a session reads and the files it is asked to write, checked against each other
// before the session starts, so that a file that cannot be made, or that would replace one the
// session reads or another output, is refused at once (exit status 2) instead of after a take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result_files.h"

namespace sim {
struct ProjectSpec;
}

namespace kvhost {

// A file named on the command line or in the project: what it is, in words ("--render",
// "clip \"Cam A\"'s footage") and its path.
struct NamedFile {
  std::string what, path;
};

struct SessionFiles {
  std::vector<NamedFile> inputs, outputs;
  // The pictures the session writes into its output folder: a script may write one name again
  // and again, but no picture may replace an input or another output.
  std::vector<NamedFile> pictures;

  void input(const std::string &what, const std::string &path);
  void output(const std::string &what, const std::string &path);
  void picture(const std::string &path) { pictures.push_back({"the picture", path}); }
  // The project's file and its clips' footage and DV files.
  void projectInputs(const std::string &projectPath, const sim::ProjectSpec &project);
  // The editor's state file of the project in the host's home: the editor reads it, so no
  // output of kvhost may take its place.
  void editorState(const std::string &home, int32_t project);
  // --edl, --otio, --fcpxml and --render as asked.
  void resultOutputs(const ResultFiles &files);
};

// Every output's folder there and taking a new file, no output on a folder or a device, no two
// outputs on one file, no output on an input (also through links and hard links), a render's
// extension one this build writes. false with one line that names the option and the file.
bool checkSessionFiles(const SessionFiles &files, std::string &error);

} // namespace kvhost
