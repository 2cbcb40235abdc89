// ActionRules: the plugin's rules that hold no state: an action identifier's kind and name, the
// slot ID a record selects, the Stream Deck state of a button, the dial feedback, the Property
// Inspector's status, and the settings read from the Stream Deck and written back to it.
//
// Threads: a static class without state; every function may run on any thread. Those taking a
// record read it only, or write the record they are given, so the caller's lock covers them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ActionRecords.h"
#include "Base/String.h"

class ActionRules
{
public:
    // Camera buttons take the button slots from this one up, path buttons a block of
    // kPathsPerCamera per camera above it.
    static constexpr uint32_t kCameraSlotBase = 300;
    static constexpr uint32_t kPathsPerCamera = 20;
    // The Property Inspector offers button IDs up to here; higher ones belong to cameras.
    static constexpr int kInspectorButtonIDs = 300;
    static constexpr float kMinValueStep = 0.001f;
    // Touch-strip taps from this x position on raise the value, those left of it lower it.
    static constexpr int kTapMiddle = 100;

    // Kind, name, camera and path number from an action identifier.
    static void ReadActionIdentifier(const Quenstrel::Common::cAString& pAction, sActionContext& pRecord);
    // The slot ID a record's kind and settings select, in unsigned arithmetic.
    static uint32_t SlotID(const sActionContext& pRecord);
    // The Stream Deck state of a button: bit 0 the primary indicator, bit 1 the secondary.
    static int ButtonState(uint32_t pStateWord, bool pBlinkPhase);
    // {"indicator": v x 100 truncated (saturating), "value": v with three decimals}.
    static nlohmann::json FeedbackPayload(float pValue);
    // The inspector's status of a record; "Icon-opts" (pOverlayNames) only when pFull.
    static nlohmann::json InspectorStatus(const sActionContext& pRecord, bool pFull, bool pConnected,
                                          const nlohmann::json& pOverlayNames);

    // The settings object of the record's kind (null for cameras).
    static nlohmann::json Settings(const sActionContext& pRecord);
    // Takes the slot and dial fields of the record's kind from a settings object, unclamped; the
    // icon of button kinds goes to pIcon (empty otherwise), since changing it composes images.
    static void ReadSettings(sActionContext& pRecord, const nlohmann::json& pSettings,
                             Quenstrel::Common::cAString& pIcon);
    // Stores the "value" of an inspector message under its "key", clamped to what the inspector
    // may set. "Icon", and keys that name no value, change nothing here.
    static void StoreInspectorValue(sActionContext& pRecord, const std::string& pKey, const nlohmann::json& pPayload);

    // A slider value clamped to 0 to 1; NaN counts as 0, so garbage from outside lands low.
    static float SliderValue(float pValue);
    // +1 or -1 from a touch tap's "tapPos"; false when the payload carries no usable position.
    static bool TapDirection(const nlohmann::json& pPayload, float& pDirection);
};
