// DeckPluginBase: the receiving side of the Stream Deck connection. DeckConnectionManager turns
// each incoming event into a call of one of these thirteen handlers; the plugin class derives
// from it and answers through mConnectionManager. Strings are UTF-8, payloads JSON values (null
// when the message carried none). The handlers run on the thread that runs the connection, one
// message at a time; an exception thrown by a handler drops that message and nothing more.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "DeckCommands.h"

class DeckPluginBase
{
public:
    DeckPluginBase() = default;
    virtual ~DeckPluginBase();
    DeckPluginBase(const DeckPluginBase&) = delete;
    DeckPluginBase& operator=(const DeckPluginBase&) = delete;

    virtual void OnKeyDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                           const std::string& pDevice) = 0;
    virtual void OnKeyUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                         const std::string& pDevice) = 0;
    virtual void OnTouchTap(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                            const std::string& pDevice) = 0;
    virtual void OnDialRotate(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                              const std::string& pDevice) = 0;
    virtual void OnDialDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                            const std::string& pDevice) = 0;
    virtual void OnDialUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                          const std::string& pDevice) = 0;
    virtual void OnWillAppear(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                              const std::string& pDevice) = 0;
    virtual void OnWillDisappear(const std::string& pAction, const std::string& pContext,
                                 const nlohmann::json& pPayload, const std::string& pDevice) = 0;
    virtual void OnDeviceDidConnect(const std::string& pDevice, const nlohmann::json& pDeviceInfo) = 0;
    virtual void OnDeviceDidDisconnect(const std::string& pDevice) = 0;
    virtual void OnPropertyInspectorDidAppear(const std::string& pAction, const std::string& pContext,
                                              const std::string& pDevice) = 0;
    virtual void OnPropertyInspectorDidDisappear(const std::string& pAction, const std::string& pContext,
                                                 const std::string& pDevice) = 0;
    virtual void OnSendToPlugin(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                                const std::string& pDevice) = 0;

    // Where the plugin sends its commands; null until the program links the two (a test links
    // a recorder of its own).
    DeckCommands* mConnectionManager = nullptr;
};
