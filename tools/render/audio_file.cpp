/*
 * Chooses, reads and writes the render tool's audio files through libsndfile. ChooseAudioFileKind
 * turns a path's extension and the --format, --quality and --rate options into an AudioFileKind.
 * It looks each container up in one table indexed by the Container enumeration and moves an
 * oversized WAV to RF64. ReadFirstChannel reads a file to its end, keeping one channel.
 * AudioFileWriter::Create opens a pending file and hands its descriptor to libsndfile; Write
 * counts clipped samples. Commit closes libsndfile's handle, lets ExtendFloatWavFormatChunk patch
 * a float WAV's header on disk, then commits the pending file.
 */
#include "tools/render/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include "tools/common/file_name.h"
#include "tools/render/pending_file.h"

namespace vorbel {

namespace {

// sizeof counts the terminating null, so the id's length is sizeof - 1.
constexpr char kSlackChunkId[] = "JUNK";
constexpr size_t kSlackBytes = 8;            // what the float format chunk's extension takes
constexpr size_t kFormatExtensionBytes = 2;  // cbSize, the extension's length: 0
// The payload size of a format chunk without extension; only a chunk of exactly this size is
// extended.
constexpr size_t kPlainFormatBytes = 16;
// The format tag, read from the first two payload bytes of the format chunk, that marks float
// samples.
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr size_t kMostHeaderBytes = 4096;  // libsndfile's WAV header is far shorter

// libsndfile's message without its "System error : " prefix and final full stop.
std::string Reason(const char* message) {
  // A null message becomes "unknown error"; "System error : X." becomes "X".
  std::string text = message != nullptr ? message : "unknown error";
  const std::string prefix = "System error : ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Used only to estimate the sample data size against the limit; the final return covers values
// outside the enumeration.
int BytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::kFloat:
      return 4;
    case SampleFormat::kPcm24:
      return 3;
    case SampleFormat::kPcm16:
      return 2;
  }
  return 4;
}

// The sample rates the MPEG audio and Opus encoders take; Vorbis takes any.
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

// What the writer knows of each container.
struct ContainerFacts {
  Container container;
  const char* name;
  std::array<const char*, 2> extensions;  // in lower case, without the dot; null when unused
  int sndfileFormat;           // libsndfile's format; a lossless one takes the sample format too
  bool lossy;                  // an encoder's quality, no sample format of its own
  std::span<const int> rates;  // the sample rates its encoder takes; empty: any
  int suggestedRate;           // the rate to suggest when the asked one is not among them
};

// FactsOf indexes this table by Container, so each row must sit at its enumeration value. RF64 has
// no extensions and is reached only by promoting a WAV.
constexpr ContainerFacts kContainers[] = {
    {Container::kWav, "WAV", {"wav", "wave"}, SF_FORMAT_WAV, false, {}, 0},
    {Container::kRf64, "RF64", {nullptr, nullptr}, SF_FORMAT_RF64, false, {}, 0},
    {Container::kAiff, "AIFF", {"aif", "aiff"}, SF_FORMAT_AIFF, false, {}, 0},
    {Container::kFlac, "FLAC", {"flac", nullptr}, SF_FORMAT_FLAC, false, {}, 0},
    {Container::kMp3,
     "MP3",
     {"mp3", nullptr},
     SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
     true,
     kMp3Rates,
     44100},
    {Container::kOggVorbis,
     "Ogg Vorbis",
     {"ogg", "oga"},
     SF_FORMAT_OGG | SF_FORMAT_VORBIS,
     true,
     {},
     0},
    {Container::kOpus,
     "Opus",
     {"opus", nullptr},
     SF_FORMAT_OGG | SF_FORMAT_OPUS,
     true,
     kOpusRates,
     48000},
};

// The table keeps the enumeration's order.
constexpr bool InEnumerationOrder() {
  // The static_assert below runs this at compile time and also demands one row for each value up
  // to kOpus.
  for (size_t i = 0; i < std::size(kContainers); ++i) {
    if (static_cast<size_t>(kContainers[i].container) != i) return false;
  }
  return true;
}
static_assert(InEnumerationOrder() &&
              std::size(kContainers) == static_cast<size_t>(Container::kOpus) + 1);

const ContainerFacts& FactsOf(Container container) {
  return kContainers[static_cast<size_t>(container)];
}

// The container a lower-case extension names; null for none.
const ContainerFacts* ContainerOfExtension(const std::string& extension) {
  // No extension appears in two rows, so the first match is the only one; an empty extension
  // matches none.
  for (const ContainerFacts& facts : kContainers) {
    for (const char* name : facts.extensions) {
      if (name != nullptr && extension == name) return &facts;
    }
  }
  return nullptr;
}

// Lossy rows carry the full format. A lossless one adds the subtype, so WAV with kPcm24 gives
// SF_FORMAT_WAV | SF_FORMAT_PCM_24, and anything not float or 24-bit falls to 16-bit PCM.
int SndfileFormat(const AudioFileKind& kind) {
  const ContainerFacts& facts = FactsOf(kind.container);
  if (facts.lossy) return facts.sndfileFormat;
  const int subtype = kind.format == SampleFormat::kFloat   ? SF_FORMAT_FLOAT
                      : kind.format == SampleFormat::kPcm24 ? SF_FORMAT_PCM_24
                                                            : SF_FORMAT_PCM_16;
  return facts.sndfileFormat | subtype;
}

// The last rate gets " or ", the others ", ": {8000, 12000, 48000} gives "8000, 12000 or 48000
// Hz".
std::string RateList(std::span<const int> rates) {
  std::string text;
  for (size_t i = 0; i < rates.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
  }
  return text + " Hz";
}

// The lossy part of a file's kind: its quality, and a rate its encoder takes.
bool ChooseLossy(const AudioFileRequest& request, AudioFileKind* kind, std::string* error) {
  const char* name = ContainerName(kind->container);
  // A sample format cannot apply to an encoded stream, so naming one is refused rather than
  // ignored.
  if (!request.formatName.empty()) {
    *error = "--format " + request.formatName + ": '" + request.path + "' is " + name +
             ", which holds no float or PCM samples; choose its --quality (0 to 10) instead";
    return false;
  }
  if (request.quality > kBestQuality) {
    *error = "--quality " + std::to_string(static_cast<int>(request.quality)) +
             ": choose 0 (smallest file) to 10 (best sound)";
    return false;
  }
  // A negative quality means none was asked for and takes kDefaultQuality.
  kind->quality = request.quality >= 0.0 ? request.quality : kDefaultQuality;
  const std::span<const int> rates = FactsOf(kind->container).rates;
  // An empty rate list takes any rate; otherwise an MP3 at 96000 Hz, for one, is refused with
  // 44100 suggested.
  if (!rates.empty() && std::find(rates.begin(), rates.end(), request.sampleRate) == rates.end()) {
    *error = "'" + request.path + "': " + name + " holds only " + RateList(rates) + ", not " +
             std::to_string(request.sampleRate) + " Hz; choose --rate " +
             std::to_string(FactsOf(kind->container).suggestedRate);
    return false;
  }
  return true;
}

bool IsFloatWav(const AudioFileKind& kind) {
  return kind.container == Container::kWav && kind.format == SampleFormat::kFloat;
}

// RIFF sizes are little-endian; PutLittle32 appends the same layout, lowest byte first.
uint32_t Little32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLittle32(uint32_t value, std::string& out) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// An unknown name leaves *format untouched and returns false.
bool ParseSampleFormat(const std::string& name, SampleFormat* format) {
  if (name == "float") {
    *format = SampleFormat::kFloat;
  } else if (name == "pcm24") {
    *format = SampleFormat::kPcm24;
  } else if (name == "pcm16") {
    *format = SampleFormat::kPcm16;
  } else {
    return false;
  }
  return true;
}

const char* SampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::kFloat:
      return "32-bit float";
    case SampleFormat::kPcm24:
      return "24-bit PCM";
    case SampleFormat::kPcm16:
      return "16-bit PCM";
  }
  return "?";
}

const char* ContainerName(Container container) { return FactsOf(container).name; }

bool IsLossy(Container container) { return FactsOf(container).lossy; }

// Standard output, "-", is always WAV. Lossy containers return early through ChooseLossy, so the
// format and size checks below apply only to lossless files.
bool ChooseAudioFileKind(const AudioFileRequest& request, AudioFileKind* kind, std::string* error,
                         uint64_t dataLimit) {
  const std::string& path = request.path;
  const std::string& formatName = request.formatName;
  const std::string extension = path == "-" ? "wav" : LowerExtension(path);
  const ContainerFacts* named = ContainerOfExtension(extension);
  if (named == nullptr) {
    *error = "cannot tell the file type of '" + path +
             "': use .wav, .aiff, .flac, .mp3, .ogg (or .oga) or .opus";
    return false;
  }
  AudioFileKind chosen;
  chosen.container = named->container;
  if (IsLossy(chosen.container)) {
    if (!ChooseLossy(request, &chosen, error)) return false;
    *kind = chosen;
    return true;
  }
  // A quality given for a lossless container is refused, not ignored.
  if (request.quality >= 0.0) {
    *error = "--quality: '" + path + "' is " + ContainerName(chosen.container) +
             ", which loses nothing; the quality is for .mp3, .ogg and .opus";
    return false;
  }
  // With no --format, FLAC takes 24-bit PCM, since it holds no float, and the rest take float;
  // formatDefaulted marks only the FLAC case.
  if (formatName.empty()) {
    chosen.format =
        chosen.container == Container::kFlac ? SampleFormat::kPcm24 : SampleFormat::kFloat;
    chosen.formatDefaulted = chosen.container == Container::kFlac;
  } else if (!ParseSampleFormat(formatName, &chosen.format)) {
    *error = "--format " + formatName + ": choose float, pcm24 or pcm16";
    return false;
  }
  if (chosen.container == Container::kFlac && chosen.format == SampleFormat::kFloat) {
    *error = "'" + path + "': FLAC holds no float samples; choose --format pcm24 or pcm16";
    return false;
  }
  // Negative frame counts count as 0: 600,000,000 frames of 2 float channels make 4,800,000,000
  // bytes.
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(request.frames, 0)) *
                         static_cast<uint64_t>(request.channels) *
                         static_cast<uint64_t>(BytesPerSample(chosen.format));
  // Past the limit AIFF is refused, with its size in MiB (bytes >> 20), while WAV becomes RF64 and
  // FLAC is unchanged.
  if (bytes > dataLimit) {
    if (chosen.container == Container::kAiff) {
      *error = "'" + path + "': " + std::to_string(bytes >> 20) +
               " MiB of samples do not fit an AIFF file (4 GiB at most); write a .wav, which "
               "becomes RF64, or a .flac";
      return false;
    }
    if (chosen.container == Container::kWav) chosen.container = Container::kRf64;
  }
  *kind = chosen;
  return true;
}

bool ReadFirstChannel(const std::string& path, AudioChannel* channel, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = "cannot read audio file '" + path + "': " + Reason(sf_strerror(nullptr));
    return false;
  }
  // Read to the end rather than trust the header's frame count: a compressed stream's is
  // an estimate, and a truncated file's is too large.
  constexpr sf_count_t kChunkFrames = 4096;
  const size_t channels = static_cast<size_t>(info.channels);
  // One chunk holds kChunkFrames interleaved frames. Keeping index i * channels takes each frame's
  // first sample, so with 2 channels frames 0, 1, 2 give chunk[0], chunk[2], chunk[4].
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * channels);
  channel->samples.clear();
  for (;;) {
    const sf_count_t read = sf_readf_float(file, chunk.data(), kChunkFrames);
    for (sf_count_t i = 0; i < read; ++i) {
      channel->samples.push_back(chunk[static_cast<size_t>(i) * channels]);
    }
    // A short read means the end or an error, and sf_error below tells them apart.
    if (read < kChunkFrames) break;
  }
  const int status = sf_error(file);
  sf_close(file);
  // On failure the samples already read stay in the channel, and only success sets the rate.
  if (status != SF_ERR_NO_ERROR) {
    *error = "cannot read audio file '" + path + "': " + sf_error_number(status);
    return false;
  }
  channel->sampleRate = info.samplerate;
  return true;
}

// Each early return from Create and the writer's destruction close the handle through this. Commit
// nulls `file` after closing it, so it is never closed twice.
struct AudioFileWriter::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file != nullptr) sf_close(file);
  }
};

std::unique_ptr<AudioFileWriter> AudioFileWriter::Create(const std::string& path, int sampleRate,
                                                         int channels, const AudioFileKind& kind,
                                                         std::string* error) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SndfileFormat(kind);
  // The rate, channels and format are checked before any file is created.
  if (!sf_format_check(&info)) {
    *error = std::string("'") + path + "' cannot hold " + SampleFormatName(kind.format) +
             " samples: choose --format pcm24 or pcm16";
    return nullptr;
  }
  std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter());
  writer->kind_ = kind;
  writer->channels_ = channels;
  writer->pending_ = PendingFile::Create(path, error);
  if (!writer->pending_) return nullptr;
  writer->handle_ = std::make_unique<Handle>();
  // With SF_TRUE, libsndfile closes the descriptor taken from the pending file when the handle
  // closes.
  writer->handle_->file = sf_open_fd(writer->pending_->ReleaseFd(), SFM_WRITE, &info, SF_TRUE);
  if (writer->handle_->file == nullptr) {
    *error = "cannot write '" + path + "': " + Reason(sf_strerror(nullptr));
    return nullptr;
  }
  // PCM: clip out-of-range samples rather than let them wrap around.
  sf_command(writer->handle_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (IsLossy(kind.container)) {
    // A variable bit rate, so that the quality decides the size; then the quality itself.
    int mode = SF_BITRATE_MODE_VARIABLE;
    // libsndfile's MPEG encoder refuses a quality of exactly 0: the lowest it takes instead.
    constexpr double kLowestEncoderQuality = 0.001;
    // Scales the quality into libsndfile's range of 0 to 1.
    double quality = std::max(kind.quality / kBestQuality, kLowestEncoderQuality);
    if (kind.container != Container::kOggVorbis) {  // Vorbis is always variable
      sf_command(writer->handle_->file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
    }
    // Unlike the bit-rate mode, a quality the encoder refuses fails Create.
    if (sf_command(writer->handle_->file, SFC_SET_VBR_ENCODING_QUALITY, &quality,
                   sizeof(quality)) != SF_TRUE) {
      *error = "cannot write '" + path + "': the encoder refuses quality " +
               std::to_string(static_cast<int>(kind.quality));
      return nullptr;
    }
  }
  // The slack chunk is set before any samples, because the later rewrite only looks at chunks
  // ahead of "data".
  if (IsFloatWav(kind)) {
    // Room for the format chunk's extension, which libsndfile leaves out.
    char slack[kSlackBytes] = {};
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, kSlackChunkId, sizeof(kSlackChunkId));
    chunk.id_size = sizeof(kSlackChunkId) - 1;
    chunk.datalen = kSlackBytes;
    chunk.data = slack;
    if (sf_set_chunk(writer->handle_->file, &chunk) != SF_ERR_NO_ERROR) {
      *error = "cannot write '" + path + "': " + Reason(sf_strerror(writer->handle_->file));
      return nullptr;
    }
  }
  return writer;
}

AudioFileWriter::~AudioFileWriter() = default;

bool AudioFileWriter::Write(const float* interleaved, size_t frames, std::string* error) {
  // Only lossless PCM files are counted, since clipping caps their samples beyond ±1; the count
  // covers frames × channels interleaved values.
  if (kind_.format != SampleFormat::kFloat && !IsLossy(kind_.container)) {
    clipped_ += std::count_if(interleaved, interleaved + frames * static_cast<size_t>(channels_),
                              [](float v) { return std::fabs(v) > 1.0f; });
  }
  const sf_count_t written =
      sf_writef_float(handle_->file, interleaved, static_cast<sf_count_t>(frames));
  // A short write counts as failure, with libsndfile's reason.
  if (written != static_cast<sf_count_t>(frames)) {
    *error = "cannot write '" + pending_->path() + "': " + Reason(sf_strerror(handle_->file));
    return false;
  }
  return true;
}

bool AudioFileWriter::Commit(std::string* error) {
  // Closing makes libsndfile finish the header, which the float WAV rewrite then edits at the
  // pending file's temporary path. Any failure returns before the pending file is committed.
  const int result = sf_close(handle_->file);
  handle_->file = nullptr;
  if (result != 0) {
    *error = "cannot write '" + pending_->path() + "': " + sf_error_number(result);
    return false;
  }
  if (IsFloatWav(kind_) && !ExtendFloatWavFormatChunk(pending_->tempPath(), error)) return false;
  return pending_->Commit(error);
}

// Turns the 16-byte float format chunk into the 18-byte form with a zero extension length. The two
// bytes are taken from the slack chunk, so every later offset and the RIFF size stay the same.
bool ExtendFloatWavFormatChunk(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  unsigned char header[kMostHeaderBytes];
  // At most kMostHeaderBytes are read, and chunks beyond them end the walk.
  const ssize_t length = pread(fd, header, sizeof(header), 0);
  // Closes the descriptor on each failure after opening it.
  const auto fail = [&](const std::string& why) {
    close(fd);
    *error = "cannot write '" + path + "': " + why;
    return false;
  };
  // The 12-byte RIFF header holds "RIFF", the file size and "WAVE"; chunks start after it.
  if (length < 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4)) {
    return fail("not a WAV file after writing");
  }
  // The chunks up to "data", rewritten: the format chunk two bytes longer, the slack chunk
  // two bytes shorter, everything between moved along.
  std::string rewritten;
  bool extended = false;
  bool shrunk = false;
  size_t at = 12;
  // Each chunk is an id, a 32-bit size and a payload padded to even length. The walk stops at
  // "data" or at a chunk not wholly read.
  while (at + 8 <= static_cast<size_t>(length) && std::memcmp(header + at, "data", 4) != 0) {
    const uint32_t size = Little32(header + at + 4);
    const size_t padded = size + (size & 1u);
    if (at + 8 + padded > static_cast<size_t>(length)) break;
    const char* id = reinterpret_cast<const char*>(header + at);
    const char* payload = reinterpret_cast<const char*>(header + at + 8);
    // A float format chunk of 8+16 = 24 bytes becomes 8+18 = 26, the two new bytes being a zero
    // extension length.
    if (std::memcmp(id, "fmt ", 4) == 0 && size == kPlainFormatBytes &&
        (header[at + 8] | header[at + 9] << 8) == kWaveFormatIeeeFloat) {
      rewritten.append(id, 4);
      PutLittle32(kPlainFormatBytes + kFormatExtensionBytes, rewritten);
      rewritten.append(payload, size);
      rewritten.append(kFormatExtensionBytes, '\0');
      extended = true;
    } else if (std::memcmp(id, kSlackChunkId, 4) == 0 && size == kSlackBytes && !shrunk) {
      rewritten.append(id, 4);
      PutLittle32(kSlackBytes - kFormatExtensionBytes, rewritten);
      rewritten.append(kSlackBytes - kFormatExtensionBytes, '\0');
      shrunk = true;
    } else {
      rewritten.append(reinterpret_cast<const char*>(header + at), 8 + padded);
    }
    at += 8 + padded;
  }
  // Both changes must have happened, and the rewritten chunks must fill exactly the bytes they
  // replace, or the data chunk would move.
  if (!extended || !shrunk || rewritten.size() != at - 12) {
    return fail("unexpected WAV header layout");
  }
  // Overwrites only the range from offset 12 up to "data", leaving the data chunk and all after it
  // in place.
  if (pwrite(fd, rewritten.data(), rewritten.size(), 12) !=
      static_cast<ssize_t>(rewritten.size())) {
    return fail(std::strerror(errno));
  }
  if (close(fd) != 0) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vorbel
