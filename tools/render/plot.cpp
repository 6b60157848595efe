/*
 * Turns a PlotInput into a gnuplot script and runs gnuplot on it to draw a PNG with two waveform
 * panels above a spectrum panel. WaveformEnvelope is filled block by block with Add while
 * rendering, keeping either every sample or each column's lowest and highest sample. All blocks
 * must be added before DrawPlot reads the envelopes. DrawPlot writes the script to one temporary
 * file and sends gnuplot's output to another. It then counts the drawing as done only when gnuplot
 * exits with status 0 and the PNG is non-empty; otherwise it reports gnuplot's last meaningful
 * message line.
 */
#include "tools/render/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "instrument/pitch.h"

// Passed to posix_spawn so gnuplot runs with this process's environment.
extern char** environ;

namespace vorbel {

namespace {

// Indexed by channel and used for both the waveform and the spectrum lines, so each channel keeps
// one colour across panels.
constexpr const char* kColours[2] = {"#1f5fa8", "#d2691e"};
constexpr const char* kPrimaryMark = "#2e8b57";
constexpr const char* kSecondaryMark = "#8e44ad";
constexpr double kLowestFrequency = 20.0;
// Decibels clamps to this, so a zero magnitude plots at -200 dB instead of log10(0) = -infinity.
constexpr double kFloorAmplitude = 1e-10;  // -200 dB: what silence is drawn at
constexpr const char* kNoGnuplot =
    "cannot draw the plot: no gnuplot program found (Debian package gnuplot-nox)";

// A text as a gnuplot double-quoted string (line breaks allowed).
std::string Quoted(const std::string& text) {
  // Backslashes and quotes get a backslash, and a newline becomes the two characters \n, which
  // gnuplot's double-quoted strings read as a line break; the title and subtitle are joined this
  // way.
  std::string result = "\"";
  for (char c : text) {
    if (c == '\n') {
      result += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

std::string Number(double value) {
  char buffer[40];
  // Seven significant digits, e.g. 0.5 gives "0.5" and 1234567.8 gives "1234568"; 40 bytes holds
  // any double in this form.
  std::snprintf(buffer, sizeof(buffer), "%.7g", value);
  return buffer;
}

double Decibels(double amplitude) {
  return 20.0 * std::log10(std::max(amplitude, kFloorAmplitude));
}

// A temporary file for gnuplot's script or messages; removed when it goes.
class ScratchFile {
 public:
  ScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/vorbel-plot.XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd >= 0) {
      // The descriptor is closed at once because the file is reopened later by path. On failure
      // path_ stays empty, so ok() is false and the destructor removes nothing.
      close(fd);
      path_ = buffer.data();
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

bool FindOnPath(const char* program, std::string* found) {
  const char* path = std::getenv("PATH");
  // With PATH unset, /usr/bin and /bin are searched.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry stands for the current directory.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    // Directories and non-executable files with the program's name are passed over.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

void WriteWaveBlock(std::ostream& out, const std::string& name, const WaveformEnvelope& wave,
                    double sampleRate) {
  // A gnuplot datablock $name, read by the plot commands through the same name.
  out << "$" << name << " << EOD\n";
  const std::vector<float>& low = wave.low();
  const std::vector<float>& high = wave.high();
  // Exact envelopes give two columns (time, sample). Column envelopes give three (time of the
  // column's first sample, low, high) for filledcurves.
  if (wave.exact()) {
    for (size_t i = 0; i < low.size(); ++i) {
      out << Number(static_cast<double>(i) / sampleRate) << ' ' << Number(low[i]) << '\n';
    }
  } else {
    for (size_t c = 0; c < low.size(); ++c) {
      const double t = static_cast<double>(wave.ColumnStart(c)) / sampleRate;
      out << Number(t) << ' ' << Number(low[c]) << ' ' << Number(high[c]) << '\n';
    }
  }
  out << "EOD\n";
}

// Bins thinned onto a logarithmic frequency axis: each bin on its own where bins are
// sparse, the loudest bin of each stretch where many share a pixel.
void WriteSpectrumBlock(std::ostream& out, const std::string& name,
                        const std::vector<double>& spectrum, double binWidth, double nyquist) {
  // Bucket = share of the log span from 20 Hz to Nyquist times 2400. At Nyquist 22050, a bin at
  // sqrt(20 * 22050) ≈ 664 Hz lands in bucket 1200.
  constexpr int kPoints = 2400;
  const double logSpan = std::log(nyquist / kLowestFrequency);
  out << "$" << name << " << EOD\n";
  int bucket = -1;
  size_t best = 0;
  auto flush = [&] {
    if (bucket >= 0) {
      out << Number(static_cast<double>(best) * binWidth) << ' ' << Number(Decibels(spectrum[best]))
          << '\n';
    }
  };
  // Starting at k = 1 leaves out the DC bin, and bins under 20 Hz are skipped, so at least one bin
  // must pass before flush writes anything.
  for (size_t k = 1; k < spectrum.size(); ++k) {
    const double f = static_cast<double>(k) * binWidth;
    if (f < kLowestFrequency) continue;
    const int at = static_cast<int>(std::log(f / kLowestFrequency) / logSpan * kPoints);
    if (at != bucket) {
      flush();
      bucket = at;
      best = k;
    } else if (spectrum[k] > spectrum[best]) {
      best = k;
    }
  }
  flush();
  out << "EOD\n";
}

void SetPanelMargins(std::ostream& out, double top, double bottom) {
  // Fixed left and right edges keep the plot areas of all three panels aligned over the same
  // width.
  out << "set lmargin at screen 0.085\nset rmargin at screen 0.975\n"
      << "set tmargin at screen " << top << "\nset bmargin at screen " << bottom << "\n";
}

std::string Script(const PlotInput& input, const std::string& pngPath) {
  std::ostringstream s;
  const double rate = input.sampleRate;
  const double nyquist = rate / 2.0;
  // Duration comes from the first channel only; without it the time axis falls back to 0..1 s.
  const double duration =
      input.waves[0] ? static_cast<double>(input.waves[0]->frames()) / rate : 0.0;

  // Uses pngcairo when this gnuplot has it, else plain png. "noenhanced" prints characters like _
  // and ^ in names literally.
  s << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
    << "  set terminal pngcairo size 1400,1000 noenhanced font 'DejaVu Sans,11' "
       "background rgb 'white'\n"
    << "} else {\n"
    << "  set terminal png size 1400,1000 noenhanced background rgb 'white'\n"
    << "}\n"
    << "set output " << Quoted(pngPath) << "\n"
    << "set encoding utf8\n";

  // One peak over both channels' lows and highs, so both waveform panels share one vertical scale.
  double peak = 0.0;
  for (int ch = 0; ch < 2; ++ch) {
    if (!input.waves[ch]) continue;
    WriteWaveBlock(s, "wave" + std::to_string(ch), *input.waves[ch], rate);
    for (float v : input.waves[ch]->low()) peak = std::max(peak, std::fabs(double{v}));
    for (float v : input.waves[ch]->high()) peak = std::max(peak, std::fabs(double{v}));
  }
  // Bins are rate / segment apart, e.g. 44100 / 4096 ≈ 10.77 Hz; with segment 0 a width of 1 is
  // used.
  const double binWidth = input.segment > 0 ? rate / static_cast<double>(input.segment) : 1.0;
  // Starts at the -200 dB floor, so an all-silent spectrum still gives a finite top; bin 0 is left
  // out as in the data block.
  double topDb = -200.0;
  for (int ch = 0; ch < 2; ++ch) {
    if (input.spectra[ch].empty()) continue;
    WriteSpectrumBlock(s, "spectrum" + std::to_string(ch), input.spectra[ch], binWidth, nyquist);
    for (size_t k = 1; k < input.spectra[ch].size(); ++k) {
      topDb = std::max(topDb, Decibels(input.spectra[ch][k]));
    }
  }

  s << "set multiplot title " << Quoted(input.title + "\n" + input.subtitle) << " font ',13'\n"
    << "set border lw 1 lc rgb '#555555'\n"
    << "set grid xtics ytics lc rgb '#dddddd' lw 1 dt 1\n"
    << "set key top right opaque box lc rgb '#cccccc'\n";

  // Waveforms: one panel per output, on the same level scale.
  const double range = peak > 0.0 ? peak * 1.1 : 1.0;
  // Screen top and bottom of the first and second waveform panels; the spectrum panel uses 0.375
  // to 0.07.
  const double panels[2][2] = {{0.895, 0.695}, {0.665, 0.465}};
  for (int ch = 0; ch < 2; ++ch) {
    if (!input.waves[ch]) continue;
    SetPanelMargins(s, panels[ch][0], panels[ch][1]);
    s << "set xrange [0:" << Number(duration > 0 ? duration : 1.0) << "]\n"
      << "set yrange [" << Number(-range) << ":" << Number(range) << "]\n"
      << "set ytics format '%g'\n"
      << "set ylabel " << Quoted(input.channelNames[ch]) << "\n";
    // Clears the previous panel's shading. The rectangle then spans the panel's full height
    // through graph coordinates.
    s << "unset object\n";
    if (input.analysisEnd > input.analysisStart) {
      s << "set object 1 rect from " << Number(input.analysisStart) << ", graph 0 to "
        << Number(input.analysisEnd) << ", graph 1 back fc rgb '#eef3ea' fs solid 1.0 noborder\n";
    }
    if (ch == 0) {
      // Marker labels are numbered from 100 to stay clear of label 1 (spectrum caption) and labels
      // 10 and up (harmonic numbers). The second panel's "unset label" keeps them off the lower
      // panels.
      int label = 100;
      for (const auto& [time, text] : input.markers) {
        s << "set label " << label++ << " " << Quoted(text) << " at " << Number(time)
          << ", graph 1.05 left font ',9' tc rgb '#444444'\n";
      }
      // The top panel hides its time tick labels; the second panel shows the time axis.
      s << "set format x ''\nunset xlabel\n";
    } else {
      s << "unset label\nset format x '%g'\nset xlabel 'time (s)'\n";
    }
    const std::string colour = kColours[ch];
    const std::string title =
        Quoted(input.channelNames[ch] + (ch == 0 ? " (pickup 2)" : " (pickup 1)"));
    // Exact waves are drawn as a line through the samples; column envelopes fill between columns 2
    // (low) and 3 (high).
    if (input.waves[ch]->exact()) {
      s << "plot $wave" << ch << " using 1:2 with lines lw 1.2 lc rgb '" << colour << "' title "
        << title << "\n";
    } else {
      s << "plot $wave" << ch << " using 1:2:3 with filledcurves fc rgb '" << colour
        << "' fs solid 0.9 noborder title " << title << "\n";
    }
  }

  // Spectrum with the harmonic series marked.
  SetPanelMargins(s, 0.375, 0.07);
  s << "unset object\nunset label\n";
  // Rounds 6 dB above the loudest bin up to a multiple of 10 and shows 100 dB below it. For
  // example, topDb -3.2 gives ceil(0.28) * 10 = 10, so the range is -90..10.
  const double top = std::ceil((topDb + 6.0) / 10.0) * 10.0;
  s << "set logscale x 10\n"
    << "set xrange [" << Number(kLowestFrequency) << ":" << Number(nyquist) << "]\n"
    << "set yrange [" << Number(top - 100.0) << ":" << Number(top) << "]\n"
    << "set format x '%g'\nset xtics (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000)\n"
    << "set mxtics 10\nset grid mxtics lc rgb '#eeeeee'\n"
    << "set xlabel 'frequency (Hz)'\nset ylabel 'level (dB re full scale)'\n"
    << "set label 1 " << Quoted(input.spectrumCaption)
    << " at graph 0.01, graph 0.94 left font ',10' tc rgb '#444444'\n";
  // Marks up to the harmonic where neighbours would crowd on the logarithmic axis; the
  // first few are numbered along the top.
  int arrow = 1;
  int label = 10;
  for (const HarmonicSeries& series : input.series) {
    // k keeps counting past harmonics skipped for lying outside 20 Hz..Nyquist, so the numbers
    // shown are always the true harmonic numbers.
    const int count = series.primary ? 20 : 12;
    const char* colour = series.primary ? kPrimaryMark : kSecondaryMark;
    for (int k = 1; k <= count; ++k) {
      const double f = series.fundamental * k;
      if (f >= nyquist || f < kLowestFrequency) continue;
      // Arrow numbers run on across all series, so no series replaces another's marks; the
      // fundamental's line is drawn thicker.
      s << "set arrow " << arrow++ << " from " << Number(f) << ", graph 0 to " << Number(f)
        << ", graph 1 nohead back lw " << (k == 1 ? "1.8" : "1") << " lc rgb '" << colour << "' dt "
        << (series.primary ? 2 : 3) << "\n";
      if (k <= 8) {
        // Primary series numbers sit just above the panel, secondary ones near its bottom, so two
        // series don't overprint.
        s << "set label " << label++ << " '" << k << "' at " << Number(f) << ", graph "
          << (series.primary ? "1.03" : "0.04") << " center font ',9' tc rgb '" << colour << "'\n";
      }
    }
  }
  s << "plot ";
  bool first = true;
  for (int ch = 0; ch < 2; ++ch) {
    if (input.spectra[ch].empty()) continue;
    s << (first ? "" : ", ") << "$spectrum" << ch << " using 1:2 with lines lw 1.1 lc rgb '"
      << kColours[ch] << "' title " << Quoted(input.channelNames[ch]);
    first = false;
  }
  for (const HarmonicSeries& series : input.series) {
    // Arrows get no legend entries. A NaN function draws nothing but adds a key entry with the
    // series' colour and dash pattern.
    s << (first ? "" : ", ") << "NaN with lines lw 1.6 dt " << (series.primary ? 2 : 3)
      << " lc rgb '" << (series.primary ? kPrimaryMark : kSecondaryMark) << "' title "
      << Quoted(series.label);
    first = false;
  }
  // "set output" closes the PNG file before gnuplot exits.
  s << "\nunset multiplot\nset output\n";
  return s.str();
}

}  // namespace

WaveformEnvelope::WaveformEnvelope(int64_t frames, size_t columns)
    : frames_(frames), columns_(columns), exact_(frames <= static_cast<int64_t>(columns) * 2) {
  const size_t size = exact_ ? static_cast<size_t>(frames) : columns;
  low_.assign(size, 0.0f);
  high_.assign(size, 0.0f);
}

// Sample p falls in column floor(p * columns / frames), so a column's first sample is the
// ceiling of c * frames / columns.
int64_t WaveformEnvelope::ColumnStart(size_t c) const {
  const int64_t columns = static_cast<int64_t>(columns_);
  // Integer ceiling division. For 10 frames in 4 columns, column 1 starts at (10 + 3) / 4 = 3, and
  // sample 3 maps to 3 * 4 / 10 = 1.
  return (static_cast<int64_t>(c) * frames_ + columns - 1) / columns;
}

void WaveformEnvelope::Add(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i, ++position_) {
    // position_ carries over between calls, so blocks must come in order; samples past frames are
    // dropped.
    if (position_ >= frames_) return;
    const float v = samples[i];
    if (exact_) {
      low_[static_cast<size_t>(position_)] = high_[static_cast<size_t>(position_)] = v;
      continue;
    }
    const size_t c = static_cast<size_t>(position_ * static_cast<int64_t>(columns_) / frames_);
    // A column's first sample replaces the initial zeros, so 0 never counts unless it is a sample.
    if (position_ == ColumnStart(c)) {
      low_[c] = high_[c] = v;
    } else {
      low_[c] = std::min(low_[c], v);
      high_[c] = std::max(high_[c], v);
    }
  }
}

bool GnuplotAvailable(std::string* error) {
  std::string found;
  // Same search as DrawPlot; only whether gnuplot is found matters here.
  if (FindOnPath("gnuplot", &found)) return true;
  *error = kNoGnuplot;
  return false;
}

bool DrawPlot(const PlotInput& input, const std::string& pngPath, std::string* error) {
  std::string gnuplot;
  if (!FindOnPath("gnuplot", &gnuplot)) {
    *error = kNoGnuplot;
    return false;
  }
  ScratchFile script;
  ScratchFile messages;
  if (!script.ok() || !messages.ok()) {
    *error = std::string("cannot draw the plot: no temporary file: ") + std::strerror(errno);
    return false;
  }
  {
    std::ofstream out(script.path());
    out << Script(input, pngPath);
    if (!out) {
      *error = "cannot draw the plot: cannot write its script to " + script.path();
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin from /dev/null keeps gnuplot from waiting on the terminal. Stdout goes to the messages
  // file, and stderr is duplicated onto it. No O_CREAT is needed because mkstemp already made the
  // file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, messages.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A copy, since argv needs non-const char pointers.
  std::string scriptPath = script.path();
  char* argv[] = {const_cast<char*>("gnuplot"), scriptPath.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, hence strerror(spawned).
  const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot draw the plot: cannot start " + gnuplot + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  // Waits again when a signal interrupts waitpid, so the PNG is checked only after gnuplot has
  // ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  struct stat st {};
  const bool drawn = stat(pngPath.c_str(), &st) == 0 && st.st_size > 0;
  // Both a zero exit status and a non-empty PNG are required.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && drawn) return true;

  // gnuplot's own complaint: its last non-empty line.
  std::ifstream in(messages.path());
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    // Lines of only blanks and carets (the pointer under a quoted script line) don't count as the
    // message.
    if (line.find_first_not_of(" \t^") != std::string::npos) last = line;
  }
  *error = "cannot draw the plot: gnuplot " +
           (last.empty() ? std::string("failed without a message") : "said: " + last);
  return false;
}

std::string NoteName(double frequency) { return NoteNameOf(frequency); }

}  // namespace vorbel
