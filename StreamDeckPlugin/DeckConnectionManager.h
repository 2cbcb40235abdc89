// DeckConnectionManager: the plugin's WebSocket connection to the Stream Deck application on
// 127.0.0.1. Run connects, registers the plugin and dispatches every incoming event to mPlugin
// until the connection closes or fails; there is no reconnect. The five commands send one JSON
// text frame each (compact, keys sorted, UTF-8 unescaped).
//
// Threads: Run, and so every handler of mPlugin, runs on the calling thread. The commands may be
// called from any thread, before, during or after Run; each frame goes out whole. Commands that
// find no open connection are dropped. One object per program; never copied.
#pragma once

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
    DeckConnectionManager(const DeckConnectionManager&) = delete;
    DeckConnectionManager& operator=(const DeckConnectionManager&) = delete;

    // Connects to ws://127.0.0.1:<port> and runs the event loop on the calling thread. Returns once
    // the connection has ended or failed, at once when the address is refused (a port out of
    // range). Nothing is reported.
    void Run();

    // A string that is not valid UTF-8 cannot be serialised: the JSON library's exception reaches
    // the caller and nothing is sent.
    void SetImage(const std::string& pImage, const std::string& pContext, int pState);
    void SetSettings(const nlohmann::json& pSettings, const std::string& pContext);
    void SetState(int pState, const std::string& pContext);
    void SetFeedback(const nlohmann::json& pPayload, const std::string& pContext);
    void SendToPropertyInspector(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload);

    // What a received text frame goes through: parsed, its common fields read and the handler its
    // "event" names called. Anything that fails or throws drops the message; never throws.
    void DispatchMessage(const std::string& pText);

    // Receiver of the events; set before Run.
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
    // Written by Run, read by commands on other threads.
    std::mutex mHandleLock;
    websocketpp::connection_hdl mConnectionHandle;
    Client mClient;
};
