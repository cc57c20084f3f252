// A media file as FFmpeg's libraries open it, for the footage and the sound readers: the
// checks a path must pass first (a FIFO or a folder would make the demuxer wait or fail
// obscurely), the streams they use and the frame rate a clip must have.
//
// A media name is a file's name, never an FFmpeg URL: "cam1:wide.mp4" or "concat:a|b" are
// files like any other. The file is opened once and read through its descriptor; while a
// MediaFile of a path is open, every other MediaFile of the same path reads that same open
// file, so that the pictures and the sound of a clip come from one file even when the file
// is replaced on disk during a session.
#pragma once

#ifdef KV_HAVE_FFMPEG

#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace sim {

// FFmpeg's words for one of its error codes: "Invalid data found when processing input".
std::string ffmpegErrorText(int code);

class MediaFile {
public:
  MediaFile();
  ~MediaFile();
  MediaFile(const MediaFile &) = delete;
  MediaFile &operator=(const MediaFile &) = delete;

  // Opens the file and reads its stream information; false and a one-line problem naming the
  // file (as given) when it is missing, not a regular file, or not media FFmpeg reads.
  bool open(const std::string &path, std::string &problem);
  AVFormatContext *format() const { return format_; }
  // The first video stream (cover pictures aside), and the first audio stream; -1 = none.
  int videoStream() const { return video_; }
  int audioStream() const { return audio_; }
  // "" when the stream runs at the project's rate (25, or 30000/1001 for NTSC), else what is
  // wrong: "runs at 30 frames a second, the project at 25".
  std::string frameRateProblem(int stream, bool projectNtsc) const;

  struct Opened; // the open file, shared by every MediaFile of its path
  struct Reader; // a position of one MediaFile in it

private:
  static std::shared_ptr<Opened> share(const std::string &path, std::string &problem);
  std::shared_ptr<Opened> file_;
  std::unique_ptr<Reader> reader_;
  AVIOContext *io_ = nullptr;
  AVFormatContext *format_ = nullptr;
  int video_ = -1;
  int audio_ = -1;
};

} // namespace sim

#endif
