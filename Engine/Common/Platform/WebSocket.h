// WebSocket client connections of the platform layer, for the library's WebSocket client: a
// blocking facade over an event-driven transport. Connect performs the HTTP upgrade (plain or
// TLS, the certificate and the host name checked) and returns once the socket is open or the
// attempt failed; Receive blocks until a whole text message came or the connection ended; Send
// queues a whole text message and returns at once; Close sends a close frame and gives the peer
// about one second to answer. The transport answers pings itself and ignores binary messages.
// A message longer than the cap of its options closes the connection with 1009. Both ways are
// bounded: received messages not yet taken by Receive pause the reading past a bound, and bytes
// a peer does not read, pongs included, end the connection past a cap (1008).
//
// Failures return false and set the last error in the WinHTTP numbering (LastError.h): 12005 a
// URL that does not split, 12006 a scheme other than http or https, 12007 an unknown host, 12029
// no connection, 12002 a time-out, 12152 a failed upgrade (any answer but a valid 101), 12045 an
// unknown certificate authority, 12038 a host name that the certificate does not name, 12175
// another TLS failure, 12153 an invalid extra header, 12017 an attempt ended by Close, 12030 a
// connection ended by the peer or by a protocol fault, 12004 no descriptors or memory for the
// transport itself.
//
// Threads: one WebSocket is meant to be shared through its shared_ptr. Connect and Receive run on
// one thread at a time (the connection's owner); Send and Close may be called from any thread at
// any time, also during a blocked Connect or Receive, which they end. Nothing is sent after
// Close; a late Send fails quietly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The parts of an http or https URL that a connection needs.
struct UrlParts
{
    bool mSecure = false;
    std::u16string mHost;
    int mPort = 0;          // 80 or 443 when the URL names none
    std::u16string mPath;   // from the first "/" on, query included; "/" when the URL has none
};

// Splits an http:// or https:// URL (the scheme in any case). False with the last error 12006 for
// any other scheme (ws:// and wss:// included), 12005 for no "://", an empty host, a bad port, or
// a host or path over 2,000 characters.
QUENSTREL_COMMON_API bool SplitUrl(const std::u16string& url, UrlParts& parts);

// One extra header of an upgrade request.
struct HeaderLine
{
    std::string mName;
    std::string mValue;
};

// Splits extra request headers, lines ending in CR LF (the last one may lack it), each
// "Name: value". False with the last error 12153 for a line holding a bare CR or LF, without a
// colon or with an empty name; empty lines are skipped.
QUENSTREL_COMMON_API bool SplitHeaders(const std::string& headers, std::vector<HeaderLine>& lines);

struct WebSocketOptions
{
    // The CA bundle in PEM form that server certificates must chain to; empty: the system's.
    std::string mCaFile;
    // The whole opening, name lookup, TCP, TLS and upgrade; past it Connect fails with 12002.
    uint32_t mConnectTimeoutMs = 60000;
    // Messages up to this many bytes arrive whole; a longer one ends the connection with 1009.
    size_t mMaxMessageBytes = size_t(1) << 20;
    // How long Close waits for the peer's close frame.
    uint32_t mCloseTimeoutMs = 1000;
    // Past this many bytes given to Send and not yet written, the peer has stopped reading: the
    // connection ends with 1008.
    uint64_t mMaxUnsentBytes = uint64_t(64) << 20;
    // While more than this many received bytes wait for Receive, reading pauses, and TCP slows
    // the peer down; it resumes once half of them were taken.
    size_t mMaxQueuedBytes = size_t(16) << 20;
};

class QUENSTREL_COMMON_API WebSocket
{
public:
    struct Impl;

    explicit WebSocket(const WebSocketOptions& options = WebSocketOptions());
    // Closes as Close does when still open.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Opens the connection to host:port and asks for path, with the extra header lines and the
    // given user agent. Blocks until it is open (true) or failed (false, last error set). Only
    // one Connect per object. A user agent holding CR, LF or NUL fails with 12153 before anything
    // is sent.
    bool Connect(const std::u16string& host, int port, const std::u16string& path, bool secure,
                 const std::vector<HeaderLine>& headers, const std::string& userAgent);

    // Queues one UTF-8 text message. False when the connection is not open; the bytes may still
    // be lost if it ends before they go out.
    bool Send(std::string text);

    // Waits for the next whole text message. False, with the last error set (12030 for a loss,
    // 12017 after Close), once the connection has ended and every message received before was
    // taken.
    bool Receive(std::string& message);

    // Sends a close frame with code (1000: normal) and waits up to the close time-out for the
    // peer's answer, then drops the connection. Ends a blocked Connect or Receive. Idempotent.
    void Close(uint16_t code = 1000);

    // The close code that ended the connection as the peer or the transport gave it (1009 for a
    // message past the cap, 1006 for a connection dropped without a close frame); 0 while open.
    uint16_t CloseCode() const;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace Quenstrel::Platform
