// DeckConnectionManager: the plugin's WebSocket connection to the Stream Deck application on
// 127.0.0.1. Attach links it with its plugin both ways; Run connects, registers the plugin and
// dispatches every incoming event to the plugin until the connection closes or fails; there is no
// reconnect. The five commands send one JSON text frame each (compact, keys sorted, UTF-8
// unescaped). A frame nested deeper than kMaxJsonDepth (JsonReading.h) is dropped unread.
//
// Frames the application does not read are bounded: past SetMaxUnsentBytes (64 MiB by default)
// unsent, the application is taken for one that stopped reading and the connection is closed
// (1008), so Run returns as for any other end.
//
// Threads: Run, and so every handler of mPlugin, runs on the calling thread. The commands may be
// called from any thread, before, during or after Run; each frame goes out whole, in the order
// of the calls, from Run's thread. Commands that find no open connection are dropped. One object
// per program; never copied.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "DeckCommands.h"

class DeckPluginBase;

class DeckConnectionManager : public DeckCommands
{
public:
    using Client = websocketpp::client<websocketpp::config::asio_client>;

    DeckConnectionManager(int pPort, const std::string& pPluginUUID, const std::string& pRegisterEvent);

    // Makes pPlugin the receiver of the events and this connection the sender of its commands.
    // Before Run, and before any other thread can send through the plugin.
    void Attach(DeckPluginBase& pPlugin);

    // Connects to ws://127.0.0.1:<port> and runs the event loop on the calling thread. Returns once
    // the connection has ended or failed, at once when the address is refused (a port out of
    // range). Nothing is reported.
    void Run();

    // Before Run.
    void SetMaxUnsentBytes(uint64_t pBytes) { mMaxUnsentBytes = pBytes; }

    // A string that is not valid UTF-8 cannot be serialised: the JSON library's exception reaches
    // the caller and nothing is sent.
    void SetImage(const std::string& pImage, const std::string& pContext, int pState) override;
    void SetSettings(const nlohmann::json& pSettings, const std::string& pContext) override;
    void SetState(int pState, const std::string& pContext) override;
    void SetFeedback(const nlohmann::json& pPayload, const std::string& pContext) override;
    void SendToPropertyInspector(const std::string& pAction, const std::string& pContext,
                                 const nlohmann::json& pPayload) override;

    // What a received text frame goes through: parsed, its common fields read and the handler its
    // "event" names called. A frame that is not JSON or nests too deep, and anything that throws,
    // drops the message; never throws.
    void DispatchMessage(const std::string& pText);

    // Receiver of the events; set by Attach.
    DeckPluginBase* mPlugin = nullptr;

private:
    void OnOpen(websocketpp::connection_hdl pHandle);
    void OnFail(websocketpp::connection_hdl pHandle);
    void OnClose(websocketpp::connection_hdl pHandle);
    void OnMessage(websocketpp::connection_hdl pHandle, Client::message_ptr pMessage);

    void Send(const nlohmann::json& pMessage);

    int mPort;
    std::string mPluginUUID;
    std::string mRegisterEvent;
    // Written by Run, read by commands on other threads; the loop takes frames only while it runs.
    std::mutex mHandleLock;
    websocketpp::connection_hdl mConnectionHandle;
    bool mLoopRunning = false;
    uint64_t mMaxUnsentBytes = uint64_t(64) << 20;
    Client mClient;
};
