/*
 * Runs socat as a child that joins two pseudo-terminals under the paths A and B in a temporary
 * folder, and holds the Python program that works end B. The constructor decides once whether the
 * pair is usable; the destructor ends socat through the same Kill that a test may call earlier.
 * The byte pattern is written twice, in the script and in TestPattern, and both must stay equal
 * for a test to compare what arrived.
 */
#include "SerialPair.h"

#include <unistd.h>

namespace TestSupport
{

namespace
{

// An exception inside a command is printed as an "error" line, so a failed command still gets its
// one answer; a blank line gets none. writepattern seeds its piece sizes with the pattern's seed,
// so the same command cuts the stream the same way each time.
const char* kPeerScript = R"PY(
import fcntl, os, random, select, struct, sys, termios, time
a_path, b_path = sys.argv[1], sys.argv[2]
b = os.open(b_path, os.O_RDWR | os.O_NOCTTY)
def out(text):
    sys.stdout.write(text + "\n"); sys.stdout.flush()
out("ready")
def pattern(seed, n):
    x = seed & 0xFFFFFFFF; r = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF; r[i] = (x >> 16) & 0xFF
    return bytes(r)
def write_all(data):
    while data:
        n = os.write(b, data); data = data[n:]
for line in sys.stdin:
    w = line.split()
    if not w:
        continue
    try:
        if w[0] == "write":
            write_all(bytes.fromhex(w[1])); out("wrote")
        elif w[0] == "writes":
            for piece in w[2:]:
                time.sleep(int(w[1]) / 1000.0); write_all(bytes.fromhex(piece))
            out("wrote")
        elif w[0] == "writepattern":
            data = pattern(int(w[1]), int(w[2])); rng = random.Random(int(w[1])); i = 0
            while i < len(data):
                n = rng.randint(1, 700); write_all(data[i:i + n]); i += n
            out("wrote")
        elif w[0] == "read":
            want = int(w[1]); deadline = time.time() + int(w[2]) / 1000.0; got = b""
            while len(got) < want:
                left = deadline - time.time()
                if left <= 0:
                    break
                r, _, _ = select.select([b], [], [], left)
                if not r:
                    break
                got += os.read(b, want - len(got))
            out("read " + (got.hex() if got else "-"))
        elif w[0] == "inq":
            fd = os.open(a_path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            n = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]; os.close(fd); out("inq %d" % n)
        elif w[0] == "inqb":
            n = struct.unpack("i", fcntl.ioctl(b, termios.FIONREAD, b"\0\0\0\0"))[0]; out("inqb %d" % n)
        elif w[0] == "attrs":
            fd = os.open(a_path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            raw = fcntl.ioctl(fd, 0x802C542A, bytes(44)); os.close(fd)  # TCGETS2
            i, o, c, l, line_, cc, ispeed, ospeed = struct.unpack("<IIIIB19sII", raw)
            out("attrs %d %d %d %d" % (c, i, ispeed, ospeed))
        else:
            out("unknown " + w[0])
    except Exception as e:
        out("error %s" % e)
)PY";

}  // namespace

SerialPair::SerialPair()
{
    if (mDir.Path().empty())
        return;
    mA = mDir.File("A");
    mB = mDir.File("B");
    mSocat.reset(new ChildProcess("/usr/bin/env", {"socat", "-d", "-d", "pty,raw,echo=0,link=" + mA,
                                                   "pty,raw,echo=0,link=" + mB}));
    // socat logs this line, at the level the two -d switch on, once it has opened both terminals;
    // the links are checked as well because the ends are opened by these paths.
    mReady = mSocat->Started() && mSocat->WaitForStdErr("starting data transfer loop", std::chrono::seconds(20)) &&
             access(mA.c_str(), F_OK) == 0 && access(mB.c_str(), F_OK) == 0;
}

SerialPair::~SerialPair()
{
    Kill();
}

std::string SerialPair::Failure() const
{
    return mSocat ? mSocat->StdErr() : "no temporary folder";
}

void SerialPair::Kill()
{
    if (mSocat)
    {
        mSocat->Kill(9);
        mSocat->Wait(std::chrono::seconds(20));
    }
}

const char* SerialPeer::SerialPeerScript()
{
    return kPeerScript;
}

std::string TestPattern(uint32_t seed, size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i)
    {
        // Unsigned arithmetic wraps at 2^32, which the script copies with its 0xFFFFFFFF mask.
        // Seed 1 gives x = 1103527590, whose bits 16 to 23 make the first byte 0xC6.
        x = x * 1103515245u + 12345u;
        bytes[i] = char((x >> 16) & 0xFF);
    }
    return bytes;
}

}  // namespace TestSupport
