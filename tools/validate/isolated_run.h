// Runs a piece of work in a child process, so that a crash, a hang or a sanitizer's exit
// in a module under test ends the child and is reported, never the program itself.
//
// On POSIX systems the child is a fork of this process and runs the work directly. Windows
// has no fork: there the child is this program started again with arguments that lead it to
// the same work, which it runs through ServeAsChild. The report travels back over the
// child's standard output in a line format both sides share.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorbel {

struct CheckResult {
  std::string name;
  bool pass = false;
  std::string detail;
};

// What the work in the child hands back: check results, plus named facts the parent
// needs for later work (e.g. the names of a module's input pins).
struct ChildReport {
  std::vector<CheckResult> results;
  std::vector<std::pair<std::string, std::string>> facts;
};

struct IsolatedWork {
  std::vector<std::string> expected;        // the checks the work must report
  std::function<ChildReport()> work;        // what a forked child runs
  std::vector<std::string> childArguments;  // how this program, started again, runs it
};

// Runs the work in a child and collects its report. Each name in `expected` that the child
// did not report (it crashed, was killed or overran `timeoutSeconds`) becomes a failed
// result that says how the child ended. Results keep the child's order, then the missing
// names in their order. An exception escaping the work counts as a failure of every check
// it did not report.
ChildReport RunIsolated(const IsolatedWork& isolated, int timeoutSeconds);

// The child's side when started as a program: runs `work` in this process, writes the
// report to standard output and returns the program's exit code. On Windows it first makes
// a crash end the process at once with the exception's code, without a dialog or debugger.
int ServeAsChild(const std::vector<std::string>& expected,
                 const std::function<ChildReport()>& work);

namespace isolated_detail {

// One record per line: "R" pass name detail, or "I" key value, fields separated by tabs.
// Tabs and line breaks inside the texts become spaces.
std::string Encode(const ChildReport& report);
// Only complete lines that are records count: a child that died while writing loses its
// last record, and anything else the child printed is skipped.
ChildReport Decode(const std::string& text);
// Runs `work`, turning an escaping exception into failures of every expected check.
ChildReport RunCatching(const std::vector<std::string>& expected,
                        const std::function<ChildReport()>& work);
// Adds a failed result, with `why` as its detail, for each expected name the report lacks.
void AddMissing(ChildReport& report, const std::vector<std::string>& expected,
                const std::string& why);
// A report in which every expected check failed for the same reason.
ChildReport AllFailed(const std::vector<std::string>& expected, const std::string& why);
// The platform's preparations of a child started as a program, before it runs its work.
void PrepareChildProcess();

}  // namespace isolated_detail

}  // namespace vorbel
