// A python3 process that does to a channel's shared file what any process of the user may: hold
// its lock, shrink or grow it, write bytes into it. Commands, each answered with one line once
// done:
//
//   lock PATH          open PATH (created 0600 when missing) and hold flock(LOCK_EX)  "locked"
//   unlock             close it, which releases the lock                              "unlocked"
//   truncate PATH N    set the size of PATH to N bytes                                "truncated"
//   put PATH HEX       write the bytes HEX at offset 0 of PATH                        "put"
//
// One thread drives it.
#pragma once

#include <memory>

#include "PeerProcess.h"

namespace TestSupport
{

inline constexpr char kFileTampererScript[] = R"PY(
import fcntl, os, sys
held = None
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if words[0] == "lock":
        held = os.open(words[1], os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(held, fcntl.LOCK_EX)
        print("locked", flush=True)
    elif words[0] == "unlock":
        os.close(held)
        held = None
        print("unlocked", flush=True)
    elif words[0] == "truncate":
        os.truncate(words[1], int(words[2]))
        print("truncated", flush=True)
    elif words[0] == "put":
        fd = os.open(words[1], os.O_RDWR)
        os.pwrite(fd, bytes.fromhex(words[2]), 0)
        os.close(fd)
        print("put", flush=True)
)PY";

inline std::unique_ptr<PeerProcess> StartFileTamperer()
{
    return StartPythonPeer("file tamperer", {"-c", kFileTampererScript}, "ready");
}

}  // namespace TestSupport
