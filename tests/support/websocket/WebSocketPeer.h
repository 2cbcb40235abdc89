// The WebSocket tests' peers: peer.py beside this file under python3 (good and bad servers, see
// its text), the Socket.IO server of tests/support/socketio under node, and certificates made by
// the openssl command for the TLS cases. Header only, shared by the platform and the networking
// tests. One thread drives a peer; its output may be read from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "PeerProcess.h"

namespace TestSupport
{

inline std::string WebSocketSupportDir()
{
    return std::string(QUENSTREL_SOURCE_DIR) + "/tests/support/websocket";
}

// A running peer and the port it listens on (0 when it did not start, and the test has failed).
class WebSocketPeer
{
public:
    // peer.py with its mode and flags.
    static std::unique_ptr<WebSocketPeer> Python(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {WebSocketSupportDir() + "/peer.py"};
        all.insert(all.end(), args.begin(), args.end());
        return std::unique_ptr<WebSocketPeer>(new WebSocketPeer(StartPythonPeer("WebSocket peer", all, "PORT ")));
    }

    // The Socket.IO server; null when its packages are not installed (npm ci did not run).
    static std::unique_ptr<WebSocketPeer> SocketIo(const std::vector<std::string>& args = {})
    {
        const std::string dir = std::string(QUENSTREL_SOURCE_DIR) + "/tests/support/socketio";
        struct stat info;
        if (stat((dir + "/node_modules/socket.io").c_str(), &info) != 0)
            return nullptr;
        // node as the setup looks for it, on PATH.
        std::vector<std::string> all = {"node", dir + "/server.js"};
        all.insert(all.end(), args.begin(), args.end());
        return std::unique_ptr<WebSocketPeer>(
            new WebSocketPeer(std::unique_ptr<PeerProcess>(new PeerProcess("Socket.IO server", "/usr/bin/env", all, "PORT "))));
    }

    int Port() const { return mPort; }
    ChildProcess& Process() { return mPeer->Process(); }
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return mPeer->Process().WaitForStdOut(line + "\n", timeout);
    }
    std::string Output() const { return mPeer->Process().StdOut(); }

private:
    explicit WebSocketPeer(std::unique_ptr<PeerProcess> peer)
        : mPeer(std::move(peer)), mPort(std::max(mPeer->StartPort("PORT "), 0))
    {
    }

    std::unique_ptr<PeerProcess> mPeer;
    int mPort = 0;
};

// A certificate authority and two server certificates signed by it, one naming 127.0.0.1 and
// localhost, one naming only another host.
class TestCertificates
{
public:
    TestCertificates()
    {
        const std::string d = mDir.Path();
        const std::string script =
            "set -e; cd '" + d + "';"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null;"
            "for n in good other; do "
            "  if [ $n = good ]; then san='subjectAltName=IP:127.0.0.1,DNS:localhost'; else san='subjectAltName=DNS:otherhost'; fi;"
            "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null;"
            "  printf '%s\\n' \"$san\" > $n.ext;"
            "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2 -extfile $n.ext 2>/dev/null;"
            "done";
        ChildProcess shell("/bin/sh", {"-c", script});
        const ChildResult result = shell.Wait(std::chrono::seconds(60));
        mMade = result.exited && result.exitCode == 0;
    }

    bool Made() const { return mMade; }
    std::string CaFile() const { return mDir.File("ca.pem"); }
    std::string Cert(const std::string& name) const { return mDir.File(name + ".pem"); }
    std::string Key(const std::string& name) const { return mDir.File(name + ".key"); }

private:
    TempDir mDir;
    bool mMade = false;
};

}  // namespace TestSupport
