/*
 * Gives each pin of an instance a full-length stream and drives Process over those streams in
 * blocks. The instance keeps raw pointers into the vectors from SetStream, so Attach must come
 * before processing, and a vector must not be reallocated while attached. RenderBlocks processes
 * the set in place, passing each block's position as the offset. RenderInBlocksWithOffsets copies
 * each block into scratch buffers at a fixed offset, processes there and copies the outputs back.
 */
#include "host/streams.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "host/host_instance.h"

namespace vorbel {

namespace {

void CheckBlockSizes(const std::vector<int32_t>& blockSizes) {
  if (blockSizes.empty()) throw std::invalid_argument("no block sizes given");
  for (int32_t size : blockSizes) {
    if (size < 1) throw std::invalid_argument("block sizes must be at least 1");
  }
}

}  // namespace

StreamSet StreamSet::ForInstance(HostInstance& instance, size_t length) {
  StreamSet set;
  const std::vector<PinInfo>& pins = instance.Pins();
  // Pins that are not streams keep an empty vector, which Attach and the render loops skip.
  set.streams.resize(pins.size());
  for (const PinInfo& pin : pins) {
    if (pin.datatype != DT_STREAM) continue;
    const float value = pin.direction == DR_IN ? DefaultStreamValue(pin) : 0.0f;
    set.streams[pin.index].assign(length, value);
  }
  return set;
}

// Empty vectors are ignored; with sizes 0, 256 and 128 the result is 128, and with none non-empty
// it is 0.
size_t StreamSet::length() const {
  size_t shortest = 0;
  bool any = false;
  for (const std::vector<float>& stream : streams) {
    if (stream.empty()) continue;
    shortest = any ? std::min(shortest, stream.size()) : stream.size();
    any = true;
  }
  return shortest;
}

void StreamSet::Attach(HostInstance& instance) {
  for (size_t pin = 0; pin < streams.size(); ++pin) {
    if (!streams[pin].empty()) instance.SetStream(static_cast<int>(pin), streams[pin].data());
  }
}

void RenderBlocks(HostInstance& instance, StreamSet& set, const std::vector<int32_t>& blockSizes) {
  CheckBlockSizes(blockSizes);
  set.Attach(instance);
  const size_t length = set.length();
  size_t position = 0;
  // With length 1000 and sizes {256, 100}, the blocks are 256, 100, 256, 100, 256, then the sixth
  // block's 100 is cut to 32.
  for (size_t block = 0; position < length; ++block) {
    const size_t size =
        std::min(static_cast<size_t>(blockSizes[block % blockSizes.size()]), length - position);
    instance.Process(static_cast<int32_t>(position), static_cast<int32_t>(size));
    position += size;
  }
}

void RenderInBlocksWithOffsets(HostInstance& instance, StreamSet& set,
                               const std::vector<int32_t>& blockSizes, int32_t bufferOffset) {
  CheckBlockSizes(blockSizes);
  if (bufferOffset < 0) throw std::invalid_argument("buffer offset must not be negative");
  const std::vector<PinInfo>& pins = instance.Pins();
  const size_t length = set.length();
  const size_t offset = static_cast<size_t>(bufferOffset);
  // Alternating between two sets gives consecutive blocks different addresses.
  std::vector<std::vector<float>> scratch[2];
  scratch[0].resize(set.streams.size());
  scratch[1].resize(set.streams.size());

  size_t position = 0;
  for (size_t block = 0; position < length; ++block) {
    const size_t size =
        std::min(static_cast<size_t>(blockSizes[block % blockSizes.size()]), length - position);
    std::vector<std::vector<float>>& buffers = scratch[block % 2];
    for (size_t pin = 0; pin < set.streams.size(); ++pin) {
      if (set.streams[pin].empty()) continue;
      // The samples before the offset are zeros. SetStream follows assign, so any reallocation is
      // seen by the instance.
      buffers[pin].assign(offset + size, 0.0f);
      std::copy_n(set[pin].begin() + position, size, buffers[pin].begin() + offset);
      instance.SetStream(static_cast<int>(pin), buffers[pin].data());
    }
    instance.Process(bufferOffset, static_cast<int32_t>(size));
    for (size_t pin = 0; pin < set.streams.size() && pin < pins.size(); ++pin) {
      if (set.streams[pin].empty() || pins[pin].direction != DR_OUT) continue;
      std::copy_n(buffers[pin].begin() + offset, size, set[pin].begin() + position);
    }
    position += size;
  }
  // Without this the instance would keep pointing at the scratch buffers, which are destroyed when
  // the function returns.
  set.Attach(instance);
}

float DefaultStreamValue(const PinInfo& pin) {
  // A pin without default text passes null.
  return DefaultStreamValue(pin.defaultText ? pin.defaultText->c_str() : nullptr);
}

}  // namespace vorbel
