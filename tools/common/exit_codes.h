// The vorbel program's exit codes, the same for every command.
#pragma once

namespace vorbel {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;  // input refused, or the work failed; one line says why
constexpr int kExitUsage = 2;    // the command line itself: unknown command or option

}  // namespace vorbel
