#include "tools/info/info_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"

namespace vorbel {

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "vorbel: %s\n", message.c_str());
  return 1;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The text with every line after the first indented by `width` spaces.
std::string Indented(const std::string& text, size_t width) {
  std::string result;
  bool lineStart = false;
  for (char c : text) {
    if (lineStart && c != '\n') result.append(width, ' ');
    result += c;
    lineStart = c == '\n';
  }
  return result;
}

const char* DirectionName(int32_t direction) {
  switch (direction) {
    case DR_IN:
      return "in";
    case DR_OUT:
      return "out";
    default:
      return "?";
  }
}

const char* DatatypeName(int32_t datatype) {
  switch (datatype) {
    case DT_STREAM:
      return "stream";
    case DT_WORD16:
      return "word16";
    case DT_BYTE:
      return "byte";
    case DT_WORD32_A:
    case DT_WORD32_B:
      return "word32";
    default:
      return "?";
  }
}

struct InfoOptions {
  std::string modulePath;
};

int RunInfo(const InfoOptions& options) {
  const std::string path = ModulePathOrDefault(options.modulePath);
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::Load(path, &error);
  if (!library) return Fail(error);

  SEModuleDescription description{};
  if (library->getModuleProperties()(0, &description) == 0) {
    return Fail("module library '" + path + "' describes no module at index 0");
  }
  std::unique_ptr<HostInstance> instance = HostInstance::Create(*library, &error);
  if (!instance) return Fail(error);

  std::printf("library: %s\n", path.c_str());
  std::printf("name:    %s\n", OrEmpty(description.name));
  std::printf("id:      %s\n", OrEmpty(description.id));
  std::printf("about:   %s\n", Indented(OrEmpty(description.about), 9).c_str());

  const std::vector<PinInfo>& pins = instance->Pins();
  int nameWidth = 4;
  int defaultWidth = 7;
  for (const PinInfo& pin : pins) {
    nameWidth = std::max(nameWidth, static_cast<int>(pin.name.size()));
    if (pin.defaultText) {
      defaultWidth = std::max(defaultWidth, static_cast<int>(pin.defaultText->size()));
    }
  }
  std::printf("pins:    %zu\n", pins.size());
  std::printf("  %5s  %-*s  %-3s  %-6s  %-*s  %s\n", "index", nameWidth, "name", "dir", "type",
              defaultWidth, "default", "stream value");
  for (const PinInfo& pin : pins) {
    std::string value = "-";
    if (pin.datatype == DT_STREAM && pin.direction == DR_IN) {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%.9g", DefaultStreamValue(pin));
      value = buffer;
    }
    std::printf("  %5d  %-*s  %-3s  %-6s  %-*s  %s\n", pin.index, nameWidth, pin.name.c_str(),
                DirectionName(pin.direction), DatatypeName(pin.datatype), defaultWidth,
                pin.defaultText ? pin.defaultText->c_str() : "(none)", value.c_str());
  }
  return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app, std::function<int()>& run) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Print the module's description and pins");
  command->add_option("--module", options->modulePath,
                      "Module library to load (default: vorbel.so beside this program)");
  command->callback([&run, options] { run = [options] { return RunInfo(*options); }; });
}

}  // namespace vorbel
