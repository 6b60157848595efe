// The vorbel program: looks into and drives the module library from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/render.h"
#if VORBEL_WITH_RENDER
#include "host/render_command.h"
#endif
#include "host/validate_command.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "host/win32_text.h"
#endif

namespace {

// Returns 1 so that a command can end with `return Fail(...)`, which hands the error to main as
// its exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vorbel: %s\n", message.c_str());
  return 1;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The text with every line after the first indented by `width` spaces.
std::string Indented(const std::string& text, size_t width) {
  std::string result;
  // Starts false so the first line is never indented, and padding goes in only before a character
  // that follows a newline and is not itself one: "a\n\nb" with width 2 gives "a\n\n  b", so blank
  // lines and a trailing newline get no spaces.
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
  const std::string path = vorbel::ModulePathOrDefault(options.modulePath);
  std::string error;
  std::unique_ptr<vorbel::ModuleLibrary> library = vorbel::ModuleLibrary::Load(path, &error);
  if (!library) return Fail(error);

  SEModuleDescription description{};
  // Index 0 is the only description asked for; a zero return means the library fills none, and the
  // command stops before creating an instance.
  if (library->getModuleProperties()(0, &description) == 0) {
    return Fail("module library '" + path + "' describes no module at index 0");
  }
  std::unique_ptr<vorbel::HostInstance> instance = vorbel::HostInstance::Create(*library, &error);
  if (!instance) return Fail(error);

  std::printf("library: %s\n", path.c_str());
  std::printf("name:    %s\n", OrEmpty(description.name));
  std::printf("id:      %s\n", OrEmpty(description.id));
  // Nine is the width of the "about:   " label, so the about text's later lines line up under its
  // first.
  std::printf("about:   %s\n", Indented(OrEmpty(description.about), 9).c_str());

  const std::vector<vorbel::PinInfo>& pins = instance->Pins();
  // The starting widths are the lengths of the "name" and "default" headings, so a column is never
  // narrower than its heading.
  int nameWidth = 4;
  int defaultWidth = 7;
  for (const vorbel::PinInfo& pin : pins) {
    nameWidth = std::max(nameWidth, static_cast<int>(pin.name.size()));
    if (pin.defaultText) {
      defaultWidth = std::max(defaultWidth, static_cast<int>(pin.defaultText->size()));
    }
  }
  std::printf("pins:    %zu\n", pins.size());
  std::printf("  %5s  %-*s  %-3s  %-6s  %-*s  %s\n", "index", nameWidth, "name", "dir", "type",
              defaultWidth, "default", "stream value");
  for (const vorbel::PinInfo& pin : pins) {
    std::string value = "-";
    // Only input stream pins get a value column; every other pin shows "-".
    if (pin.datatype == DT_STREAM && pin.direction == DR_IN) {
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%.9g", vorbel::DefaultStreamValue(pin));
      value = buffer;
    }
    std::printf("  %5d  %-*s  %-3s  %-6s  %-*s  %s\n", pin.index, nameWidth, pin.name.c_str(),
                DirectionName(pin.direction), DatatypeName(pin.datatype), defaultWidth,
                pin.defaultText ? pin.defaultText->c_str() : "(none)", value.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vorbel: load, describe and drive the vorbel module library"};
  // Exactly one subcommand must be given, so parsing fails on none or on two.
  app.require_subcommand(1);

  // Left empty unless a subcommand's callback sets it during parsing; the final line then returns
  // 1.
  std::function<int()> run;

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand("info", "Print the module's description and pins");
  infoCommand->add_option("--module", info.modulePath,
                          "Module library to load (default: vorbel.so beside this program)");
  // The callback only stores the work, so RunInfo runs after parsing is done, with `info` read by
  // reference and so holding the parsed --module value.
  infoCommand->callback([&] { run = [&] { return RunInfo(info); }; });

#if VORBEL_WITH_RENDER
  vorbel::AddRenderCommand(app, run);
#endif
  vorbel::AddValidateCommand(app, run);

#ifdef _WIN32
  // The C runtime hands main its arguments in the system's code page, which cannot hold
  // every path; the host library works in UTF-8, so the wide command line is read again.
  (void)argc;
  (void)argv;
  std::vector<std::string> arguments;  // last first, as the parser takes them
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Entry 0 is the program itself and is skipped. If the system call fails, `arguments` stays
    // empty and parsing fails for want of a subcommand.
    for (int i = count - 1; i >= 1; --i) arguments.push_back(vorbel::detail::Narrow(wide[i]));
    LocalFree(wide);
  }
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // Turns the parse error (or a help request) into its message and the exit code to return.
    return app.exit(e);
  }
#else
  CLI11_PARSE(app, argc, argv);
#endif
  return run ? run() : 1;
}
