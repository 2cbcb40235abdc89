// Shared pieces of the stream tests: bytes written as lists, the contents of a memory stream,
// the references run as child processes (python3's struct and codecs, iconv), and a scope that
// gives the failed-read text a wording with its placeholder.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/TextManager.h"
#include "ChildProcess.h"
#include "IO/MemoryStream.h"

namespace StreamTest
{

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

// The stream's bytes from 0 to its size.
inline std::string Contents(const Quenstrel::Common::cMemoryStream& stream)
{
    const char* data = static_cast<const char*>(stream.Buffer());
    return data ? std::string(data, stream.Size()) : std::string();
}

inline std::u16string Units(const Quenstrel::Common::cString& text)
{
    return std::u16string(text.View());
}

// Runs program with args on input and returns its standard output; a failed start or exit
// fails the calling test.
inline std::string Run(const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
    TestSupport::ChildProcess child(program, args);
    EXPECT_TRUE(child.Started()) << program;
    child.WriteStdin(input);
    child.CloseStdin();
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << program << ": " << child.StdErr();
    return child.StdOut();
}

// A python3 script that reads its standard input as bytes and writes bytes.
inline std::string Python(const std::string& script, const std::string& input = std::string())
{
    return Run("/usr/bin/python3", {"-c", "import sys\n" + script}, input);
}

inline std::string Iconv(const std::string& from, const std::string& to, const std::string& input)
{
    return Run("/usr/bin/iconv", {"-f", from, "-t", to}, input);
}

// While it lives, the failed-read key has a text with a placeholder, so a message shows the
// word it was built from; afterwards the key is its own text again.
class ReadFailureText
{
public:
    ReadFailureText() { Quenstrel::Common::cTextManager::Instance()->AddText(kKey, u"Failed to read %s"); }
    ~ReadFailureText() { Quenstrel::Common::cTextManager::Instance()->AddText(kKey, kKey); }
    ReadFailureText(const ReadFailureText&) = delete;
    ReadFailureText& operator=(const ReadFailureText&) = delete;

    static constexpr const char16_t* kKey = u"cStream_FailedToRead";
};

}  // namespace StreamTest
