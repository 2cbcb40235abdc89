// DeckCommands: the five commands a plugin sends to the Stream Deck application.
// DeckConnectionManager implements them over its WebSocket connection; the plugin sends through
// this interface only, so a test can put a recorder of its own in the connection's place.
//
// Threads: an implementation must accept calls from any thread, each call a whole command.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class DeckCommands
{
public:
    DeckCommands() = default;
    virtual ~DeckCommands() = default;
    DeckCommands(const DeckCommands&) = delete;
    DeckCommands& operator=(const DeckCommands&) = delete;

    // A string that is not valid UTF-8 cannot be serialised: the JSON library's exception reaches
    // the caller and nothing is sent.
    virtual void SetImage(const std::string& pImage, const std::string& pContext, int pState) = 0;
    virtual void SetSettings(const nlohmann::json& pSettings, const std::string& pContext) = 0;
    virtual void SetState(int pState, const std::string& pContext) = 0;
    virtual void SetFeedback(const nlohmann::json& pPayload, const std::string& pContext) = 0;
    virtual void SendToPropertyInspector(const std::string& pAction, const std::string& pContext,
                                         const nlohmann::json& pPayload) = 0;
};
