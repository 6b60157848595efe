// vorbel-bench: the string model driven through the host library the way a host drives it,
// side by side with two plucked strings of the Synthesis ToolKit, in one program.
//
// Every case counts samples: items_per_second is samples per second, time_per_sample the
// time of one sample (CPU time, as every figure here), and rt_factor_48k how many seconds of 48 kHz
// audio one second of processing produces (for several instances: voice-seconds, the polyphony).
// The last argument of every case is the block size.
#include <benchmark/benchmark.h>
#include <stk/Plucked.h>
#include <stk/StifKarp.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"
#include "instrument/instrument.h"
#include "module/exact_math.h"

namespace {

constexpr float kSampleRate = 48000.0f;

// The controls of a ringing string: 440 Hz, the junction part-way open, both filters
// working, fed a little below unity gain. The resonator sits high (0.7 of Nyquist), where
// the damping takes away more than it adds, so the string stays stable.
struct Controls {
  float pStr = 0.5f;
  float pPos = 0.6f;
  float fPos = -0.3f;
  float iPos = 0.17f;
  float oPos = 0.3f;
  float feed = 0.99f;
  float fLpf = 0.5f;
  float peakF = 0.7f;
  float peakQ = 0.5f;
  float peakAmt = 0.2f;
  float oPos2 = 0.2f;
};

const vorbel::ModuleLibrary& Library() {
  static const std::unique_ptr<vorbel::ModuleLibrary> library = [] {
    std::string error;
    auto loaded = vorbel::ModuleLibrary::Load(vorbel::DefaultModulePath(), &error);
    if (!loaded) throw std::runtime_error(error);
    return loaded;
  }();
  return *library;
}

// One open instance with a block's worth of streams of its own.
class Voice {
 public:
  Voice(size_t block, const Controls& c) {
    std::string error;
    instance_ = vorbel::HostInstance::Create(Library(), &error);
    if (!instance_) throw std::runtime_error(error);
    instance_->SetSampleRate(kSampleRate);
    instance_->Open();
    streams_ = vorbel::StreamSet::ForInstance(*instance_, block);
    const std::pair<const char*, float> values[] = {
        {"p.str", c.pStr},   {"p.pos", c.pPos},       {"f.pos", c.fPos},   {"i.pos", c.iPos},
        {"o.pos", c.oPos},   {"feed", c.feed},        {"f.lpf", c.fLpf},   {"peak.f", c.peakF},
        {"peak.q", c.peakQ}, {"peak.amt", c.peakAmt}, {"o.pos2", c.oPos2}, {"in", 0.0f}};
    for (const auto& [name, value] : values) Stream(name).assign(block, value);
    streams_.Attach(*instance_);
  }

  std::vector<float>& Stream(const char* name) {
    const int pin = instance_->PinIndex(name);
    if (pin < 0) throw std::runtime_error(std::string("no pin ") + name);
    return streams_[static_cast<size_t>(pin)];
  }

  void Process() { instance_->Process(0, static_cast<int32_t>(streams_.length())); }

  // Runs whole blocks for at least `seconds` of audio.
  void Run(double seconds) {
    const auto blocks = static_cast<int64_t>(seconds * kSampleRate / streams_.length()) + 1;
    for (int64_t b = 0; b < blocks; ++b) Process();
  }

 private:
  std::unique_ptr<vorbel::HostInstance> instance_;
  vorbel::StreamSet streams_;
};

void FillNoise(std::vector<float>& stream, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  for (float& x : stream) x = u(rng);
}

// A sine around `centre`; the streams that must change on every sample are checked.
void FillSine(std::vector<float>& stream, float centre, float depth, double cycles) {
  const double step = 2.0 * M_PI * cycles / static_cast<double>(stream.size());
  for (size_t i = 0; i < stream.size(); ++i) {
    stream[i] = centre + depth * static_cast<float>(std::sin(step * static_cast<double>(i)));
  }
}

bool ChangesEverySample(const std::vector<float>& stream) {
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == stream[(i + 1) % stream.size()]) return false;
  }
  return true;
}

// The loudest output sample of the last block; NaN if any sample is not finite.
float Peak(Voice& voice) {
  float peak = 0.0f;
  for (const char* name : {"out1", "out2"}) {
    for (float x : voice.Stream(name)) {
      if (!std::isfinite(x)) return NAN;
      peak = std::max(peak, std::fabs(x));
    }
  }
  return peak;
}

// Finite, audible and not growing out of bounds.
bool Ringing(Voice& voice) {
  const float peak = Peak(voice);
  return peak > 1e-3f && peak < 4.0f;
}

void CountSamples(benchmark::State& state, int64_t samplesPerIteration) {
  const double samples = static_cast<double>(state.iterations()) * samplesPerIteration;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  // Seconds per sample, shown with its prefix ("30.1ns").
  state.counters["time_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rt_factor_48k"] =
      benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
}

// Runs the voice's blocks in the timed loop once it is in the state the case measures.
void TimeVoice(benchmark::State& state, Voice& voice, int64_t block) {
  for (auto _ : state) {
    voice.Process();
    benchmark::ClobberMemory();
  }
  CountSamples(state, block);
}

// Runs the voice for two seconds, skips the case with an error unless the string then
// rings, and times its blocks.
void SettleAndTime(benchmark::State& state, Voice& voice) {
  voice.Run(2.0);
  if (!Ringing(voice)) {
    return state.SkipWithError(
        ("the string is not ringing: peak " + std::to_string(Peak(voice))).c_str());
  }
  TimeVoice(state, voice, state.range(0));
}

// Steady controls; "in" carries a little noise, so the string rings for as long as the
// case runs and every value stays far from the subnormal range.
void vorbel_steady(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  Voice voice(block, Controls{});
  FillNoise(voice.Stream("in"), 0.05f, 1);
  SettleAndTime(state, voice);
}
BENCHMARK(vorbel_steady)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Arg(1024)->Arg(4096);

// As vorbel_steady, in a host thread that set flush-to-zero and denormals-are-zero: the
// process entry clears them for each call and restores them after it (module/fp_env.h).
void vorbel_host_ftz_daz(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  Voice voice(block, Controls{});
  FillNoise(voice.Stream("in"), 0.05f, 1);
  voice.Run(2.0);
  const unsigned int own = _mm_getcsr();
  _mm_setcsr(own | 0x8040u);  // FTZ | DAZ
  TimeVoice(state, voice, state.range(0));
  _mm_setcsr(own);
}
BENCHMARK(vorbel_host_ftz_daz)->Arg(1)->Arg(64)->Arg(256);

// A sine on one input stream, which must change on every sample of the block.
struct Sweep {
  const char* pin;
  float centre, depth;
  double cycles;  // per block
};

// The steady case's voice with "in" noise from `seed` and the sweeps on their streams.
void TimeSweeps(benchmark::State& state, uint32_t seed, std::initializer_list<Sweep> sweeps) {
  const auto block = static_cast<size_t>(state.range(0));
  Voice voice(block, Controls{});
  FillNoise(voice.Stream("in"), 0.05f, seed);
  for (const Sweep& sweep : sweeps) {
    std::vector<float>& stream = voice.Stream(sweep.pin);
    FillSine(stream, sweep.centre, sweep.depth, sweep.cycles);
    if (!ChangesEverySample(stream)) {
      return state.SkipWithError((std::string(sweep.pin) + " holds still").c_str());
    }
  }
  SettleAndTime(state, voice);
}

// "p.str" and "p.pos" move on every sample: two exp2 calls per sample.
void vorbel_pitch_mod(benchmark::State& state) {
  TimeSweeps(state, 2, {{"p.str", 0.5f, 0.01f, 3}, {"p.pos", 0.6f, 0.02f, 5}});
}
BENCHMARK(vorbel_pitch_mod)->Arg(256);

// "peak.f" moves on every sample: a cos per sample.
void vorbel_peak_mod(benchmark::State& state) {
  TimeSweeps(state, 3, {{"peak.f", 0.75f, 0.05f, 2}});
}
BENCHMARK(vorbel_peak_mod)->Arg(256);

// "i.pos" and "o.pos" move on every sample while the pitch holds: the excitation and pickup
// updates run per sample, without exp2.
void vorbel_placement_mod(benchmark::State& state) {
  TimeSweeps(state, 5, {{"i.pos", 0.17f, 0.02f, 3}, {"o.pos", 0.3f, 0.05f, 2}});
}
BENCHMARK(vorbel_placement_mod)->Arg(256);

// "feed", "f.lpf" and "f.pos" move on every sample while the string's settings hold: the
// controls are read and mapped per sample.
void vorbel_controls_mod(benchmark::State& state) {
  TimeSweeps(state, 6,
             {{"feed", 0.985f, 0.005f, 3}, {"f.lpf", 0.5f, 0.1f, 2}, {"f.pos", -0.3f, 0.1f, 1}});
}
BENCHMARK(vorbel_controls_mod)->Arg(256);

// Every group moves on every sample: pitch, resonator and controls.
void vorbel_all_mod(benchmark::State& state) {
  TimeSweeps(state, 7,
             {{"p.str", 0.5f, 0.01f, 3},
              {"p.pos", 0.6f, 0.02f, 5},
              {"peak.f", 0.75f, 0.05f, 2},
              {"feed", 0.985f, 0.005f, 3}});
}
BENCHMARK(vorbel_all_mod)->Arg(256);

// K voices of a chord, each with its own lines (192 KiB) and streams, processed in turn.
void vorbel_instances(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  const auto count = static_cast<size_t>(state.range(1));
  std::vector<std::unique_ptr<Voice>> voices;
  for (size_t k = 0; k < count; ++k) {
    Controls c;
    c.pStr = 0.4f + 0.2f * static_cast<float>(k % 24) / 24.0f;  // two octaves of semitones
    c.pPos = c.pStr + 0.1f;
    voices.push_back(std::make_unique<Voice>(block, c));
    FillNoise(voices.back()->Stream("in"), 0.05f, static_cast<uint32_t>(100 + k));
  }
  for (auto& voice : voices) {
    voice->Run(0.05);
    if (!Ringing(*voice)) return state.SkipWithError("a string is not ringing");
  }
  for (auto _ : state) {
    for (auto& voice : voices) voice->Process();
    benchmark::ClobberMemory();
  }
  CountSamples(state, state.range(0) * state.range(1));
}
BENCHMARK(vorbel_instances)->Args({256, 1})->Args({256, 16})->Args({256, 256});

// A pluck, then silence until the string has died away completely: the tail where a
// subnormal slow-down would show.
void vorbel_tail(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  Voice voice(block, Controls{});
  std::vector<float>& in = voice.Stream("in");
  FillNoise(in, 0.5f, 4);
  voice.Process();
  std::fill(in.begin(), in.end(), 0.0f);
  voice.Run(10.0);
  // Below -400 dB what is left is the flush's dead band: tiny values that go round and
  // round, or exact zeros.
  if (!(Peak(voice) < 1e-20f)) return state.SkipWithError("the pluck has not died away");
  TimeVoice(state, voice, state.range(0));
  if (!(Peak(voice) < 1e-20f)) state.SkipWithError("the tail came back to life");
}
BENCHMARK(vorbel_tail)->Arg(256);

// The instrument of the LV2 plugin and the render tool's scores, with `voices` voices of
// which `sounding` play notes (a chord spread over three octaves, struck again every two
// seconds of audio so that they ring throughout; each strike retunes its voice, which adds
// about 0.4 ns per voice-sample). time_per_voice_sample is the time of one sample divided
// among the sounding voices.
void TimeInstrument(benchmark::State& state, int voices, int sounding) {
  const auto block = static_cast<uint32_t>(state.range(0));
  auto instrument = vorbel::Instrument::Create(Library().makeModule(), kSampleRate, voices);
  if (instrument == nullptr) return state.SkipWithError("no instrument");
  vorbel::InstrumentControls controls;
  controls.decaySeconds = 30.0;  // every note rings on between strikes
  instrument->SetControls(controls);
  std::vector<float> left(block), right(block);
  std::vector<vorbel::InstrumentEvent> chord;
  for (int v = 0; v < sounding; ++v) {
    chord.push_back(vorbel::MidiNoteOn(0, static_cast<uint8_t>(40 + 2 * v), 100));
  }
  const uint32_t restrike = static_cast<uint32_t>(2 * kSampleRate) / block;
  uint32_t blocks = 0;
  const auto run = [&] {
    const bool strike = blocks++ % restrike == 0;
    instrument->Process(chord.data(), strike ? chord.size() : 0, nullptr, left.data(), right.data(),
                        block);
  };
  for (uint32_t b = 0; b < restrike; ++b) run();
  if (instrument->soundingVoices() != sounding) {
    return state.SkipWithError(
        ("voices fell silent: " + std::to_string(instrument->soundingVoices())).c_str());
  }
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  CountSamples(state, block);
  if (sounding > 0) {
    state.counters["time_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block * sounding,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
}

// Sixteen voices sounding; one; and sixteen voices of which none sounds.
void instrument_voices(benchmark::State& state) {
  TimeInstrument(state, 16, static_cast<int>(state.range(1)));
}
BENCHMARK(instrument_voices)
    ->Args({256, 16})
    ->Args({256, 8})
    ->Args({256, 1})
    ->Args({128, 1})
    ->Args({256, 0});

// The ToolKit's strings, plucked at 440 Hz and plucked again every second of audio so
// that they ring throughout, ticking blocks of the same size into a frame buffer.
template <typename Instrument>
void TimeToolKit(benchmark::State& state) {
  stk::Stk::setSampleRate(kSampleRate);
  const auto block = static_cast<unsigned>(state.range(0));
  Instrument string;
  stk::StkFrames frames(block, 1);
  const int64_t blocksPerPluck = static_cast<int64_t>(kSampleRate) / block + 1;
  int64_t sincePluck = blocksPerPluck;
  for (auto _ : state) {
    if (++sincePluck >= blocksPerPluck) {
      string.noteOn(440.0, 0.8);
      sincePluck = 0;
    }
    string.tick(frames);
    benchmark::DoNotOptimize(frames[0]);
    benchmark::ClobberMemory();
  }
  CountSamples(state, state.range(0));
}

// --- exp2 and cos per call ----------------------------------------------------------------
// The module's correctly rounded exp2 and cos (module/exact_math.h) beside the C library's
// std::pow(2, x), std::exp2 and std::cos, on the arguments of the pitch and resonator updates,
// and the float formulas the module evaluates with them.

// 10 v - 5 for the "p.str" and "p.pos" streams of vorbel_pitch_mod, alternately.
std::vector<double> PitchArguments() {
  std::vector<float> pStr(1024), pPos(1024);
  FillSine(pStr, 0.5f, 0.01f, 3);
  FillSine(pPos, 0.6f, 0.02f, 5);
  std::vector<double> x;
  for (size_t i = 0; i < pStr.size(); ++i) {
    x.push_back(10.0 * static_cast<double>(pStr[i]) - 5.0);
    x.push_back(10.0 * static_cast<double>(pPos[i]) - 5.0);
  }
  return x;
}

// pi_f f for the "peak.f" stream of vorbel_peak_mod.
std::vector<double> PeakArguments() {
  std::vector<float> peakF(2048);
  FillSine(peakF, 0.75f, 0.05f, 2);
  std::vector<double> x;
  for (float f : peakF) x.push_back(static_cast<double>(3.14159274f) * static_cast<double>(f));
  return x;
}

template <double (*Function)(double)>
void TimePerCall(benchmark::State& state, const std::vector<double>& arguments) {
  for (auto _ : state) {
    for (double x : arguments) benchmark::DoNotOptimize(Function(x));
  }
  const double calls = static_cast<double>(state.iterations()) * arguments.size();
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["time_per_call"] =
      benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double Pow2(double x) { return std::pow(2.0, x); }
double Exp2(double x) { return std::exp2(x); }
double Cos(double x) { return std::cos(x); }

void math_exact_exp2(benchmark::State& state) {
  TimePerCall<vorbel::ExactExp2>(state, PitchArguments());
}
BENCHMARK(math_exact_exp2);
void math_std_pow2(benchmark::State& state) { TimePerCall<Pow2>(state, PitchArguments()); }
BENCHMARK(math_std_pow2);
void math_std_exp2(benchmark::State& state) { TimePerCall<Exp2>(state, PitchArguments()); }
BENCHMARK(math_std_exp2);
void math_exact_cos(benchmark::State& state) {
  TimePerCall<vorbel::ExactCos>(state, PeakArguments());
}
BENCHMARK(math_exact_cos);
void math_std_cos(benchmark::State& state) { TimePerCall<Cos>(state, PeakArguments()); }
BENCHMARK(math_std_cos);

// The float results the module keeps: the half period at 48 kHz and the resonator's cosine, by
// the formulas on the exact functions and by HalfPeriodToFloat and CosToFloat (the same bits).
double HalfPeriodFormula(double x) {
  return static_cast<float>((48000.0 / (440.0 * vorbel::ExactExp2(x))) * 0.5);
}
double HalfPeriodFloat(double x) { return vorbel::HalfPeriodToFloat(48000.0f, x); }
double CosFormula(double x) { return static_cast<float>(vorbel::ExactCos(x)); }
double CosFloat(double x) { return vorbel::CosToFloat(x); }

void math_half_period_formula(benchmark::State& state) {
  TimePerCall<HalfPeriodFormula>(state, PitchArguments());
}
BENCHMARK(math_half_period_formula);
void math_half_period_float(benchmark::State& state) {
  TimePerCall<HalfPeriodFloat>(state, PitchArguments());
}
BENCHMARK(math_half_period_float);
void math_cos_formula(benchmark::State& state) { TimePerCall<CosFormula>(state, PeakArguments()); }
BENCHMARK(math_cos_formula);
void math_cos_float(benchmark::State& state) { TimePerCall<CosFloat>(state, PeakArguments()); }
BENCHMARK(math_cos_float);

void stk_stifkarp(benchmark::State& state) { TimeToolKit<stk::StifKarp>(state); }
BENCHMARK(stk_stifkarp)->Arg(256);

void stk_plucked(benchmark::State& state) { TimeToolKit<stk::Plucked>(state); }
BENCHMARK(stk_plucked)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
