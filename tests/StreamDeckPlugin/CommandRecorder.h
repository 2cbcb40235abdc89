// A DeckCommands that records what the plugin sends, in order, for in-process plugin tests. Each
// command is serialised first as the connection would, so a text that is not valid UTF-8 throws
// the JSON library's exception and nothing is recorded. Commands may come from any thread; a
// test waits for a count with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DeckCommands.h"

namespace DeckTest
{

struct sCommand
{
    std::string mName;  // the event name on the wire: "setState", "setImage", ...
    std::string mContext;
    nlohmann::json mPayload;

    bool operator==(const sCommand& pOther) const
    {
        return mName == pOther.mName && mContext == pOther.mContext && mPayload == pOther.mPayload;
    }
};

inline std::ostream& operator<<(std::ostream& pOut, const sCommand& pCommand)
{
    return pOut << pCommand.mName << " " << pCommand.mContext << " " << pCommand.mPayload.dump();
}

class CommandRecorder : public DeckCommands
{
public:
    void SetImage(const std::string& pImage, const std::string& pContext, int pState) override
    {
        Record("setImage", pContext, {{"image", pImage}, {"state", pState}});
    }
    void SetSettings(const nlohmann::json& pSettings, const std::string& pContext) override
    {
        Record("setSettings", pContext, pSettings);
    }
    void SetState(int pState, const std::string& pContext) override
    {
        Record("setState", pContext, {{"state", pState}});
    }
    void SetFeedback(const nlohmann::json& pPayload, const std::string& pContext) override
    {
        Record("setFeedback", pContext, pPayload);
    }
    void SendToPropertyInspector(const std::string& pAction, const std::string& pContext,
                                 const nlohmann::json& pPayload) override
    {
        Record("sendToPropertyInspector", pContext, {{"action", pAction}, {"payload", pPayload}});
    }

    // Everything recorded so far, and forgets it.
    std::vector<sCommand> Take()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<sCommand> taken;
        taken.swap(mCommands);
        return taken;
    }

    // Waits until at least pCount commands are recorded; false at the deadline.
    bool WaitFor(size_t pCount, std::chrono::milliseconds pDeadline = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, pDeadline, [&] { return mCommands.size() >= pCount; });
    }

private:
    void Record(const char* pName, const std::string& pContext, nlohmann::json pPayload)
    {
        // What the connection would serialise; throws for text that is not UTF-8.
        nlohmann::json frame = {{"event", pName}, {"context", pContext}, {"payload", pPayload}};
        (void)frame.dump();
        std::lock_guard<std::mutex> lock(mLock);
        mCommands.push_back({pName, pContext, std::move(pPayload)});
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<sCommand> mCommands;
};

}  // namespace DeckTest
