// tones_bench: the tone sweep alone, several runs with each of SDL's dummy
// and disk drivers, each run a fresh process of the sweep_audio tool. Prints,
// per driver: the sweep's wall time against the ideal 825 tone periods, how
// late the waits woke to hand each tone over, processor time during the sweep
// as a share of its wall time, peak memory, the time release takes, and for
// the disk driver the tone boundaries measured in the samples against the
// ideal ones. Asserts nothing.
//
//   tones_bench [path/to/sweep_audio] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; run_tool copies the child's environment from it.
extern char** environ;

namespace {

constexpr double SAMPLE_RATE_HZ = 48000.0;
// 2048 / 1193182 s is about 1.716 ms, which is 82.39 samples at 48000 Hz; 33 such periods make a
// tone of about 2718.8 samples.
constexpr double PERIOD_SAMPLES = 2048.0 * SAMPLE_RATE_HZ / 1193182.0;
constexpr double TONE_SAMPLES = 33.0 * PERIOD_SAMPLES;

// Finds the tool beside this program: /b/tones_bench gives /b/tests/sweep_audio. readlink writes
// no terminator, hence the byte kept back for it. If the link can't be read, the path is relative
// to the working directory.
std::string default_tool() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "tests/sweep_audio";
  self[length] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/')) + "/tests/sweep_audio";
}

// One run of the tool with the driver set; its figures by name.
std::map<std::string, std::string> run_tool(const std::string& tool, const std::string& driver,
                                            const std::string& capture) {
  // Inherited values of the two SDL variables are left out so that they cannot compete with those
  // added below. 16 and 18 are the prefix lengths with the equals sign, so longer names that
  // merely start alike are kept.
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; e++) {
    if (std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0 &&
        std::strncmp(*e, "SDL_DISKAUDIOFILE=", 18) != 0) {
      settings.push_back(*e);
    }
  }
  settings.push_back("SDL_AUDIODRIVER=" + driver);
  if (!capture.empty()) settings.push_back("SDL_DISKAUDIOFILE=" + capture);
  std::vector<char*> env;
  // The pointers lead into the strings of settings, so that vector must be complete by now and
  // outlive the spawn; a later push_back could move the strings.
  for (std::string& s : settings) env.push_back(s.data());
  env.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = tool;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before the read loop, or read would never report end of file.
  // After a failed spawn it also makes the loop end at once.
  close(out[1]);
  std::string text;
  char buffer[512];
  // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  // With no child started, pid names nothing to wait for. The empty map tells main to skip the
  // run.
  if (failed != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);

  // Words end at a space or line end and split at their first equals sign: "device=x sweep_ns=5"
  // gives two entries. Words without one are dropped, and a repeated name keeps its last value.
  std::map<std::string, std::string> figures;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    size_t equals = word.find('=');
    if (equals != std::string::npos) figures[word.substr(0, equals)] = word.substr(equals + 1);
    at = end + 1;
  }
  return figures;
}

// Edge number k lies near sample a + h * k, so h is the half period in samples.
struct Line {
  double a, h;
};

double as_double(size_t k) { return static_cast<double>(k); }

// Least squares over edges from up to, but not including, to. k counts from the start of the whole
// list, not of the group, so that lines of neighbouring groups can be intersected. It needs two
// edges or more, else sxx is 0. Edges 10, 20, 30 at k = 0 to 2 give sxy 20, sxx 2, h 10 and a 10.
Line fit(const std::vector<double>& edges, size_t from, size_t to) {
  double n = as_double(to - from), mx = 0, my = 0, sxx = 0, sxy = 0;
  for (size_t k = from; k < to; k++) mx += as_double(k), my += edges[k];
  mx /= n, my /= n;
  for (size_t k = from; k < to; k++) {
    sxx += (as_double(k) - mx) * (as_double(k) - mx);
    sxy += (as_double(k) - mx) * (edges[k] - my);
  }
  double h = sxy / sxx;
  return {my - h * mx, h};
}

// Tone boundaries in a capture, from its sign changes: within a tone they
// lie on a line of fixed half period; a boundary is where the lines of two
// tones meet in phase. Relative to the first sounding sample.
std::vector<double> boundaries_of(const std::string& capture) {
  std::vector<int16_t> samples;
  if (FILE* f = std::fopen(capture.c_str(), "rb")) {
    int16_t s;
    while (std::fread(&s, sizeof s, 1, f) == 1) samples.push_back(s);
    std::fclose(f);
  }
  // Silence before the first and after the last nonzero sample is left out, so the capture's
  // lead-in does not shift the boundaries.
  long first = -1, last = -1;
  for (size_t i = 0; i < samples.size(); i++) {
    if (samples[i] != 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
    }
  }
  if (first < 0) return {};
  std::vector<double> edges;
  for (long i = first + 1; i <= last; i++) {
    // Zero counts as not positive: a step from positive to zero is an edge, one from zero to
    // negative is not.
    if ((samples[i] > 0) != (samples[i - 1] > 0)) edges.push_back(static_cast<double>(i));
  }
  std::vector<std::pair<size_t, size_t>> groups;
  size_t begin = 0;
  for (size_t j = 1; j + 3 <= edges.size(); j++) {
    // The line is tried against later edges only once it rests on eight of its own.
    if (j - begin < 8) continue;
    Line line = fit(edges, begin, j);
    int high = 0, low = 0;
    for (size_t k = j; k < j + 3; k++) {
      double stray = edges[k] - (line.a + line.h * as_double(k));
      high += stray > 1.5;
      low += stray < -1.5;
    }
    // A new tone needs three edges in a row straying to the same side, so a lone stray edge does
    // not split a group. With 400, 440, 480 expected and 402, 444, 486 found, the strays are 2, 4
    // and 6, and the group ends at j.
    if (high == 3 || low == 3) {
      groups.push_back({begin, j});
      begin = j;
    }
  }
  groups.push_back({begin, edges.size()});
  std::vector<Line> lines;
  for (auto [from, to] : groups) {
    // Edges next to a join may belong to the neighbouring tone, so three are cut at either end.
    // Groups of 12 or fewer stay whole; a group of 13 keeps 7.
    if (to - from > 12) from += 3, to -= 3;
    lines.push_back(fit(edges, from, to));
  }
  std::vector<double> bounds{0.0};
  for (size_t i = 1; i < lines.size(); i++) {
    const Line& p = lines[i - 1];
    const Line& q = lines[i];
    bounds.push_back((p.a * q.h - q.a * p.h) / (q.h - p.h) - static_cast<double>(first));
  }
  bounds.push_back(static_cast<double>(last + 1 - first));
  return bounds;
}

// A missing figure becomes NAN: std::max with the running maximum first keeps that maximum, while
// a sum, and so its mean, turns to NAN.
double number(const std::map<std::string, std::string>& figures, const char* name) {
  auto found = figures.find(name);
  return found == figures.end() ? NAN : std::atof(found->second.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : default_tool();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf("tone sweep, %d runs a driver, tool %s\n", runs, tool.c_str());
  for (const char* driver : {"dummy", "disk"}) {
    const bool disk = std::strcmp(driver, "disk") == 0;
    char capture_template[] = "/tmp/tones_bench_XXXXXX";
    std::string capture;
    if (disk) {
      int fd = mkstemp(capture_template);
      // mkstemp has filled in the name in place and created the file; only the name is needed, as
      // the child gets it through its environment.
      if (fd >= 0) close(fd);
      capture = capture_template;
    }
    double ratio_max = 0, ratio_sum = 0, cpu_max = 0, cpu_sum = 0, rss_max = 0;
    double late_max = 0, late_mean_sum = 0, release_max = 0, boundary_max = 0;
    int tones_min = 1000, tones_max = 0, done = 0;
    std::string device;
    for (int run = 0; run < runs; run++) {
      auto figures = run_tool(tool, driver, capture);
      // A run without figures counts towards nothing; the means below divide by done, not by runs.
      if (figures.empty()) continue;
      done++;
      device = figures["device"];
      const double sweep_ns = number(figures, "sweep_ns");
      const double ratio = sweep_ns / number(figures, "ideal_ns");
      const double cpu = number(figures, "cpu_ns") / sweep_ns * 100.0;
      ratio_max = std::max(ratio_max, ratio), ratio_sum += ratio;
      cpu_max = std::max(cpu_max, cpu), cpu_sum += cpu;
      rss_max = std::max(rss_max, number(figures, "max_rss_kb"));
      late_max = std::max(late_max, number(figures, "wake_late_max_ns"));
      late_mean_sum += number(figures, "wake_late_mean_ns");
      release_max = std::max(release_max, number(figures, "release_ns"));
      if (disk) {
        std::vector<double> bounds = boundaries_of(capture);
        // The list holds the start and the end as well, so n tones give n + 1 bounds.
        const int tones = bounds.empty() ? 0 : static_cast<int>(bounds.size()) - 1;
        tones_min = std::min(tones_min, tones), tones_max = std::max(tones_max, tones);
        for (size_t k = 0; k < bounds.size(); k++) {
          // Bounds are matched by index: number 2 is held against 5437.6 samples. One join missed
          // shifts all later ones by a place, which shows as an error of about a whole tone.
          boundary_max = std::max(boundary_max, std::fabs(bounds[k] - as_double(k) * TONE_SAMPLES));
        }
      }
    }
    if (disk) std::remove(capture.c_str());
    if (done == 0) {
      std::printf("%-6s no run completed\n", driver);
      continue;
    }
    std::printf("%-6s device %s, %d runs\n", driver, device.c_str(), done);
    std::printf("  wall / ideal 825 periods: mean %.5f, max %.5f\n", ratio_sum / done, ratio_max);
    std::printf("  wake-up lateness handing tones over: mean %.3f ms, max %.3f ms\n",
                late_mean_sum / done / 1e6, late_max / 1e6);
    std::printf("  processor time during the sweep: mean %.2f%%, max %.2f%% of wall time\n",
                cpu_sum / done, cpu_max);
    std::printf("  peak memory: %.0f kB\n", rss_max);
    std::printf("  release (drain and close): max %.1f ms\n", release_max / 1e6);
    if (disk) {
      std::printf("  tones found in the samples: %d to %d\n", tones_min, tones_max);
      std::printf("  tone boundaries against the ideal: max %.1f samples (%.2f tone periods)\n",
                  boundary_max, boundary_max / PERIOD_SAMPLES);
    }
  }
  return 0;
}
