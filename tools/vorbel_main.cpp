// The vorbel program: looks into and drives the module library from the command line.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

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

int main(int argc, char** argv) {
  CLI::App app{"vorbel: load, describe and drive the vorbel module library"};
  app.require_subcommand(1);

  std::function<int()> run;

  vorbel::AddInfoCommand(app, run);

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
    for (int i = count - 1; i >= 1; --i) arguments.push_back(vorbel::detail::Narrow(wide[i]));
    LocalFree(wide);
  }
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
#else
  CLI11_PARSE(app, argc, argv);
#endif
  return run ? run() : 1;
}
