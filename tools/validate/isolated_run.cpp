// The parts of running work in a child that every platform shares: the report's line
// format, the catch around the work, and the failures for checks a child never reported.
#include "tools/validate/isolated_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "tools/common/text_split.h"

namespace vorbel::isolated_detail {

namespace {

std::string Clean(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

std::string Encode(const ChildReport& report) {
  std::string out;
  for (const CheckResult& r : report.results) {
    out += "R\t" + std::string(r.pass ? "1" : "0") + "\t" + Clean(r.name) + "\t" + Clean(r.detail) +
           "\n";
  }
  for (const auto& [key, value] : report.facts)
    out += "I\t" + Clean(key) + "\t" + Clean(value) + "\n";
  return out;
}

ChildReport Decode(const std::string& text) {
  ChildReport report;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a text-mode stream's ending
    const std::vector<std::string> f = SplitOn(line, '\t');
    if (f.size() == 4 && f[0] == "R") {
      report.results.push_back(CheckResult{f[2], f[1] == "1", f[3]});
    } else if (f.size() == 3 && f[0] == "I") {
      report.facts.emplace_back(f[1], f[2]);
    }
  }
  return report;
}

ChildReport RunCatching(const std::vector<std::string>& expected,
                        const std::function<ChildReport()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return AllFailed(expected, e.what());
  } catch (...) {
    return AllFailed(expected, "stopped by an unknown exception");
  }
}

void AddMissing(ChildReport& report, const std::vector<std::string>& expected,
                const std::string& why) {
  for (const std::string& name : expected) {
    const bool reported = std::any_of(report.results.begin(), report.results.end(),
                                      [&](const CheckResult& r) { return r.name == name; });
    if (!reported) report.results.push_back(CheckResult{name, false, why});
  }
}

ChildReport AllFailed(const std::vector<std::string>& expected, const std::string& why) {
  ChildReport report;
  AddMissing(report, expected, why);
  return report;
}

}  // namespace vorbel::isolated_detail

namespace vorbel {

int ServeAsChild(const std::vector<std::string>& expected,
                 const std::function<ChildReport()>& work) {
  isolated_detail::PrepareChildProcess();
  const std::string text = isolated_detail::Encode(isolated_detail::RunCatching(expected, work));
  // A line break first, in case the module left a line of its own unfinished.
  std::fflush(stdout);
  std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace vorbel
