/*
 * Implements the info command. It loads the module library, asks it to describe module 0 and
 * creates a host instance to read the pin list. It then prints the description, a pin table sized
 * to the longest name and default text, and a guide to the inputs it knows. Each failure prints
 * one line to standard error and returns 1. AddInfoCommand only registers the command, and RunInfo
 * runs later through the function it installs.
 */
#include "tools/info/info_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"
#include "instrument/pitch.h"
#include "instrument/pin_guide.h"

namespace vorbel {

namespace {

// The returned 1 is the value of kExitRefused.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vorbel: %s\n", message.c_str());
  return 1;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The text with every line after the first indented by `width` spaces.
std::string Indented(const std::string& text, size_t width) {
  // Spaces go before each character that follows a newline, except another newline, so blank lines
  // stay empty: "a\n\nb" with width 2 gives "a\n\n  b".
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

constexpr double kGuideSampleRate = 44100.0;  // the render tool's default rate

// Four significant digits: 0.30000001 prints as 0.3, and 22050 as 2.205e+04.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.4g", value);
  return buffer;
}

// Beside the table: what each pin the guide knows does, its unit and useful range.
void PrintPinGuide(const std::vector<PinInfo>& pins, int nameWidth) {
  // Only input pins with a guide entry print, and the heading comes before the first of them, so a
  // module with none prints nothing here.
  bool any = false;
  for (const PinInfo& pin : pins) {
    const PinGuide* guide = FindPinGuide(pin.name);
    if (guide == nullptr || pin.direction != DR_IN) continue;
    if (!any) {
      std::printf(
          "\nwhat the inputs do (stream values: the host shows volts, ten times the stream "
          "value,\nso a default text of 3 is 3 V, the stream value 0.3; the render tool takes "
          "either, 3V or 0.3):\n");
      any = true;
    }
    const ValueRange range = UsefulRange(*guide, kGuideSampleRate);
    std::string useful = Number(range.low) + " to " + Number(range.high);
    if (guide->pitch) {
      char hertz[64];
      std::snprintf(hertz, sizeof(hertz), " at a rate of %.0f Hz, %.1f to %.0f Hz",
                    kGuideSampleRate, NominalFrequency(range.low), NominalFrequency(range.high));
      useful += hertz;
    }
    // Each pin takes two lines: its name and what it does, then, under a blank name column, its
    // unit and range, the range also in volts.
    std::printf("  %-*s  %s\n  %-*s  unit: %s; useful: %s (%s V to %s V)\n", nameWidth,
                pin.name.c_str(), guide->does, nameWidth, "", guide->unit, useful.c_str(),
                Number(range.low * kVoltsPerStreamValue).c_str(),
                Number(range.high * kVoltsPerStreamValue).c_str());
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
  // Only index 0 is asked for; a return of 0 means the library describes nothing there.
  if (library->getModuleProperties()(0, &description) == 0) {
    return Fail("module library '" + path + "' describes no module at index 0");
  }
  std::unique_ptr<HostInstance> instance = HostInstance::Create(*library, &error);
  if (!instance) return Fail(error);

  std::printf("library: %s\n", path.c_str());
  std::printf("name:    %s\n", OrEmpty(description.name));
  std::printf("id:      %s\n", OrEmpty(description.id));
  // 9 is the width of "about:   ", so continuation lines align under the first.
  std::printf("about:   %s\n", Indented(OrEmpty(description.about), 9).c_str());

  const std::vector<PinInfo>& pins = instance->Pins();
  // The widths start at the lengths of the headings "name" and "default".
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
    // Only input stream pins get a value; %.9g gives enough digits to tell any two floats apart.
    if (pin.datatype == DT_STREAM && pin.direction == DR_IN) {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%.9g", DefaultStreamValue(pin));
      value = buffer;
    }
    std::printf("  %5d  %-*s  %-3s  %-6s  %-*s  %s\n", pin.index, nameWidth, pin.name.c_str(),
                DirectionName(pin.direction), DatatypeName(pin.datatype), defaultWidth,
                pin.defaultText ? pin.defaultText->c_str() : "(none)", value.c_str());
  }
  PrintPinGuide(pins, nameWidth);
  return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app, std::function<int()>& run) {
  // The options sit in a shared pointer held by the callback, so they outlive this function and
  // are filled by parsing before the command runs.
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Print the module's description and pins");
  command->add_option("--module", options->modulePath,
                      "Module library to load (default: vorbel.so beside this program)");
  // `run` is captured by reference, so the caller's function object must outlive parsing; the
  // callback only stores the run.
  command->callback([&run, options] { run = [options] { return RunInfo(*options); }; });
}

}  // namespace vorbel
