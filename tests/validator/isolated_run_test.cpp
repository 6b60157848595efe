// The report format between a child process and the validator: what survives the trip,
// and what a child's stray output or sudden end does to it.
#include "tools/validate/isolated_run.h"

#include <gtest/gtest.h>

#include <string>

namespace vorbel {
namespace {

using isolated_detail::Decode;
using isolated_detail::Encode;

// Tests the report format that carries check results and facts from a child process to the
// validator. Encode and Decode round-trip records, with tabs and line breaks in the text becoming
// spaces. Decode keeps only complete, well-formed records and ignores the child's other output.
// AddMissing fails each expected check that is absent from a report. RunCatching turns an escaping
// exception into a failure of every expected check.
TEST(IsolatedRunReport, TextsWithSeparatorsSurviveAsSpaces) {
  ChildReport report;
  report.results.push_back({"pins", true, "a\tb\nc\rd"});
  report.results.push_back({"no\talloc", false, ""});
  report.facts.emplace_back("input", "3 p.str");
  const ChildReport back = Decode(Encode(report));
  ASSERT_EQ(back.results.size(), 2u);
  EXPECT_EQ(back.results[0].name, "pins");
  EXPECT_TRUE(back.results[0].pass);
  // Each tab, newline and carriage return becomes one space, so the text can never split a record
  // or a field.
  EXPECT_EQ(back.results[0].detail, "a b c d");
  EXPECT_EQ(back.results[1].name, "no alloc");
  EXPECT_FALSE(back.results[1].pass);
  EXPECT_EQ(back.results[1].detail, "");
  ASSERT_EQ(back.facts.size(), 1u);
  EXPECT_EQ(back.facts[0], std::make_pair(std::string("input"), std::string("3 p.str")));
}

TEST(IsolatedRunReport, DecodingKeepsOnlyWholeRecords) {
  struct Case {
    const char* what;
    std::string text;
    size_t results;
    size_t facts;
  };
  // Results are lines "R", pass flag, name, detail; facts are "I", key, value. A last line without
  // its newline, an unknown tag or a wrong field count is dropped.
  const Case cases[] = {
      {"plain", "R\t1\tpins\tok\nI\tloaded\t1\n", 1, 1},
      {"line endings of a text-mode stream", "R\t1\tpins\tok\r\nI\tloaded\t1\r\n", 1, 1},
      {"the module's own output around the records",
       "debug: opening\n\nR\t0\tpins\tbad\nhello\tworld\nI\tloaded\t1\n", 1, 1},
      {"a child that died while writing", "R\t1\tpins\tok\nR\t1\trecord\tha", 1, 0},
      {"records with a field too many or too few", "R\t1\tpins\tok\textra\nR\t1\tpins\nI\ta\n", 0,
       0},
      {"nothing", "", 0, 0},
  };
  for (const Case& c : cases) {
    const ChildReport report = Decode(c.text);
    EXPECT_EQ(report.results.size(), c.results) << c.what;
    EXPECT_EQ(report.facts.size(), c.facts) << c.what;
  }
}

TEST(IsolatedRunReport, MissingChecksFailWithTheReason) {
  ChildReport report;
  report.results.push_back({"b", true, "fine"});
  // The reported "b" keeps its place and result, and "a" and "c" are appended in the listed order
  // as failures carrying the reason.
  isolated_detail::AddMissing(report, {"a", "b", "c"}, "crashed");
  ASSERT_EQ(report.results.size(), 3u);
  EXPECT_EQ(report.results[0].name, "b");
  EXPECT_TRUE(report.results[0].pass);
  EXPECT_EQ(report.results[1].name, "a");
  EXPECT_FALSE(report.results[1].pass);
  EXPECT_EQ(report.results[1].detail, "crashed");
  EXPECT_EQ(report.results[2].name, "c");
}

TEST(IsolatedRunReport, AnEscapingExceptionFailsEveryExpectedCheck) {
  // Both expected checks fail with the exception's message as their detail.
  const ChildReport report = isolated_detail::RunCatching(
      {"x", "y"}, []() -> ChildReport { throw std::runtime_error("no library"); });
  ASSERT_EQ(report.results.size(), 2u);
  for (const CheckResult& r : report.results) {
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.detail, "no library");
  }
}

}  // namespace
}  // namespace vorbel
