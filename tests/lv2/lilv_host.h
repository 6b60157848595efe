// A small LV2 host on lilv for the plugin tests: finds the bundle through LV2_PATH, maps URIs,
// owns every port's buffer, and builds MIDI sequences without allocating while running.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vorbel::testing {

// One lilv world for the whole test program, loaded from LV2_PATH.
class LilvHost {
 public:
  LilvHost() : world_(lilv_world_new()) { lilv_world_load_all(world_); }
  ~LilvHost() { lilv_world_free(world_); }
  LilvHost(const LilvHost&) = delete;
  LilvHost& operator=(const LilvHost&) = delete;

  static LilvHost& Get() {
    static LilvHost host;
    return host;
  }

  LilvWorld* world() const { return world_; }

  // The plugin with this URI, or null.
  const LilvPlugin* Plugin(const char* uri) const {
    LilvNode* node = lilv_new_uri(world_, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return plugin;
  }

  LV2_URID Map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i) {
      if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
  }

  const LV2_Feature* const* features() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
      return static_cast<LilvHost*>(handle)->Map(uri);
    };
    mapFeature_ = {LV2_URID__map, &map_};
    featureList_[0] = &mapFeature_;
    featureList_[1] = nullptr;
    return featureList_;
  }

 private:
  LilvWorld* world_;
  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_Feature mapFeature_{};
  const LV2_Feature* featureList_[2] = {};
};

// An event sequence for an atom port, built in a fixed buffer.
class Sequence {
 public:
  explicit Sequence(size_t capacity = 1 << 16) : buffer_(capacity / 8 + 1) { Clear(); }

  void Clear() {
    auto* seq = sequence();
    seq->atom.type = LilvHost::Get().Map(LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
  }

  // Appends an event of `size` bytes of `type` (MIDI by default) at `frame`.
  void Add(int64_t frame, const uint8_t* bytes, uint32_t size, LV2_URID type = 0) {
    auto* seq = sequence();
    const size_t used = sizeof(LV2_Atom) + seq->atom.size;
    const size_t step = sizeof(LV2_Atom_Event) + ((size + 7u) & ~7u);
    if (used + step > buffer_.size() * 8) return;
    auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq) + used);
    event->time.frames = frame;
    event->body.size = size;
    event->body.type = type != 0 ? type : LilvHost::Get().Map(LV2_MIDI__MidiEvent);
    std::memcpy(event + 1, bytes, size);
    seq->atom.size += static_cast<uint32_t>(step);
  }
  void Midi(int64_t frame, uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t bytes[3] = {status, d1, d2};
    Add(frame, bytes, 3);
  }

  LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(buffer_.data()); }

 private:
  std::vector<uint64_t> buffer_;  // 8-byte aligned, as atoms are
};

// One plugin instance with a buffer for every port: audio and CV ports hold `capacity`
// frames, control ports one value, the atom port a Sequence.
class PluginInstance {
 public:
  PluginInstance(const char* uri, double rate, size_t capacity) : capacity_(capacity) {
    LilvHost& host = LilvHost::Get();
    const LilvPlugin* plugin = host.Plugin(uri);
    if (plugin == nullptr) return;
    instance_ = lilv_plugin_instantiate(plugin, rate, host.features());
    if (instance_ == nullptr) return;
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    LilvNode* audio = lilv_new_uri(host.world(), LV2_CORE__AudioPort);
    LilvNode* cv = lilv_new_uri(host.world(), LV2_CORE__CVPort);
    LilvNode* control = lilv_new_uri(host.world(), LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(host.world(), LV2_ATOM__AtomPort);
    buffers_.resize(ports);
    values_.resize(ports, 0.0f);
    for (uint32_t p = 0; p < ports; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
      symbols_.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
      if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv)) {
        buffers_[p].assign(capacity, 0.0f);
        lilv_instance_connect_port(instance_, p, buffers_[p].data());
      } else if (lilv_port_is_a(plugin, port, control)) {
        LilvNode* value = nullptr;
        lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
        values_[p] = value != nullptr ? lilv_node_as_float(value) : 0.0f;
        lilv_node_free(value);
        lilv_instance_connect_port(instance_, p, &values_[p]);
      } else if (lilv_port_is_a(plugin, port, atom)) {
        lilv_instance_connect_port(instance_, p, midi_.sequence());
      }
    }
    for (LilvNode* node : {audio, cv, control, atom}) lilv_node_free(node);
    lilv_instance_activate(instance_);
  }
  ~PluginInstance() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  bool ok() const { return instance_ != nullptr; }
  LilvInstance* instance() const { return instance_; }

  int Port(const std::string& symbol) const {
    for (size_t p = 0; p < symbols_.size(); ++p) {
      if (symbols_[p] == symbol) return static_cast<int>(p);
    }
    return -1;
  }
  float* buffer(const std::string& symbol) { return buffers_[Port(symbol)].data(); }
  float& control(const std::string& symbol) { return values_[Port(symbol)]; }
  float& control(int port) { return values_[port]; }
  Sequence& midi() { return midi_; }
  size_t capacity() const { return capacity_; }

  // Runs `frames` frames (at most the capacity), then empties the MIDI sequence.
  void Run(uint32_t frames) {
    lilv_instance_run(instance_, frames);
    midi_.Clear();
  }

 private:
  LilvInstance* instance_ = nullptr;
  size_t capacity_;
  std::vector<std::string> symbols_;
  std::vector<std::vector<float>> buffers_;
  std::vector<float> values_;
  Sequence midi_;
};

}  // namespace vorbel::testing
