// A batch of lines written at once (write_batch, walking its order or
// searching each unit's lines) against the same lines written one at a
// time (write_layout): the driver's "batches" sequence run each way as real
// processes, under each way a file can refuse lines and
// each way a unit can be wrong for them. Both runs end with the same status
// and standard error and leave every file byte for byte the same: the
// failing unit's file holds the whole lines that went before its failing
// write, and every other unit's file the lines before the line that made
// it, so a batch that gave its buffers to the files at other lines than
// its lines one by one would (at its end, say) shows here. Each case also
// says how the run ends, so that it shows what it is meant to; the batch
// named is where the driver's fixed sequence meets the fault.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace {

using wstest::read_file;
using wstest::write_file;

struct BatchCase {
  std::string name;
  std::string words;  // after "batches" in the file "scenario"
  std::uint64_t file_size_limit = 0;
  std::vector<std::string> full_links{};  // symlinks to /dev/full
  int status = 0;
  std::string diagnostic{};  // the start of standard error, after "rio_driver: "
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> files = {"W1.dat", "W2.dat", "W3.dat"};
const std::string old_line = "an old line\n";

// The sequence's units write their buffers first in batch 19 (unit 3,
// 65550 bytes), then unit 1 (65550 bytes) and, in batch 33, unit 2 (65582
// bytes); unit 3's second write comes in batch 41.
std::vector<BatchCase> cases() {
  const std::string too_large = "file cannot be written: " + std::string(std::strerror(EFBIG));
  const std::string no_space = "file cannot be written: " + std::string(std::strerror(ENOSPC));
  return {
      {.name = "Clean", .words = "", .status = 0},
      // Unit 3's first write fails part-way; the others keep everything
      // before its line.
      {.name = "SizeLimitOneByteShortOfTheFirstWrite",
       .words = "",
       .file_size_limit = 65549,
       .status = 2,
       .diagnostic = "batch 19: unit 3 (W3.dat): " + too_large + "\n"},
      // The first writes of units 3 and 1 fill the limit exactly, unit 2's
      // fails part-way.
      {.name = "SizeLimitAtTheEndOfTheFirstWrites",
       .words = "",
       .file_size_limit = 65550,
       .status = 2,
       .diagnostic = "batch 33: unit 2 (W2.dat): " + too_large + "; unit 1 (W1.dat): " + too_large +
                     "; unit 3 (W3.dat): " + too_large + "\n"},
      // Every first write goes; unit 3's second takes nothing.
      {.name = "SizeLimitAtTheEndOfTheLongestFirstWrite",
       .words = "",
       .file_size_limit = 65582,
       .status = 2,
       .diagnostic = "batch 41: unit 3 (W3.dat): " + too_large + "; unit 1 (W1.dat): " + too_large +
                     "; unit 2 (W2.dat): " + too_large + "\n"},
      {.name = "SizeLimitOfAFewLines",
       .words = "",
       .file_size_limit = 1000,
       .status = 2,
       .diagnostic = "batch 19: unit 3 (W3.dat): " + too_large + "; unit 1 (W1.dat): " + too_large +
                     "; unit 2 (W2.dat): " + too_large + "\n"},
      {.name = "SizeLimitLater",
       .words = "",
       .file_size_limit = 150000,
       .status = 2,
       .diagnostic = "batch 62: unit 3 (W3.dat): " + too_large + "; unit 1 (W1.dat): " + too_large + "\n"},
      {.name = "FullDeviceUnit1",
       .words = "",
       .full_links = {"W1.dat"},
       .status = 2,
       .diagnostic = "batch 23: unit 1 (W1.dat): " + no_space + "\n"},
      // Unit 1's buffer fills exactly at a line, whose write (64 KiB) the
      // limit lets through; a write one line later would fail.
      {.name = "SizeLimitAtAnExactFill",
       .words = "exact",
       .file_size_limit = 65536,
       .status = 2,
       .diagnostic = "batch 19: unit 3 (W3.dat): " + too_large + "; unit 1 (W1.dat): " + too_large + "\n"},
      {.name = "FullDeviceUnit2",
       .words = "",
       .full_links = {"W2.dat"},
       .status = 2,
       .diagnostic = "batch 33: unit 2 (W2.dat): " + no_space + "\n"},
      {.name = "FullDeviceUnit3",
       .words = "",
       .full_links = {"W3.dat"},
       .status = 2,
       .diagnostic = "batch 19: unit 3 (W3.dat): " + no_space + "\n"},
      // Unit 2's first line, in the middle of batch 1, ends the run: unit 1
      // keeps its lines before it, unit 2 its old content, and so does unit
      // 3, whose first line comes later in the batch: its file is not cut.
      {.name = "UnitOpenedForReading",
       .words = "read2",
       .status = 2,
       .diagnostic = "batch 1: unit 2 (W2.dat): unit used for both reading and writing\n"},
      // Unit 3's first line stops the program at once.
      {.name = "UnitNotConnected",
       .words = "no3",
       .status = 128 + SIGABRT,
       .diagnostic = "record I/O misuse: a write on unit 3, which is not connected\n"},
  };
}

struct Outcome {
  wstest::RunResult result;
  std::vector<std::string> contents;  // of files, "<absent>" or "<not a file>"
};

// way: "lines" (one at a time), "" (batches) or "listed" (batches with
// each unit's lines listed).
Outcome run(const BatchCase& c, const std::string& way) {
  wstest::TempDir dir;
  for (const std::string& name : files) write_file(dir / name, old_line);
  for (const std::string& name : c.full_links) {
    std::filesystem::remove(dir / name);
    std::filesystem::create_symlink("/dev/full", dir / name);
  }
  write_file(dir / "scenario", "batches " + c.words + " " + way + "\n");
  wstest::RunOptions options;
  options.file_size_limit = c.file_size_limit;
  Outcome o{wstest::run_program(RIO_DRIVER, dir.path(), "", options), {}};
  for (const std::string& name : files) {
    const auto p = dir / name;
    o.contents.push_back(!std::filesystem::exists(p)            ? "<absent>"
                         : !std::filesystem::is_regular_file(p) ? "<not a file>"
                                                                : read_file(p));
  }
  return o;
}

class Batch : public testing::TestWithParam<BatchCase> {};

TEST_P(Batch, WritesAsItsLinesOneByOne) {
  const BatchCase& c = GetParam();
  const Outcome lines = run(c, "lines");
  EXPECT_EQ(lines.result.status, c.status) << lines.result.err;
  EXPECT_EQ(lines.result.err, c.status == 0 ? "" : "rio_driver: " + c.diagnostic);
  for (const std::string way : {"", "listed"}) {
    SCOPED_TRACE(way.empty() ? "batches" : way);
    const Outcome batch = run(c, way);
    EXPECT_EQ(batch.result.status, lines.result.status);
    EXPECT_EQ(batch.result.err, lines.result.err);
    EXPECT_EQ(batch.result.out, lines.result.out);
    for (std::size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(files[k]);
      // Sizes first: a mismatch of megabytes is no use to print.
      ASSERT_EQ(batch.contents[k].size(), lines.contents[k].size());
      EXPECT_TRUE(batch.contents[k] == lines.contents[k]);
    }
  }
  if (c.status == 0) {
    // Every unit writes its buffer during the run, not only at its end.
    for (std::size_t k = 0; k < files.size(); ++k) EXPECT_GT(lines.contents[k].size(), 65536u) << files[k];
  }
}

INSTANTIATE_TEST_SUITE_P(RecordIo, Batch, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

}  // namespace
