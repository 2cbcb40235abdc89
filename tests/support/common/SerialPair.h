// A pair of connected pseudo-terminals for the serial tests, made by socat: bytes written on one
// end come out of the other, and each end is a terminal whose settings can be read back. A
// python3 peer drives end B line by line while the code under test opens end A. One thread
// drives a pair and its peer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "PeerProcess.h"

namespace TestSupport
{

class SerialPair
{
public:
    // Starts socat and waits for both ends; Ready() tells whether they came.
    SerialPair();
    ~SerialPair();
    SerialPair(const SerialPair&) = delete;
    SerialPair& operator=(const SerialPair&) = delete;

    bool Ready() const { return mReady; }
    // Why not Ready(): socat's output.
    std::string Failure() const;
    const std::string& A() const { return mA; }
    const std::string& B() const { return mB; }
    // Ends socat at once: both ends hang up.
    void Kill();

private:
    TempDir mDir;
    std::string mA, mB;
    std::unique_ptr<ChildProcess> mSocat;
    bool mReady = false;
};

// python3 on end B (and looking at end A) that says "ready" once it holds end B and reads
// commands, one a line, each answered with a line (PeerProcess: a late or wrong answer fails the
// test):
//   write HEX             -> "wrote"
//   writes MS HEX HEX...  -> "wrote"      (each piece after MS milliseconds more)
//   writepattern SEED N   -> "wrote"      (N pattern bytes, TestPattern's, in random pieces)
//   read N MS             -> "read HEX"   (up to N bytes, until N came or MS passed; "-" none)
//   inq                   -> "inq N"      (bytes waiting unread on end A)
//   inqb                  -> "inqb N"     (bytes waiting unread on end B)
//   attrs                 -> "attrs CFLAG IFLAG ISPEED OSPEED" (end A's settings, the kernel's)
class SerialPeer
{
public:
    explicit SerialPeer(const SerialPair& pair)
        : mPeer(StartPythonPeer("serial peer", {"-c", SerialPeerScript(), pair.A(), pair.B()}, "ready"))
    {
    }
    // Sends a command and gives its answer line, which must start with expect.
    std::string Do(const std::string& command, const std::string& expect,
                   std::chrono::milliseconds timeout = kPeerAnswerTimeout)
    {
        return mPeer->Do(command, expect, timeout);
    }
    // Polls "inq" until it reports count, within timeout.
    bool WaitInq(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        const std::string want = "inq " + std::to_string(count);
        while (std::chrono::steady_clock::now() < end && mPeer->Ready())
        {
            if (Do("inq", "inq") == want)
                return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    static const char* SerialPeerScript();

    std::unique_ptr<PeerProcess> mPeer;
};

// size bytes of the pattern for seed, as the peer's writepattern makes it.
std::string TestPattern(uint32_t seed, size_t size);

}  // namespace TestSupport
