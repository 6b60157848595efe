// Audio files through libsndfile: reading the first channel of any file it knows, and
// writing a render to a file that appears only when complete (see PendingFile).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorbel {

class PendingFile;

enum class SampleFormat { kFloat, kPcm24, kPcm16 };
// The lossy ones (MP3, Ogg Vorbis, Opus) hold no sample format of their own: the encoder
// takes floats and a quality.
enum class Container { kWav, kRf64, kAiff, kFlac, kMp3, kOggVorbis, kOpus };

// "float", "pcm24", "pcm16"; false for any other name.
bool ParseSampleFormat(const std::string& name, SampleFormat* format);
const char* SampleFormatName(SampleFormat format);
const char* ContainerName(Container container);

// The most sample data a WAV or AIFF file holds: its size fields count 32-bit bytes, and
// the header needs a little room besides the data.
constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 4096;

// The quality scale of the lossy files: 0 the smallest file, 10 the best sound.
constexpr double kBestQuality = 10.0;
constexpr double kDefaultQuality = 6.0;  // MP3 about 160 kbit/s, Vorbis about 190 kbit/s

bool IsLossy(Container container);

// What a render's file is: its container and sample format, or its quality when lossy.
struct AudioFileKind {
  Container container = Container::kWav;
  SampleFormat format = SampleFormat::kFloat;
  bool formatDefaulted = false;      // no --format given, and the container's default differs
  double quality = kDefaultQuality;  // lossy files only, 0 to kBestQuality
};

// What the command line asks of the output file.
struct AudioFileRequest {
  std::string path;        // "-" is standard output, a WAV stream
  std::string formatName;  // "" for the container's default
  double quality = -1.0;   // below 0: not given, kDefaultQuality for lossy files
  int sampleRate = 44100;
  int64_t frames = 0;
  int channels = 2;
};

// The kind of file for the request's path, by its extension. An empty format name takes
// the container's default: float, or 24-bit PCM for FLAC, which holds no floats. A WAV
// whose data would pass `dataLimit` bytes becomes RF64, which readers take whole; AIFF has
// no such form and is refused. Lossy files take a quality and no sample format, and MP3
// and Opus only the sample rates their encoders know. False plus one line in *error.
bool ChooseAudioFileKind(const AudioFileRequest& request, AudioFileKind* kind, std::string* error,
                         uint64_t dataLimit = kRiffDataLimit);

struct AudioChannel {
  std::vector<float> samples;
  int sampleRate = 0;
};

// Reads the first channel of an audio file of any type libsndfile reads (WAV, AIFF, FLAC,
// MP3, Ogg Vorbis, Opus ...), to its end. False plus one line in *error when the file
// cannot be opened or read.
bool ReadFirstChannel(const std::string& path, AudioChannel* channel, std::string* error);

class AudioFileWriter {
 public:
  // Prepares `path` ("-": standard output) for a file of `channels` channels at
  // `sampleRate` of the given kind. Null plus one line in *error when the output cannot
  // be written (see PendingFile::Create).
  static std::unique_ptr<AudioFileWriter> Create(const std::string& path, int sampleRate,
                                                 int channels, const AudioFileKind& kind,
                                                 std::string* error);
  ~AudioFileWriter();  // an uncommitted file is removed
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Writes interleaved frames; samples beyond full scale are clipped in PCM formats.
  bool Write(const float* interleaved, size_t frames, std::string* error);
  // How many samples so far were clipped at full scale (PCM formats only).
  int64_t clipped() const { return clipped_; }
  // Finishes the file and moves it to its final path (or copies it to standard output).
  bool Commit(std::string* error);

 private:
  AudioFileWriter() = default;
  std::unique_ptr<PendingFile> pending_;
  AudioFileKind kind_;
  int channels_ = 0;
  int64_t clipped_ = 0;
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Rewrites a float WAV file's 16-byte format chunk as the 18-byte one (with its empty
// extension size) that readers such as sox expect of every non-PCM WAV, taking the two
// bytes from the slack chunk that the writer adds for this. False plus one line in *error.
bool ExtendFloatWavFormatChunk(const std::string& path, std::string* error);

}  // namespace vorbel
