// The tests' one way to start a peer process and read its answers: a program that prints a first
// line once it is up (a server's port, or "ready") and then answers each command line on its
// standard input with one line. The TCP, UDP, serial, HTTP and WebSocket peers stand on it.
//
// Starting has a deadline of its own (kPeerStartTimeout), far longer than a command's. Every
// answer is checked, and a wrong one fails the calling test with what the peer printed. A
// command whose answer does not come in time breaks the peer: the late answer would be read as
// the next command's and shift every answer after it, so every later command fails at once.
// One thread drives a peer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace TestSupport
{

// How long a started peer may take to answer a command that does not wait for anything.
inline constexpr std::chrono::seconds kPeerAnswerTimeout{30};

// The port of a line "<prefix>N", N a port number 1..65535 with nothing after it; -1 otherwise.
inline int ParsePort(const std::string& line, const std::string& prefix)
{
    if (line.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = line.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int port = std::atoi(digits.c_str());
    return port >= 1 && port <= 65535 ? port : -1;
}

class PeerProcess
{
public:
    using milliseconds = std::chrono::milliseconds;

    // Starts program with args and waits up to startTimeout for its first line, which must start
    // with ready; name says which peer in failure messages.
    PeerProcess(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                const std::string& ready, milliseconds startTimeout = kPeerStartTimeout)
        : mName(name), mProcess(new ChildProcess(program, args))
    {
        if (!mProcess->Started())
        {
            Break("could not run " + program);
            return;
        }
        std::string line;
        if (!NextLine(startTimeout, line))
        {
            Break("no first line within " + Millis(startTimeout));
            return;
        }
        if (line.compare(0, ready.size(), ready) != 0)
        {
            Break("its first line is \"" + line + "\", not \"" + ready + "...\"");
            return;
        }
        mStartLine = line;
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Started and up, with no command left unanswered.
    bool Ready() const { return mBroken.empty(); }
    const std::string& StartLine() const { return mStartLine; }
    ChildProcess& Process() { return *mProcess; }

    // The port the first line names after prefix; -1, failing the test, when it names none.
    int StartPort(const std::string& prefix)
    {
        return Ready() ? Port(mStartLine, prefix, "its first line") : -1;
    }

    // Sends command and gives its answer line, which must start with expect. An answer that
    // does not start so fails the test and is given as it came. No answer within timeout fails
    // the test and breaks the peer; a broken peer is sent nothing and answers "broken: <why>".
    std::string Do(const std::string& command, const std::string& expect, milliseconds timeout = kPeerAnswerTimeout)
    {
        if (!Ready())
            return "broken: " + mBroken;
        mProcess->WriteStdin(command + "\n");
        std::string line;
        if (!NextLine(timeout, line))
        {
            Break("no answer to \"" + Shorten(command) + "\" within " + Millis(timeout));
            return "broken: " + mBroken;
        }
        if (line.compare(0, expect.size(), expect) != 0)
            ADD_FAILURE() << mName << " answered \"" << Shorten(command) << "\" with \"" << line << "\", not \""
                          << expect << "...\"" << Context();
        return line;
    }

    // Do for a command that answers "<prefix>N": the port N, or -1 (the test failed) when the
    // answer names no port 1..65535.
    int DoPort(const std::string& command, const std::string& prefix, milliseconds timeout = kPeerAnswerTimeout)
    {
        const std::string line = Do(command, prefix, timeout);
        if (!Ready() || line.compare(0, prefix.size(), prefix) != 0)
            return -1;  // the test has failed already
        return Port(line, prefix, "its answer to \"" + Shorten(command) + "\"");
    }

private:
    // The next whole line after the ones read; false when none came within timeout or the peer
    // closed its output.
    bool NextLine(milliseconds timeout, std::string& line)
    {
        if (!mProcess->WaitForStdOutAfter(mOffset, "\n", timeout))
            return false;
        const std::string out = mProcess->StdOut();
        const size_t end = out.find('\n', mOffset);
        line = out.substr(mOffset, end - mOffset);
        mOffset = end + 1;
        return true;
    }

    int Port(const std::string& line, const std::string& prefix, const std::string& what)
    {
        const int port = ParsePort(line, prefix);
        if (port < 0)
            ADD_FAILURE() << mName << ": " << what << " is \"" << line << "\", which names no port 1..65535 after \""
                          << prefix << "\"" << Context();
        return port;
    }

    void Break(const std::string& why)
    {
        mBroken = why;
        ADD_FAILURE() << mName << ": " << why << Context();
    }

    std::string Context() const
    {
        const std::string out = mProcess->StdOut();
        std::string text = "\n  unread output: \"" + Shorten(out.substr(std::min(mOffset, out.size()))) + "\"";
        const std::string err = mProcess->StdErr();
        if (!err.empty())
            text += "\n  standard error: " + Shorten(err, 2000);
        return text;
    }

    static std::string Millis(milliseconds timeout) { return std::to_string(timeout.count()) + " ms"; }

    static std::string Shorten(const std::string& text, size_t most = 120)
    {
        return text.size() <= most ? text : text.substr(0, most) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    std::string mName;
    std::unique_ptr<ChildProcess> mProcess;
    std::string mStartLine;
    std::string mBroken;  // why the peer is broken; empty while it is not
    size_t mOffset = 0;
};

// A peer that is a python3 program: the interpreter the setup installs packages for, unbuffered,
// with args (a script file and its arguments, or "-c" and a script's text).
inline std::unique_ptr<PeerProcess> StartPythonPeer(const std::string& name, const std::vector<std::string>& args,
                                                    const std::string& ready)
{
    std::vector<std::string> all = {"-u"};
    all.insert(all.end(), args.begin(), args.end());
    return std::unique_ptr<PeerProcess>(new PeerProcess(name, kPython3, all, ready));
}

}  // namespace TestSupport
