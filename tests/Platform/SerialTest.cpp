#include "Platform/Serial.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Hex.h"
#include "Platform/LastError.h"
#include "SerialPair.h"

namespace QP = Quenstrel::Platform;
using QP::kMaxTimeout;
using std::chrono::milliseconds;

namespace
{

constexpr int kPort = 41;

// A socat pair with end A as port kPort and the python peer on end B.
class SerialPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the peer looks at end A past its exclusive open";
        ASSERT_TRUE(mPair.Ready()) << mPair.Failure();
        QP::SetSerialPortPath(kPort, mPair.A());
        mPeer.reset(new TestSupport::SerialPeer(mPair));
    }
    void TearDown() override { QP::SetSerialPortPath(kPort, ""); }

    TestSupport::SerialPair mPair;
    std::unique_ptr<TestSupport::SerialPeer> mPeer;
};

int64_t Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration_cast<milliseconds>(d).count();
}

}  // namespace

TEST(SerialPortPath, DefaultsToTheNthSerialDeviceUntilSet)
{
    EXPECT_EQ(QP::SerialPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(QP::SerialPortPath(12), "/dev/ttyS11");
    QP::SetSerialPortPath(12, "/tmp/x");
    EXPECT_EQ(QP::SerialPortPath(12), "/tmp/x");
    QP::SetSerialPortPath(12, "");
    EXPECT_EQ(QP::SerialPortPath(12), "/dev/ttyS11");
}

// The time-out rules, as plans.
TEST(SerialReadPlan, FollowsTheWindowsRules)
{
    struct sCase
    {
        uint32_t interval, multiplier, constant, size;
        int64_t total, gap;
        bool atOnce, firstBytes;
    };
    const sCase cases[] = {
        {0, 0, 0, 10, -1, -1, false, false},                             // wait for all
        {kMaxTimeout, 0, 0, 10, -1, -1, true, false},                    // what is there
        {kMaxTimeout, kMaxTimeout, 250, 10, 250, -1, false, true},       // first bytes within 250
        {kMaxTimeout, kMaxTimeout, kMaxTimeout, 4, -1, -1, false, false},  // not the special case
        {0, 0, 100, 10, 100, -1, false, false},
        {0, 20, 100, 10, 300, -1, false, false},
        {50, 0, 0, 10, -1, 50, false, false},
        {50, 10, 5, 3, 35, 50, false, false},
        {0, kMaxTimeout, 0, 3, 3ll * kMaxTimeout, -1, false, false},  // no overflow
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.interval << "/" << c.multiplier << "/" << c.constant << " for " << c.size);
        QP::SerialTimeouts t;
        t.ReadIntervalTimeout = c.interval;
        t.ReadTotalTimeoutMultiplier = c.multiplier;
        t.ReadTotalTimeoutConstant = c.constant;
        const QP::SerialReadPlan plan = QP::PlanSerialRead(t, c.size);
        if (c.interval == kMaxTimeout && c.multiplier == kMaxTimeout && c.constant == kMaxTimeout)
        {
            // Both totals are set: the sum, interval none.
            EXPECT_FALSE(plan.returnOnFirstBytes);
            EXPECT_EQ(plan.intervalMs, -1);
            continue;
        }
        EXPECT_EQ(plan.totalMs, c.total);
        EXPECT_EQ(plan.intervalMs, c.gap);
        EXPECT_EQ(plan.returnAtOnce, c.atOnce);
        EXPECT_EQ(plan.returnOnFirstBytes, c.firstBytes);
    }
}

TEST(SerialPortOpen, FailsForMissingAndNonTerminalPaths)
{
    QP::SetSerialPortPath(kPort, "/nonexistent/tty");
    EXPECT_EQ(QP::OpenSerialPort(kPort, false), nullptr);
    EXPECT_EQ(QP::LastError(), 2u);
    TestSupport::TempDir dir;
    const std::string file = dir.File("plain");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    QP::SetSerialPortPath(kPort, file);
    EXPECT_EQ(QP::OpenSerialPort(kPort, true), nullptr);
    EXPECT_EQ(QP::LastError(), 5u);  // not a terminal
    EXPECT_EQ(QP::OpenSerialPort(0, true), nullptr);
    EXPECT_EQ(QP::LastError(), 87u);
    QP::SetSerialPortPath(kPort, "");
}

// No sharing: a second open fails with 5, in this process too, until the first is closed.
TEST_F(SerialPort, OpenIsExclusive)
{
    QP::SerialPort first = QP::OpenSerialPort(kPort, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QP::OpenSerialPort(kPort, false), nullptr);
    EXPECT_EQ(QP::LastError(), 5u);
    QP::CloseSerialPort(first);
    QP::SerialPort again = QP::OpenSerialPort(kPort, false);
    EXPECT_NE(again, nullptr);
    QP::CloseSerialPort(again);
}

// Line settings as the kernel keeps them on end A, read back by python; refused values fail
// with 87 and change nothing. The pseudo-terminal driver forces 8 data bits without parity and
// keeps the rest: the odd, mark or space choice, the stop bits, the parity check and the rates.
TEST_F(SerialPort, LineSettingsReachTheTerminal)
{
    QP::SerialPort port = QP::OpenSerialPort(kPort, true);
    ASSERT_NE(port, nullptr);
    struct sCase
    {
        uint32_t rate;
        uint8_t parity, size, stop;
        tcflag_t flags;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    };
    const sCase cases[] = {
        {9600, 0, 8, 0, CS8},
        {115200, 1, 7, 2, CS7 | PARENB | PARODD | CSTOPB},
        {250000, 2, 6, 0, CS6 | PARENB},  // no fixed rate constant: termios2's own
        {57600, 3, 5, 2, CS5 | PARENB | PARODD | CMSPAR | CSTOPB},
        {1200, 4, 8, 0, CS8 | PARENB | CMSPAR},
    };
    const tcflag_t kept = PARODD | CMSPAR | CSTOPB;
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " " << int(c.parity) << " " << int(c.size) << " " << int(c.stop));
        QP::SerialState state;
        ASSERT_TRUE(QP::GetSerialState(port, state));
        state.BaudRate = c.rate;
        state.Parity = c.parity;
        state.fParity = c.parity != 0;
        state.ByteSize = c.size;
        state.StopBits = c.stop;
        ASSERT_TRUE(QP::SetSerialState(port, state));
        const std::string line = mPeer->Do("attrs", "attrs");
        unsigned long cflag = 0, iflag = 0, ispeed = 0, ospeed = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "attrs %lu %lu %lu %lu", &cflag, &iflag, &ispeed, &ospeed), 4) << line;
        EXPECT_EQ(cflag & kept, c.flags & kept);
        EXPECT_EQ(cflag & (CSIZE | PARENB), tcflag_t(CS8));
        EXPECT_TRUE(cflag & CREAD);
        EXPECT_TRUE(cflag & CLOCAL);
        EXPECT_FALSE(cflag & CRTSCTS);
        EXPECT_EQ(bool(iflag & INPCK), c.parity != 0);
        EXPECT_FALSE(iflag & (IXON | IXOFF | ICRNL));
        EXPECT_EQ(ospeed, c.rate);
        EXPECT_EQ(ispeed, c.rate);
        QP::SerialState back;
        ASSERT_TRUE(QP::GetSerialState(port, back));
        EXPECT_EQ(back.BaudRate, c.rate);
        EXPECT_EQ(back.StopBits, c.stop);
        EXPECT_EQ(back.fParity, c.parity != 0);
    }
    struct sBad
    {
        int32_t rate;
        uint8_t parity, size, stop;
    };
    const sBad bad[] = {{9600, 0, 8, 1}, {0, 0, 8, 0}, {-9600, 0, 8, 0}, {9600, 5, 8, 0}, {9600, 0, 4, 0}, {9600, 0, 9, 0}, {9600, 0, 8, 3}};
    for (const sBad& b : bad)
    {
        SCOPED_TRACE(testing::Message() << b.rate << " " << int(b.parity) << " " << int(b.size) << " " << int(b.stop));
        QP::SerialState state;
        ASSERT_TRUE(QP::GetSerialState(port, state));
        state.BaudRate = uint32_t(b.rate);
        state.Parity = b.parity;
        state.ByteSize = b.size;
        state.StopBits = b.stop;
        EXPECT_FALSE(QP::SetSerialState(port, state));
        EXPECT_EQ(QP::LastError(), 87u);
        QP::SerialState after;
        ASSERT_TRUE(QP::GetSerialState(port, after));
        EXPECT_EQ(after.BaudRate, 1200u);
    }
    QP::CloseSerialPort(port);
}

// One read against pieces that the peer writes on a schedule: what it returns and when.
TEST_F(SerialPort, ReadTimeoutsFollowTheRules)
{
    QP::SerialPort port = QP::OpenSerialPort(kPort, false);
    ASSERT_NE(port, nullptr);
    struct sCase
    {
        const char* name;
        uint32_t interval, multiplier, constant, size;
        std::string writes;  // "writes" arguments, or empty for none
        std::string expect;
        int64_t atLeastMs, atMostMs;
    };
    const sCase cases[] = {
        {"all zero waits for every byte", 0, 0, 0, 6, "150 616263 646566", "abcdef", 250, 5000},
        {"at once with nothing there", kMaxTimeout, 0, 0, 6, "", "", 0, 1000},
        {"first bytes end the wait", kMaxTimeout, kMaxTimeout, 3000, 6, "100 6162", "ab", 50, 2500},
        {"first bytes never come", kMaxTimeout, kMaxTimeout, 300, 6, "", "", 280, 3000},
        {"total constant", 0, 0, 400, 6, "50 6162", "ab", 380, 4000},
        {"total by multiplier", 0, 100, 0, 4, "50 61", "a", 380, 4000},
        {"total ends early with every byte", 0, 0, 5000, 2, "50 6162", "ab", 0, 4000},
        {"interval after the last byte", 400, 0, 0, 10, "50 6162 6364", "abcd", 450, 5000},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QP::SerialTimeouts t;
        t.ReadIntervalTimeout = c.interval;
        t.ReadTotalTimeoutMultiplier = c.multiplier;
        t.ReadTotalTimeoutConstant = c.constant;
        ASSERT_TRUE(QP::SetSerialTimeouts(port, t));
        std::vector<unsigned char> buffer(c.size);
        const auto start = std::chrono::steady_clock::now();
        std::future<std::string> writer;
        // How long the peer took for its writes: on a loaded machine it is the slow side, and the
        // read may wait for it.
        std::atomic<int64_t> writingMs{0};
        if (!c.writes.empty())
            writer = std::async(std::launch::async, [&] {
                const std::string answer = mPeer->Do("writes " + c.writes, "wrote");
                writingMs = Ms(std::chrono::steady_clock::now() - start);
                return answer;
            });
        const int n = QP::ReadSerial(port, buffer.data(), c.size);
        const int64_t elapsed = Ms(std::chrono::steady_clock::now() - start);
        if (writer.valid())
        {
            EXPECT_EQ(writer.get(), "wrote");
        }
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), size_t(n)), c.expect);
        EXPECT_GE(elapsed, c.atLeastMs);
        EXPECT_LE(elapsed, c.atMostMs + writingMs.load());
    }
    QP::CloseSerialPort(port);
}

// Closing ends a read that waits without limit and a write that a far end not reading blocks;
// calls after it fail with 6.
TEST_F(SerialPort, CloseEndsBlockedCalls)
{
    QP::SerialPort port = QP::OpenSerialPort(kPort, true);
    ASSERT_NE(port, nullptr);
    QP::AddSerialRef(port);  // the reader's
    QP::AddSerialRef(port);  // the writer's
    std::future<std::pair<int, uint32_t>> reader = std::async(std::launch::async, [port] {
        unsigned char byte;
        const int n = QP::ReadSerial(port, &byte, 1);
        const uint32_t error = QP::LastError();
        QP::ReleaseSerialPort(port);
        return std::make_pair(n, error);
    });
    std::future<std::pair<int, uint32_t>> writer = std::async(std::launch::async, [port] {
        const std::string big(1 << 20, 'x');
        const int n = QP::WriteSerial(port, big.data(), uint32_t(big.size()));
        const uint32_t error = QP::LastError();
        QP::ReleaseSerialPort(port);
        return std::make_pair(n, error);
    });
    // The writer is blocked once end B holds all that the pair takes in.
    EXPECT_EQ(writer.wait_for(milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(reader.wait_for(milliseconds(0)), std::future_status::timeout);
    QP::CloseSerialPort(port);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto r = reader.get();
    const auto w = writer.get();
    EXPECT_EQ(r.first, -1);
    EXPECT_EQ(r.second, 995u);
    EXPECT_EQ(w.first, -1);
    EXPECT_EQ(w.second, 995u);
}

// A far end that goes away fails reads at once with 1117 instead of reporting silence.
TEST_F(SerialPort, HangUpFailsReads)
{
    QP::SerialPort port = QP::OpenSerialPort(kPort, false);
    ASSERT_NE(port, nullptr);
    QP::SerialTimeouts t;
    t.ReadTotalTimeoutConstant = 100;
    ASSERT_TRUE(QP::SetSerialTimeouts(port, t));
    mPair.Kill();
    unsigned char buffer[8];
    int n = 0;
    for (int i = 0; i < 50 && n >= 0; ++i)
        n = QP::ReadSerial(port, buffer, sizeof(buffer));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(QP::LastError(), 1117u);
    QP::CloseSerialPort(port);
}
