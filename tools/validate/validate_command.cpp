/*
 * Adds the validate subcommand and picks one of two modes when it is chosen. Without --group, it
 * runs every check through ValidateModule, printing a PASS or FAIL line per result and then a
 * summary. With --group, it serves one group of checks as a child that the isolated runner started
 * again.
 */
#include "tools/validate/validate_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "host/module_library.h"
#include "tools/validate/validator.h"

namespace vorbel {

namespace {

int RunValidate(const ValidateOptions& options) {
  const std::string path = ModulePathOrDefault(options.modulePath);
  std::printf("validating %s\n", path.c_str());
  size_t passed = 0;
  size_t failed = 0;
  ValidateModule(options, [&](const CheckResult& result) {
    (result.pass ? passed : failed) += 1;
    std::printf("%s %s: %s\n", result.pass ? "PASS" : "FAIL", result.name.c_str(),
                result.detail.c_str());
    std::fflush(stdout);
  });
  std::printf("summary: %zu checks, %zu passed, %zu failed\n", passed + failed, passed, failed);
  // Exit code 0 needs at least one pass and no failure, so a run that reported no results at all
  // ends with 1.
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace

void AddValidateCommand(CLI::App& app, std::function<int()>& run) {
  // Held in a shared pointer so the parsed values outlive this function: CLI11 writes into its
  // fields while parsing, and the lambdas read them later.
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command =
      app.add_subcommand("validate",
                         "Check a module library: records, pins, lifecycle, exact processing, "
                         "real-time safety, hostile input, tail cost");
  command->add_option(
      "--module", options->modulePath,
      "Module library to check (default: vorbel.so or vorbel.dll beside this program)");
  command
      ->add_option("--timeout", options->timeoutSeconds,
                   "Seconds each group of checks may take before it counts as hung")
      ->check(CLI::Range(1, 86400));
  command->add_option("--seed", options->seed, "Seed of the test streams and block plans");
  // Where fork is missing, each group of checks runs in this program started again with
  // this option; not for people, so it stays out of the help.
  auto group = std::make_shared<std::string>();
  command->add_option("--group", *group, "Run one group of checks and print its report")->group("");
  // The callback runs only when validate was chosen; it stores the work in run instead of running
  // it, and the group option decides which mode that work takes.
  command->callback([options, group, &run] {
    run = [options, group] {
      return group->empty() ? RunValidate(*options) : ServeValidationGroup(*options, *group);
    };
  });
}

}  // namespace vorbel
