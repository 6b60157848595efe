// The bundle's library: lv2_descriptor and the C entry points of both plugins.
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstring>

#include "lv2/ports.h"
#include "lv2/string_plugin.h"

namespace {

using vorbel::lv2::CvPlugin;
using vorbel::lv2::DawPlugin;

// Walks the host's null-terminated feature array, skipping any feature whose URI is null, and
// returns the data of the first feature whose URI matches; a null array or no match gives null.
const void* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (; features != nullptr && *features != nullptr; ++features) {
    if ((*features)->URI != nullptr && std::strcmp((*features)->URI, uri) == 0) {
      return (*features)->data;
    }
  }
  return nullptr;
}

const LV2_URID_Map* FindMap(const LV2_Feature* const* features) {
  return static_cast<const LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
}

const LV2_Log_Log* FindLog(const LV2_Feature* const* features) {
  return static_cast<const LV2_Log_Log*>(FindFeature(features, LV2_LOG__log));
}

// A missing map or log feature reaches Create as null; a failed Create gives the host a null
// handle, and otherwise release() hands ownership to the host until Cleanup deletes it.
LV2_Handle InstantiateDaw(const LV2_Descriptor*, double rate, const char*,
                          const LV2_Feature* const* features) {
  return DawPlugin::Create(rate, FindMap(features), FindLog(features)).release();
}

LV2_Handle InstantiateCv(const LV2_Descriptor*, double rate, const char*,
                         const LV2_Feature* const* features) {
  return CvPlugin::Create(rate, FindMap(features), FindLog(features)).release();
}

// Each entry point casts the opaque handle back to the type its descriptor row instantiated, so
// every row must pair the instantiate function with the same plugin type.
template <typename Plugin>
void Connect(LV2_Handle handle, uint32_t port, void* data) {
  static_cast<Plugin*>(handle)->Connect(port, data);
}

template <typename Plugin>
void Activate(LV2_Handle handle) {
  static_cast<Plugin*>(handle)->Activate();
}

template <typename Plugin>
void Run(LV2_Handle handle, uint32_t frames) {
  static_cast<Plugin*>(handle)->Run(frames);
}

void Deactivate(LV2_Handle) {}

template <typename Plugin>
void Cleanup(LV2_Handle handle) {
  delete static_cast<Plugin*>(handle);
}

// Neither plugin offers an extension interface.
const void* ExtensionData(const char*) { return nullptr; }

// lv2_descriptor hands these rows out by position: index 0 is the DAW plugin, index 1 the CV
// plugin.
const LV2_Descriptor kDescriptors[] = {
    {vorbel::lv2::kPluginUri, InstantiateDaw, Connect<DawPlugin>, Activate<DawPlugin>,
     Run<DawPlugin>, Deactivate, Cleanup<DawPlugin>, ExtensionData},
    {vorbel::lv2::kCvPluginUri, InstantiateCv, Connect<CvPlugin>, Activate<CvPlugin>, Run<CvPlugin>,
     Deactivate, Cleanup<CvPlugin>, ExtensionData},
};

}  // namespace

// Any index past the table gives null, which ends the host's enumeration of the bundle's plugins.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
