// The string tests' independent references: python3 (html.entities, urllib.parse, codecs) and
// iconv, run as child processes. A reference reads its requests one a line on standard input
// and answers one line each; the test compares answer by answer.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace StringTest
{

// Runs program with args, writes input to it, and returns its standard output line by line;
// a failed start or exit fails the calling test.
inline std::vector<std::string> ReferenceLines(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& input)
{
    TestSupport::ChildProcess child(program, args);
    EXPECT_TRUE(child.Started()) << program;
    child.WriteStdin(input);
    child.CloseStdin();
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << program << ": " << child.StdErr();
    std::vector<std::string> lines;
    std::istringstream out(child.StdOut());
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    return lines;
}

// One python3 script over request lines; exactly one answer line per request.
inline std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& requests)
{
    std::string input;
    for (const std::string& r : requests)
        input += r + "\n";
    std::vector<std::string> answers = ReferenceLines(TestSupport::kPython3, {"-c", script}, input);
    EXPECT_EQ(answers.size(), requests.size());
    answers.resize(requests.size(), "<no answer>");
    return answers;
}

// The bytes iconv makes of UTF-8 input in the given encoding.
inline std::string Iconv(const std::string& toEncoding, const std::string& utf8)
{
    TestSupport::ChildProcess child("/usr/bin/iconv", {"-f", "UTF-8", "-t", toEncoding});
    EXPECT_TRUE(child.Started());
    child.WriteStdin(utf8);
    child.CloseStdin();
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "iconv to " << toEncoding << ": " << child.StdErr();
    return child.StdOut();
}

}  // namespace StringTest
