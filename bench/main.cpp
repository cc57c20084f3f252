// Runs the benchmarks and ends with a table of each piece of work against its floor, the ratio
// and its goal. With repetitions the fastest repetitions ("min") are compared.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Figures {
  double ns = 0; // real time per iteration
  std::map<std::string, double> counters;
  // A missing counter reads as 0, so callers can't tell it from one that was measured as 0.
  double counter(const std::string &name) const {
    auto it = counters.find(name);
    return it == counters.end() ? 0.0 : it->second;
  }
};

// Prints to the console as its base class does and also keeps the figures of each run, so that
// Summary can look them up by name once all benchmarks have finished.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // A benchmark that called SkipWithError leaves no figures, and the table rows that need it
      // are then dropped.
      if (run.error_occurred)
        continue;
      // Of the aggregates only "min" is kept; mean, median and the like would otherwise overwrite
      // the plain figures under the same key.
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type == Run::RT_Aggregate && !fastest)
        continue;
      // The key is built from function name and arguments alone, as in "BM_FootagePlayback/0". The
      // full name would also carry suffixes such as the iteration count and "real_time", and the
      // lookups in main() would miss it.
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
      Figures f;
      // The adjusted time is in the benchmark's own unit. Dividing by the units per second gives
      // seconds, then 1e9 gives nanoseconds: 2.5 ms is 2.5 / 1e3 * 1e9 = 2,500,000 ns.
      f.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      for (const auto &[name, counter] : run.counters)
        f.counters[name] = counter.value;
      (fastest ? fastest_ : plain_)[key] = f;
    }
  }

  // Prefers the "min" aggregate. Without one it returns the plain run, which for several
  // repetitions is the last one reported, since each overwrites the one before.
  std::optional<Figures> find(const std::string &key) const {
    if (auto it = fastest_.find(key); it != fastest_.end())
      return it->second;
    if (auto it = plain_.find(key); it != plain_.end())
      return it->second;
    return std::nullopt;
  }

private:
  std::map<std::string, Figures> fastest_, plain_;
};

// Picks the unit by size, so 1500 gives "1.50 us" and 2,500,000 gives "2.50 ms".
std::string duration(double ns) {
  char text[32];
  if (ns < 1e3)
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  else if (ns < 1e6)
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else if (ns < 1e9)
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  else
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  return text;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// One table line, already formatted as text; "-" stands in a column that doesn't apply.
struct Row {
  std::string what, value, floor, ratio, goal, met;
};

// Collects table rows from the reporter's figures. A row whose benchmark has no figures is left
// out without a message, so a filtered run prints just the comparisons it can make. The reporter
// is held by reference and must outlive this object.
class Summary {
public:
  explicit Summary(const SummaryReporter &reporter) : reporter_(reporter) {}

  // work / floor in time per iteration (or in a counter), against an upper goal.
  void ratio(const std::string &what, const std::string &work, const std::string &floor,
             std::optional<double> goal, const std::string &counter = "") {
    const auto w = reporter_.find(work), f = reporter_.find(floor);
    if (!w || !f)
      return;
    const double a = counter.empty() ? w->ns : w->counter(counter);
    const double b = counter.empty() ? f->ns : f->counter(counter);
    // A floor of zero, which a missing counter also gives, makes the ratio infinite, so a row with
    // a goal reads "no" instead of dividing by zero.
    const double r = b > 0 ? a / b : INFINITY;
    // Counters of time per unit of work come in seconds.
    const double toNs = counter.empty() ? 1.0 : 1e9;
    // Without a goal the row is for information only and shows "-" in the last two columns.
    rows_.push_back({what, duration(a * toNs), duration(b * toNs), number(r) + "x",
                     goal ? "<= " + number(*goal) + "x" : "-",
                     goal ? (r <= *goal ? "yes" : "no") : "-"});
  }

  // A counter of the work less the same counter of its floor, against an upper goal.
  void excess(const std::string &what, const std::string &work, const std::string &floor,
              const std::string &counter, double goal) {
    const auto w = reporter_.find(work), f = reporter_.find(floor);
    if (!w || !f)
      return;
    const double a = w->counter(counter), b = f->counter(counter);
    // Both counts are averages over many iterations; a difference below 0.005 is none.
    const double d = std::fabs(a - b) < 0.005 ? 0.0 : a - b;
    // The difference keeps its sign: work with 1 against a floor of 2 shows "-1.00 more" and meets
    // a goal of 0.
    rows_.push_back({what, number(a), number(b), number(d) + " more", "<= " + number(goal),
                     d <= goal ? "yes" : "no"});
  }

  // A counter of one benchmark against an upper goal.
  void count(const std::string &what, const std::string &work, const std::string &counter,
             double goal) {
    const auto w = reporter_.find(work);
    if (!w)
      return;
    // Averages below 0.005 would print as 0.00, so they count as zero; otherwise a stray 0.004
    // would miss a goal of 0 while the table showed 0.00.
    const double a = w->counter(counter) < 0.005 ? 0.0 : w->counter(counter);
    rows_.push_back({what, number(a), "-", "-", "<= " + number(goal), a <= goal ? "yes" : "no"});
  }

  // A counter of one benchmark that is itself a ratio (the work's time over a peer's, whose
  // time in seconds is another counter), against an upper goal.
  void counterRatio(const std::string &what, const std::string &work, const std::string &counter,
                    const std::string &peerSeconds, double goal) {
    const auto w = reporter_.find(work);
    // A ratio of zero means that the counter is absent or that the peer's time could not be used,
    // so there is nothing to compare.
    if (!w || w->counter(counter) <= 0)
      return;
    const double r = w->counter(counter), peer = w->counter(peerSeconds) * 1e9;
    // The work's own time is recovered from the ratio: 0.8 with a peer of 5 s shows "4.00 s"
    // against "5.00 s".
    rows_.push_back({what, duration(r * peer), duration(peer), number(r) + "x",
                     "<= " + number(goal) + "x", r <= goal ? "yes" : "no"});
  }

  void print() const {
    if (rows_.empty())
      return;
    std::printf(
        "\n| benchmark | time | floor | ratio | goal | met? |\n|---|---|---|---|---|---|\n");
    for (const Row &r : rows_)
      std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.value.c_str(),
                  r.floor.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met.c_str());
    std::fflush(stdout);
  }

private:
  const SummaryReporter &reporter_;
  std::vector<Row> rows_;
};

} // namespace

int main(int argc, char **argv) {
  // Initialize removes the library's own flags from argv, so whatever is left afterwards is an
  // unknown argument and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // Colours only on a terminal.
  SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The rows can be formed only now, when the reporter holds every figure. The names below must
  // match the reporter's keys exactly, arguments included, or the row silently disappears.
  Summary summary(reporter);
  summary.ratio("position notice vs queue round trip", "BM_PositionNotice", "BM_QueueRoundTrip",
                1.2);
  summary.ratio("position notice vs the host's calls of a notice", "BM_PositionNotice",
                "BM_NoticeHostCalls", std::nullopt);
  // With a goal of 0, the notice may allocate no more than the host calls it makes; the tolerance
  // in excess() absorbs averaging noise.
  summary.excess("heap allocations per notice (operator = all less the host's calls)",
                 "BM_PositionNotice", "BM_NoticeHostCalls", "allocs", 0.0);
  summary.count("heap allocations per notice by the host (its calls of a notice)",
                "BM_NoticeHostCalls", "allocs", 0.0);
  summary.ratio("frame callback vs queue send + three queries", "BM_FrameCallback",
                "BM_QueueSendAndQueries", 1.1);
  summary.excess("heap allocations per frame (operator = all less the host's calls)",
                 "BM_FrameCallback", "BM_QueueSendAndQueries", "allocs", 0.0);
  summary.count("heap allocations per frame by the host (its calls of a frame)",
                "BM_QueueSendAndQueries", "allocs", 0.0);
  // The three "perCut" rows compare the cost of one cut point at different sizes. A build time
  // that grows in proportion to the cut points stays near 1.00x; only the 10000 row has a limit.
  summary.ratio("time per cut point, 10 vs 100 cut points", "BM_BuildResult/10",
                "BM_BuildResult/100", std::nullopt, "perCut");
  summary.ratio("time per cut point, 1000 vs 100 cut points", "BM_BuildResult/1000",
                "BM_BuildResult/100", std::nullopt, "perCut");
  summary.ratio("time per cut point, 10000 vs 100 cut points", "BM_BuildResult/10000",
                "BM_BuildResult/100", 1.5, "perCut");
  summary.ratio("preview drawing vs field fetch + crop + scale + copy", "BM_DrawPreview",
                "BM_PreviewFloor", 1.05);
  summary.ratio("preview drawing vs the host's calls of a drawing", "BM_DrawPreview",
                "BM_PreviewHostCalls", std::nullopt);
  summary.ratio("state file write + read vs stdio write + read", "BM_StateFileRoundTrip",
                "BM_StateFileFloor", std::nullopt);
  // The floor here is the same benchmark with short clips, so the row shows whether the cost of a
  // played frame depends on clip length.
  summary.ratio("session time per frame of play, 10,000,000 vs 1,000-frame clips",
                "BM_SessionPlay/10000000", "BM_SessionPlay/1000", 1.2, "perFrame");
  summary.counterRatio("four 720p H.264 clips fetched + scaled, decoded when asked, vs ffmpeg",
                       "BM_FootagePlayback/0", "vsFfmpeg", "ffmpeg_s", 1.25);
  summary.counterRatio("four 720p H.264 clips fetched + scaled, read ahead, vs ffmpeg",
                       "BM_FootagePlayback/1", "vsFfmpeg", "ffmpeg_s", 1.25);
  summary.print();
  // A missed goal shows as "no" in the table but does not change the exit code.
  return 0;
}
