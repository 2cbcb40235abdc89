// DeckDisplay: what the Stream Deck shows of the plugin's slots. A button record shows the state
// its slot's two indicators give in the current blink phase, a dial record its slot's value as
// feedback; each is sent only when it changed, unless forced. The blink tick flips the phase and
// refreshes every record. An open Property Inspector gets its record's status.
//
// Threads: none of its own and no lock: QuenstrelDeckPlugin calls everything under its one lock.
// On the plugin's own threads a command that throws is dropped and the next record still gets
// its own (DropFailure).
#pragma once

#include <exception>

#include <nlohmann/json.hpp>

#include "ActionRecords.h"
#include "Base/Exception.h"

class ButtonImages;
class DeckPluginBase;
class EngineLink;

class DeckDisplay : public ActionRecords::Display
{
public:
    // The commands go through pDeck's mConnectionManager, read at each call; none while it is null.
    DeckDisplay(ActionRecords& pRecords, const DeckPluginBase& pDeck, const EngineLink& pLink,
                const ButtonImages& pImages);

    void UpdateDisplay(sActionContext& pRecord, bool pForce) override;
    // Refreshes the records bound to a slot, dropping failures.
    void UpdateSlotDisplays(sControlSlot& pSlot);
    // Flips the blink phase and refreshes every record in order of insertion, dropping failures.
    void Tick();
    bool BlinkPhase() const { return mBlinkPhase; }

    // The status an open inspector gets; "Icon-opts" only when pFull.
    nlohmann::json InspectorStatus(const sActionContext& pRecord, bool pFull) const;
    // Sends the status when the record's inspector is open; nothing otherwise.
    void SendInspectorStatus(sActionContext& pRecord, bool pFull);

    // Runs pWork; an exception it throws is dropped there.
    template <class F>
    static void DropFailure(F&& pWork);

private:
    ActionRecords& mRecords;
    const DeckPluginBase& mDeck;
    const EngineLink& mLink;
    const ButtonImages& mImages;
    bool mBlinkPhase = false;
};

template <class F>
void DeckDisplay::DropFailure(F&& pWork)
{
    try
    {
        pWork();
    }
    catch (const std::exception&)
    {
    }
    catch (const Quenstrel::Common::cException&)
    {
    }
}
