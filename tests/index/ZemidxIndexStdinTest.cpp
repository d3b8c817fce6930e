// zemidx index -: the program stream from a pipe, as a capture tool or cat sends it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

using namespace zemtest;

namespace {

// Runs the command-line tool through the shell with its program stream on standard input. One test
// compares the index and JSON report with those of a run on the file itself; the other walks a
// table of failing commands, checking exit status and message.
std::string zemidx() { return buildDir() + "/zemidx"; }

TEST(ZemidxIndexStdin, PipedStreamGivesTheFileIndex) {
  const std::string dir = tempDir();
  const std::string vob = fixture("pal_ac3_51.vob");
  ASSERT_FALSE(vob.empty());
  std::string fileOut, pipeOut;
  // Without -o the index would land beside the input, in the fixture folder.
  ASSERT_EQ(runCommand(zemidx() + " --json index '" + vob + "' -o '" + dir + "/file.idx'", &fileOut), 0);
  // A pipeline returns the status of its last command, so the 0 is the tool's, not cat's.
  ASSERT_EQ(runCommand("cat '" + vob + "' | " + zemidx() + " --json index - -o '" + dir + "/pipe.idx'", &pipeOut), 0);
  EXPECT_EQ(readFileBytes(dir + "/pipe.idx"), readFileBytes(dir + "/file.idx"));
  auto f = nlohmann::json::parse(fileOut), p = nlohmann::json::parse(pipeOut);
  // The reports differ in their input name, so they are compared field by field.
  EXPECT_EQ(p["input"], "-");
  EXPECT_EQ(p["bytes"], f["bytes"]);
  EXPECT_EQ(p["videoFrames"], f["videoFrames"]);
  EXPECT_EQ(p["audio"], f["audio"]);
  EXPECT_FALSE(p["stopped"].get<bool>());
}

TEST(ZemidxIndexStdin, BadInputAndPausesAreReported) {
  const std::string dir = tempDir();
  const std::string vob = fixture("pal_ac3_mp2.vob");
  ASSERT_FALSE(vob.empty());
  struct Case {
    std::string command;
    int status;
    std::string message;
  };
  const std::string z = zemidx() + " index - ";
  // In the last case sleep holds the pipe open for 1 s, so the 0.3 s limit expires before end of
  // file.
  const Case cases[] = {
      {z + "-o '" + dir + "/e.idx' </dev/null", 1, "it is empty"},
      {"head -c 200000 /dev/zero | " + z + "-o '" + dir + "/z.idx'", 1, "not an MPEG-2 program stream"},
      {z + "</dev/null", 1, "-o OUT.idx"},
      {z + "--dvb -o '" + dir + "/d.idx' </dev/null", 1, "--dvb"},
      {z + "-o '" + dir + "/no/such/x.idx' <'" + vob + "'", 1, "cannot create or write the index file"},
      // A capture that pauses longer than the stall time-out: the input ends there and
      // the index holds what arrived.
      {"(head -c 200000 '" + vob + "'; sleep 1) | " + z + "--stall-timeout 0.3 -o '" + dir + "/p.idx'", 1,
       "sent nothing for 0.3 s"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The redirection binds to the tool, last in each pipeline, and puts its error text into the
    // searched output.
    int status = runCommand(c.command + " 2>&1", &out);
    EXPECT_EQ(status, c.status) << c.command << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.command << "\n" << out;
  }
  // A stall exits with 1 yet still leaves an index.
  EXPECT_FALSE(readFileBytes(dir + "/p.idx").empty());
}

}  // namespace
