// The vorbel program: looks into and drives the module library from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/nearest_name.h"
#include "tools/info/info_command.h"
#if VORBEL_WITH_RENDER
#include "tools/render/render_command.h"
#endif
#include "tools/validate/validate_command.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "host/win32_text.h"
#endif

namespace {

constexpr const char* kExitStatusHelp =
    "Exit status: 0 done, 1 input refused or the work failed (one line on standard error "
    "says why), 2 a usage error (an unknown command or option, a missing value).";

// The arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The C runtime hands main its arguments in the system's code page, which cannot hold
  // every path; the host library works in UTF-8, so the wide command line is read again.
  (void)argc;
  (void)argv;
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.push_back(vorbel::detail::Narrow(wide[i]));
    LocalFree(wide);
  }
  return arguments;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

// `vorbel help [COMMAND]`: the program's help, or one command's.
void AddHelpCommand(CLI::App& app, std::function<int()>& run) {
  auto topic = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("help", "Print this help, or a command's (help render)");
  command->add_option("command", *topic, "The command to explain");
  command->callback([&app, &run, topic] {
    run = [&app, topic] {
      if (topic->empty()) {
        std::fputs(app.help().c_str(), stdout);
        return vorbel::kExitDone;
      }
      for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == *topic) {
          std::fputs(sub->help().c_str(), stdout);
          return vorbel::kExitDone;
        }
      }
      std::fprintf(stderr, "vorbel: no command '%s'; commands: info, render, validate, help\n",
                   topic->c_str());
      return vorbel::kExitUsage;
    };
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vorbel: load, describe and drive the vorbel module library"};
  app.name("vorbel");
  app.require_subcommand(1);
  app.set_version_flag("--version", "vorbel " VORBEL_VERSION);
  app.footer(kExitStatusHelp);

  std::function<int()> run;
  vorbel::AddInfoCommand(app, run);
#if VORBEL_WITH_RENDER
  vorbel::AddRenderCommand(app, run);
#endif
  vorbel::AddValidateCommand(app, run);
  AddHelpCommand(app, run);

  std::vector<std::string> arguments = Arguments(argc, argv);
  if (!arguments.empty() && !arguments[0].starts_with("-")) {
    const std::vector<std::string> names = CommandNames(app);
    if (std::find(names.begin(), names.end(), arguments[0]) == names.end()) {
      const std::string nearest = vorbel::NearestName(arguments[0], names);
      std::string known;
      for (const std::string& name : names) known += (known.empty() ? "" : ", ") + name;
      std::fprintf(stderr, "vorbel: unknown command '%s'%s (commands: %s)\n", arguments[0].c_str(),
                   nearest.empty() ? "" : ("; did you mean '" + nearest + "'?").c_str(),
                   known.c_str());
      return vorbel::kExitUsage;
    }
  }
  std::reverse(arguments.begin(), arguments.end());  // the parser takes them last first
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    // Help and version end the program with 0; every other parser error is a usage error,
    // whatever number the parser gives it.
    const int code = app.exit(e);
    return code == 0 ? vorbel::kExitDone : vorbel::kExitUsage;
  }
  return run ? run() : vorbel::kExitUsage;
}
