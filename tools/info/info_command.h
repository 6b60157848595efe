// `vorbel info`: prints a module library's description and its pin table.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace vorbel {

// Adds the command to `app`; when the command line chooses it, `run` is set to run it.
void AddInfoCommand(CLI::App& app, std::function<int()>& run);

}  // namespace vorbel
