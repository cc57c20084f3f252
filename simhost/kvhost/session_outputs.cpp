/*
 * Gathers the files a session reads and writes, each with words that name it, and checks them
 * against each other. The adders for inputs and outputs drop empty paths, so an option that was
 * not given takes no part. The checks run only over what was added before, and the first conflict
 * ends them with its text in `error`.
 */
#include "session_outputs.h"

#include <cstdio>

#include "export/render.h"
#include "media/output_file.h"
#include "session/session.h"
#include "world/media.h"

namespace kvhost {

void SessionFiles::input(const std::string &what, const std::string &path) {
  if (!path.empty()) {
    inputs.push_back({what, path});
  }
}

void SessionFiles::output(const std::string &what, const std::string &path) {
  if (!path.empty()) {
    outputs.push_back({what, path});
  }
}

void SessionFiles::projectInputs(const std::string &projectPath, const sim::ProjectSpec &project) {
  input("the project", projectPath);
  for (const sim::ClipSpec &c : project.clips) {
    input("clip \"" + c.name + "\"'s footage", c.media);
    input("clip \"" + c.name + "\"'s DV file", c.dv);
  }
}

void SessionFiles::editorState(const std::string &home, int32_t project) {
  char name[32];
  // Pads the number to three digits: project 7 gives scenes007.dat.
  std::snprintf(name, sizeof name, "scenes%03d.dat", project);
  input("the editor's state file", sim::workFolder(home) + name);
}

void SessionFiles::resultOutputs(const ResultFiles &files) {
  for (const auto &[format, path] : files.files) {
    // The option's text becomes the output's `what`; checkSessionFiles finds the render by
    // comparing it with "--render".
    output(format->option, path);
  }
}

bool checkSessionFiles(const SessionFiles &files, std::string &error) {
  for (const NamedFile &picture : files.pictures) {
    for (const std::vector<NamedFile> *others : {&files.inputs, &files.outputs}) {
      for (const NamedFile &other : *others) {
        if (sim::sameFile(picture.path, other.path)) {
          error = other.what + " " + other.path + ": is " + picture.what + " " + picture.path +
                  " the session writes";
          return false;
        }
      }
    }
  }
  for (size_t i = 0; i < files.outputs.size(); ++i) {
    const NamedFile &out = files.outputs[i];
    for (const NamedFile &in : files.inputs) {
      if (sim::sameFile(out.path, in.path)) {
        error = out.what + " " + out.path + ": is " + in.what + " (" + in.path +
                "), which the session reads: an output must not replace it";
        return false;
      }
    }
    // Looking only at earlier outputs tests each pair once and keeps an output from being compared
    // with itself.
    for (size_t j = 0; j < i; ++j) {
      const NamedFile &other = files.outputs[j];
      if (sim::sameFile(out.path, other.path)) {
        error = out.what + " " + out.path + ": is the file of " + other.what + " " + other.path +
                " too: each output needs a file of its own";
        return false;
      }
    }
  }
  // Comes after the comparisons, so two names for one file are told as a clash and not as a write
  // problem.
  for (const std::vector<NamedFile> *written : {&files.pictures, &files.outputs}) {
    for (const NamedFile &out : *written) {
      std::string reason;
      if (!sim::outputWritable(out.path, reason)) {
        error = out.path + ": cannot be written: " + reason;
        return false;
      }
    }
  }
  for (const NamedFile &out : files.outputs) {
    // No text is set here: renderFormatKnown gets `error` to fill in the reason.
    if (out.what == "--render" && !renderFormatKnown(out.path, error)) {
      return false;
    }
  }
  return true;
}

} // namespace kvhost
