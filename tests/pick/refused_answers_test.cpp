// rpick and apick refuse an answer that is not a real and an integer: the
// run ends after the prompt with a diagnostic naming standard input, and
// opens no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pick_support.h"

using namespace picktest;

namespace {

struct Refusals {
  const char* program;
  const char* prompt;
  std::vector<std::string> inputs;
};

void PrintTo(const Refusals& r, std::ostream* os) { *os << r.program; }

class RefusedAnswers : public testing::TestWithParam<Refusals> {};

TEST_P(RefusedAnswers, OpenNoFile) {
  const Refusals& p = GetParam();
  for (const std::string& input : p.inputs) {
    SCOPED_TRACE(input);
    wstest::TempDir dir;
    const PickRun run = run_pick(p.program, dir, input);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.out, p.prompt);
    EXPECT_NE(run.result.err.find("standard input"), std::string::npos) << run.result.err;
    EXPECT_FALSE(run.table_exists);
    EXPECT_FALSE(run.out_exists);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pick, RefusedAnswers,
    testing::Values(Refusals{"rpick", "alpha= N=\n", {"0.7 50000.0\n", "0.7\n", "", "x 50000\n", "0.7 5e4\n"}},
                    Refusals{"apick", "r= N=\n", {"0.7 1510.0\n", "0.7\n", "", "r 1510\n", "0.7 1.5e3\n"}}),
    [](const testing::TestParamInfo<Refusals>& info) { return std::string(info.param.program); });

}  // namespace
