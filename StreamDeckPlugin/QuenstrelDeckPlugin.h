// QuenstrelDeckPlugin: the plugin object behind the Stream Deck connection. For now it answers
// no event: every handler does nothing. main creates one and links it to the connection manager;
// its handlers run on the connection's thread.
#pragma once

#include "DeckPluginBase.h"

class QuenstrelDeckPlugin : public DeckPluginBase
{
public:
    QuenstrelDeckPlugin() = default;

    void OnKeyDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                   const std::string& pDevice) override;
    void OnKeyUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                 const std::string& pDevice) override;
    void OnTouchTap(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                    const std::string& pDevice) override;
    void OnDialRotate(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                      const std::string& pDevice) override;
    void OnDialDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                    const std::string& pDevice) override;
    void OnDialUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                  const std::string& pDevice) override;
    void OnWillAppear(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                      const std::string& pDevice) override;
    void OnWillDisappear(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                         const std::string& pDevice) override;
    void OnDeviceDidConnect(const std::string& pDevice, const nlohmann::json& pDeviceInfo) override;
    void OnDeviceDidDisconnect(const std::string& pDevice) override;
    void OnPropertyInspectorDidAppear(const std::string& pAction, const std::string& pContext,
                                      const std::string& pDevice) override;
    void OnPropertyInspectorDidDisappear(const std::string& pAction, const std::string& pContext,
                                         const std::string& pDevice) override;
    void OnSendToPlugin(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                        const std::string& pDevice) override;
};
