/*
 * Translates between the plugin's outside forms, action identifiers and JSON, and the fields of an
 * action record. ReadActionIdentifier sets the kind and has to run first, because the slot number,
 * the inspector status and the settings all branch on it. Numbers from saved settings are stored
 * without clamping and it is ActionRecords::Bind that refuses a slot out of range, whereas button,
 * slider and step values from the inspector are clamped as they are stored. Nothing is kept
 * between calls; the functions work only on their arguments.
 */
#include "ActionRules.h"

#include <climits>
#include <cmath>

#include "Base/Utils.h"
#include "JsonReading.h"

using namespace Quenstrel::Common;
using nlohmann::json;

namespace
{

// The identifier markers, in the order they are searched; the first found anywhere decides.
constexpr char kDialMarker[] = ".dial";
// Begins with the text of kButtonMarker, so it has to be searched first; otherwise
// ".general.dual.x" would become a plain button named "dual.x".
constexpr char kDualMarker[] = ".general.dual.";
constexpr char kButtonMarker[] = ".general.";
constexpr char kCameraMarker[] = ".cam";
constexpr char kPathMarker[] = ".path";

template <size_t N>
constexpr int MarkerLength(const char (&)[N])
{
    // N includes the terminating zero: ".cam" is an array of 5 and gives 4.
    return int(N - 1);
}

// Saturating float-to-int: NaN gives 0, values beyond the range give its ends. The engine and
// the settings may hand over anything.
int SaturatingInt(double pValue)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(pValue))
        return 0;
    if (pValue >= 2147483647.0)
        return INT_MAX;
    if (pValue <= -2147483648.0)
        return INT_MIN;
    return int(pValue);
}

float Clamp(float pValue, float pLow, float pHigh)
{
    // NaN counts as 0 and is then clamped like any other value, so a range starting above 0 gives
    // its low end.
    if (std::isnan(pValue))
        pValue = 0.0f;
    return pValue < pLow ? pLow : pValue > pHigh ? pHigh : pValue;
}

int Clamp(int pValue, int pLow, int pHigh)
{
    return pValue < pLow ? pLow : pValue > pHigh ? pHigh : pValue;
}

// A JSON number as an int, saturating; false for anything that is not a number.
bool JsonNumberToInt(const json& pValue, int& pOut)
{
    // Has to come before is_number_integer, which is true for unsigned numbers too: a value of
    // 2^63 read as int64_t would turn negative and saturate at the wrong end.
    if (pValue.is_number_unsigned())
    {
        uint64_t v = pValue.get<uint64_t>();
        pOut = v > uint64_t(INT_MAX) ? INT_MAX : int(v);
        return true;
    }
    if (pValue.is_number_integer())
    {
        int64_t v = pValue.get<int64_t>();
        pOut = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
        return true;
    }
    if (pValue.is_number_float())
    {
        pOut = SaturatingInt(pValue.get<double>());
        return true;
    }
    return false;
}

// The decimal number at the start of a text, as the C runtime's atoi reads it: 0 when there is
// none, clamped to 32 bits.
int LeadingNumber(const cAString& pText)
{
    // Only the ASCII start can hold the number: atoi skips no other blank (a UTF-8 no-break space
    // before the digits gives 0), while the wide parser would skip every Unicode space.
    const std::string_view text = pText.View();
    size_t ascii = 0;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80)
        ++ascii;
    return cUtils::StrToIntW(cAString(text.substr(0, ascii)).AsWideChar(), nullptr, 10, false);
}

std::string Text(const cAString& pText)
{
    return std::string(pText.View());
}

}  // namespace

void ActionRules::ReadActionIdentifier(const cAString& pAction, sActionContext& pRecord)
{
    // The text behind a marker: in "a.general.play", 14 characters long, the marker is at 1 and
    // has 9 characters, so the last 14 - 1 - 9 = 4 remain, "play".
    auto after = [&](int pPos, int pMarkerLength) { return pAction.Right(pAction.Length() - pPos - pMarkerLength); };

    int pos;
    if ((pos = pAction.Find(kDialMarker)) >= 0)
    {
        pRecord.mKind = actionDial;
    }
    else if ((pos = pAction.Find(kDualMarker)) >= 0)
    {
        pRecord.mKind = actionDualButton;
        pRecord.mName = after(pos, MarkerLength(kDualMarker));
        // One dot at most is replaced, so "left.right" becomes "left_right"; a name without a dot
        // stays as it is.
        int dot = pRecord.mName.CharIdx('.');
        if (dot >= 0)
            pRecord.mName.SetChar(dot, '_');
    }
    else if ((pos = pAction.Find(kButtonMarker)) >= 0)
    {
        pRecord.mKind = actionButton;
        pRecord.mName = after(pos, MarkerLength(kButtonMarker));
    }
    else if ((pos = pAction.Find(kCameraMarker)) >= 0)
    {
        pRecord.mKind = actionCamera;
        pRecord.mCamera = LeadingNumber(after(pos, MarkerLength(kCameraMarker)));
    }
    else if ((pos = pAction.Find(kPathMarker)) >= 0)
    {
        pRecord.mKind = actionPath;
        // Only the path number comes from the identifier; the camera it belongs to comes from the
        // settings or the inspector.
        pRecord.mPathIndex = LeadingNumber(after(pos, MarkerLength(kPathMarker)));
    }
    else
    {
        pRecord.mKind = actionButton;
        pRecord.mName.Clear();
    }
}

// The number alone does not identify a slot: for a dial it indexes the slider slots, for the other
// kinds the button slots. The range is not checked here.
uint32_t ActionRules::SlotID(const sActionContext& pRecord)
{
    switch (pRecord.mKind)
    {
    case actionCamera:
        return uint32_t(pRecord.mCamera) + kCameraSlotBase;
    case actionPath:
        // Each camera owns a run of kPathsPerCamera numbers and the path index selects one within
        // it. The camera is converted before multiplying, since it may be any int and a signed
        // product could overflow.
        return uint32_t(pRecord.mCamera) * kPathsPerCamera + kCameraSlotBase + uint32_t(pRecord.mPathIndex);
    case actionDial:
        return uint32_t(pRecord.mSliderID);
    case actionButton:
    case actionDualButton:
    default:
        return uint32_t(pRecord.mButtonID);
    }
}

// Bit 0 of the result is the primary indicator, bit 1 the secondary. For the word 0x0201 the
// primary is on and the secondary blinks, so the result is 3 while pBlinkPhase is true and 1 while
// it is false. Indicator values above 2 count as off.
int ActionRules::ButtonState(uint32_t pStateWord, bool pBlinkPhase)
{
    auto lit = [pBlinkPhase](uint32_t pIndicator) { return pIndicator == 1 || (pIndicator == 2 && pBlinkPhase); };
    int state = 0;
    if (lit(pStateWord & 0xFF))
        state |= 1;
    if (lit((pStateWord >> 8) & 0xFF))
        state |= 2;
    return state;
}

json ActionRules::FeedbackPayload(float pValue)
{
    json payload = json::object();
    // Whole percent, cut off rather than rounded: 0.256 gives 25 beside the text "0.256".
    payload["indicator"] = SaturatingInt(pValue * 100.0f);
    payload["value"] = cUtils::FmtStrA("%.3f", double(pValue));
    return payload;
}

json ActionRules::InspectorStatus(const sActionContext& pRecord, bool pFull, bool pConnected,
                                  const json& pOverlayNames)
{
    bool button = pRecord.mKind == actionButton || pRecord.mKind == actionDualButton;
    bool dial = pRecord.mKind == actionDial;
    bool path = pRecord.mKind == actionPath;
    // The slot really bound, not the ID stored in the record: a button whose ID is out of range
    // shows 0. Camera and path records show their computed slot in the same field, visible but not
    // enabled.
    unsigned slotID = pRecord.mSlot ? unsigned(pRecord.mSlot->mID) : 0u;

    json status = json::object();
    status["Connected"] = pConnected;
    status["Icon-vis"] = button;
    status["Camera-vis"] = path;
    status["ButtonID-vis"] = !dial;
    status["ButtonID-enab"] = button;
    status["ButtonID"] = slotID;
    status["SliderID-vis"] = dial;
    status["SliderDefValue-vis"] = dial;
    status["SliderValueStep-vis"] = dial;
    status["SliderTapValueStep-vis"] = dial;
    if (button)
    {
        status["Icon"] = Text(pRecord.mIcon);
        if (pFull)
            status["Icon-opts"] = pOverlayNames;
    }
    if (path)
        status["Camera"] = unsigned(pRecord.mCamera);
    if (dial)
    {
        status["SliderID"] = slotID;
        // Text with three significant digits, for display only: 0.12345 is shown as "0.123", while
        // Settings keeps the number itself.
        status["SliderDefValue"] = cUtils::FmtStrA("%.3g", double(pRecord.mDefValue));
        status["SliderValueStep"] = cUtils::FmtStrA("%.3g", double(pRecord.mValueStep));
        status["SliderTapValueStep"] = cUtils::FmtStrA("%.3g", double(pRecord.mTapValueStep));
    }
    return status;
}

json ActionRules::Settings(const sActionContext& pRecord)
{
    // Stays null for a camera record, whose only number is already in its action identifier;
    // ReadSettings likewise takes nothing for that kind.
    json settings;
    switch (pRecord.mKind)
    {
    case actionButton:
    case actionDualButton:
        settings = json::object();
        // The ID the record asks for is saved, even when it is bound to no slot.
        settings["ButtonID"] = unsigned(pRecord.mButtonID);
        settings["Icon"] = Text(pRecord.mIcon);
        break;
    case actionPath:
        settings = json::object();
        settings["Camera"] = unsigned(pRecord.mCamera);
        break;
    case actionDial:
        settings = json::object();
        settings["SliderID"] = unsigned(pRecord.mSliderID);
        settings["SliderDefValue"] = double(pRecord.mDefValue);
        settings["SliderValueStep"] = double(pRecord.mValueStep);
        settings["SliderTapValueStep"] = double(pRecord.mTapValueStep);
        break;
    case actionCamera:
        break;
    }
    return settings;
}

// The icon is handed back in pIcon instead of being stored, so the caller has to apply it to the
// record; it is empty for kinds that have none. The record is not bound again here, so a changed
// ID takes effect only with the next Bind.
void ActionRules::ReadSettings(sActionContext& pRecord, const json& pSettings, cAString& pIcon)
{
    pIcon.Clear();
    switch (pRecord.mKind)
    {
    case actionButton:
    case actionDualButton:
        pIcon = cAString(ReadJsonString(pSettings, "Icon", ""));
        pRecord.mButtonID = ReadJsonInt(pSettings, "ButtonID");
        break;
    case actionPath:
        pRecord.mCamera = ReadJsonInt(pSettings, "Camera");
        break;
    case actionDial:
        pRecord.mSliderID = ReadJsonInt(pSettings, "SliderID");
        pRecord.mDefValue = ReadJsonFloat(pSettings, "SliderDefValue", 0.0f);
        pRecord.mValueStep = ReadJsonFloat(pSettings, "SliderValueStep", kDefaultValueStep);
        pRecord.mTapValueStep = ReadJsonFloat(pSettings, "SliderTapValueStep", kDefaultTapValueStep);
        break;
    case actionCamera:
        break;
    }
}

void ActionRules::StoreInspectorValue(sActionContext& pRecord, const std::string& pKey, const json& pPayload)
{
    // The key alone selects the field, without regard to the record's kind, and an unknown key
    // changes nothing. IDs are held to 1 and above, so the inspector cannot select slot 0: a
    // SliderID of 0 becomes 1, and 300 becomes 256.
    if (pKey == "Camera")
        pRecord.mCamera = ReadJsonInt(pPayload, "value");
    else if (pKey == "ButtonID")
        pRecord.mButtonID = Clamp(ReadJsonInt(pPayload, "value"), 1, kInspectorButtonIDs);
    else if (pKey == "SliderID")
        pRecord.mSliderID = Clamp(ReadJsonInt(pPayload, "value"), 1, ActionRecords::kSliderSlots - 1);
    else if (pKey == "SliderDefValue")
        pRecord.mDefValue = SliderValue(ReadJsonFloat(pPayload, "value", 0.0f));
    else if (pKey == "SliderValueStep")
        pRecord.mValueStep = Clamp(ReadJsonFloat(pPayload, "value", 0.0f), kMinValueStep, 1.0f);
    else if (pKey == "SliderTapValueStep")
        pRecord.mTapValueStep = SliderValue(ReadJsonFloat(pPayload, "value", 0.0f));
}

float ActionRules::SliderValue(float pValue)
{
    return Clamp(pValue, 0.0f, 1.0f);
}

bool ActionRules::TapDirection(const json& pPayload, float& pDirection)
{
    json tapPos;
    int x = 0;
    // The order matters: tapPos[0] may be read only once the array is known to have an element. On
    // failure pDirection keeps its old value.
    if (!ReadJsonArray(pPayload, "tapPos", tapPos) || tapPos.empty() || !JsonNumberToInt(tapPos[0], x))
        return false;
    // The middle itself counts as the upper half and gives +1.
    pDirection = x >= kTapMiddle ? 1.0f : -1.0f;
    return true;
}
