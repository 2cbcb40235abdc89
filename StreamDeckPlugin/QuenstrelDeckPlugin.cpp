#include "QuenstrelDeckPlugin.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <exception>

#include "Base/Base64.h"
#include "Base/Exception.h"
#include "Base/Utils.h"
#include "DeckConnectionManager.h"
#include "IO/Path.h"
#include "Imaging/GdiUtils.h"
#include "JsonReading.h"
#include "Logging/Logger.h"
#include "Math/Math.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"
#include "Platform/FileSystem.h"
#include "Platform/Image.h"
#include "Platform/Text.h"

using namespace Quenstrel::Common;
using nlohmann::json;

static_assert(sizeof(float) == 4 && sizeof(uint32_t) == 4, "engine words are 32 bits");

namespace
{

constexpr unsigned kChannelPayload = 100;
constexpr unsigned kBlinkPeriodMs = 100;

// Saturating float-to-int: NaN gives 0, values beyond the range give its ends. The engine and
// the settings may hand over anything.
int SaturatingInt(double pValue)
{
    if (std::isnan(pValue))
        return 0;
    if (pValue >= 2147483647.0)
        return INT_MAX;
    if (pValue <= -2147483648.0)
        return INT_MIN;
    return int(pValue);
}

// NaN counts as 0, so that garbage from outside ends up at the low end, never undefined.
float Clamp(float pValue, float pLow, float pHigh)
{
    if (std::isnan(pValue))
        pValue = 0.0f;
    if (pValue < pLow)
        return pLow;
    if (pValue > pHigh)
        return pHigh;
    return pValue;
}

int Clamp(int pValue, int pLow, int pHigh)
{
    return pValue < pLow ? pLow : pValue > pHigh ? pHigh : pValue;
}

// A JSON number as an int, saturating; false for anything that is not a number.
bool JsonNumberToInt(const json& pValue, int& pOut)
{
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

cAString ToAString(const std::string& pText)
{
    return cAString(pText.data(), int(pText.size()));
}

std::string ToStdString(const cAString& pText)
{
    return std::string(static_cast<const char*>(pText), size_t(pText.Length()));
}

void PutWord(unsigned char* pOut, uint32_t pWord)
{
    pOut[0] = (unsigned char)(pWord & 0xFF);
    pOut[1] = (unsigned char)((pWord >> 8) & 0xFF);
    pOut[2] = (unsigned char)((pWord >> 16) & 0xFF);
    pOut[3] = (unsigned char)((pWord >> 24) & 0xFF);
}

uint32_t GetWord(const unsigned char* pIn)
{
    return uint32_t(pIn[0]) | (uint32_t(pIn[1]) << 8) | (uint32_t(pIn[2]) << 16) | (uint32_t(pIn[3]) << 24);
}

uint32_t FloatBits(float pValue)
{
    uint32_t bits;
    std::memcpy(&bits, &pValue, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t pBits)
{
    float value;
    std::memcpy(&value, &pBits, sizeof value);
    return value;
}

// Equal values, or both NaN: a NaN from the engine would otherwise be sent again on every tick.
bool SameValue(float pA, float pB)
{
    return pA == pB || (std::isnan(pA) && std::isnan(pB));
}

// On the plugin's own threads nothing may escape: the failed command is dropped there.
template <class F>
void DropFailure(F&& pWork)
{
    try
    {
        pWork();
    }
    catch (const std::exception&)
    {
    }
    catch (const cException&)
    {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The blink timer
// ---------------------------------------------------------------------------------------------

class QuenstrelDeckPlugin::cBlinkTimer : public cThread
{
public:
    explicit cBlinkTimer(QuenstrelDeckPlugin* pPlugin) : cThread(u"BlinkTimer", -1), mPlugin(pPlugin) {}

    QuenstrelDeckPlugin* mPlugin;

protected:
    void OnEvent(cEvent* pEvent) override
    {
        (void)pEvent;
        mPlugin->BlinkTick();
    }
};

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

QuenstrelDeckPlugin::QuenstrelDeckPlugin()
{
    // Both registries must exist before the first thread object: threads register with one and
    // log through the other.
    cMultithreading::Create();
    cLogger::Create();

    for (int i = 0; i < kButtonSlots; ++i)
        mButtonSlots[i].mID = i;
    for (int i = 0; i < kSliderSlots; ++i)
        mSliderSlots[i].mID = i;
    mBlinkPhase = false;

    cGdiUtils::Startup();

    // The program's own path has no length limit here; FullPath refuses only what the system
    // itself could not open.
    std::u16string program = Quenstrel::Platform::ProgramPath();
    cString programPath(program.data(), int(program.size()));
    mImagesFolder = cPath::FullPath(cPath::DriveAndDirectory(programPath) + u"\\..\\images");

    cStringArray overlays;
    if (!!mImagesFolder && cPath::FindFiles(mImagesFolder + u"\\overlay\\*.png", overlays, 0, 0, false, true))
    {
        for (int i = 0; i < overlays.Count(); ++i)
        {
            cAString name = cPath::FileName(overlays[i]).AsAnsi();
            mOverlayNames.push_back(ToStdString(name));
        }
    }

    mSender = new cSharedMemSender(u"StreamDeckSender");
    mSender->mConnectionChangedDelegates.Add(this, &QuenstrelDeckPlugin::OnSenderConnectionChanged);
    mSender->Start(u"StreamDeckToQuenstrel", kChannelPayload);

    mReceiver = new cSharedMemReceiver(u"StreamDeckReceiver");
    mReceiver->mDataReceivedDelegates.Add(this, &QuenstrelDeckPlugin::OnEngineData);
    mReceiver->Start(u"QuenstrelToStreamDeck", kChannelPayload);

    mBlinkTimer = new cBlinkTimer(this);
    mBlinkTimer->SetIdlePeriodic(kBlinkPeriodMs);
    mBlinkTimer->Resume();
}

// Nothing in the program calls it; the ended thread objects stay with the thread registry.
QuenstrelDeckPlugin::~QuenstrelDeckPlugin()
{
    if (mBlinkTimer)
        mBlinkTimer->TerminateAndWait();
    delete mSender;
    if (mReceiver)
        mReceiver->TerminateAndWait();
    cGdiUtils::Shutdown();
    mContexts.Clear();
}

// ---------------------------------------------------------------------------------------------
// Records and slots
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::ReadActionIdentifier(const cAString& pAction, sActionContext& pRecord)
{
    auto rest = [&](int pPos, int pMarkerLength) { return pAction.Right(pAction.Length() - pPos - pMarkerLength); };

    int pos;
    if ((pos = pAction.Find(".dial")) >= 0)
    {
        pRecord.mKind = actionDial;
    }
    else if ((pos = pAction.Find(".general.dual.")) >= 0)
    {
        pRecord.mKind = actionDualButton;
        pRecord.mName = rest(pos, 14);
        int dot = pRecord.mName.CharIdx('.');
        if (dot >= 0)
            pRecord.mName.SetChar(dot, '_');
    }
    else if ((pos = pAction.Find(".general.")) >= 0)
    {
        pRecord.mKind = actionButton;
        pRecord.mName = rest(pos, 9);
    }
    else if ((pos = pAction.Find(".cam")) >= 0)
    {
        pRecord.mKind = actionCamera;
        pRecord.mCamera = Quenstrel::Platform::ToInt(static_cast<const char*>(rest(pos, 4)));
    }
    else if ((pos = pAction.Find(".path")) >= 0)
    {
        pRecord.mKind = actionPath;
        pRecord.mPathIndex = Quenstrel::Platform::ToInt(static_cast<const char*>(rest(pos, 5)));
    }
    else
    {
        pRecord.mKind = actionButton;
        pRecord.mName.Clear();
    }
}

uint32_t QuenstrelDeckPlugin::SlotID(const sActionContext& pRecord)
{
    switch (pRecord.mKind)
    {
    case actionCamera:
        return uint32_t(pRecord.mCamera) + 300u;
    case actionPath:
        return uint32_t(pRecord.mCamera) * 20u + 300u + uint32_t(pRecord.mPathIndex);
    case actionDial:
        return uint32_t(pRecord.mSliderID);
    case actionButton:
    case actionDualButton:
    default:
        return uint32_t(pRecord.mButtonID);
    }
}

sActionContext* QuenstrelDeckPlugin::FindContext(const std::string& pContext)
{
    auto* item = mContexts.Find(ToAString(pContext));
    return item ? &item->mValue : nullptr;
}

void QuenstrelDeckPlugin::BindToSlot(sActionContext& pRecord)
{
    uint32_t id = SlotID(pRecord);
    if (pRecord.mSlot && uint32_t(pRecord.mSlot->mID) == id)
        return;
    UnbindFromSlot(pRecord);

    bool dial = pRecord.mKind == actionDial;
    if (id == 0 || id >= uint32_t(dial ? kSliderSlots : kButtonSlots))
        return;

    sControlSlot& slot = dial ? mSliderSlots[id] : mButtonSlots[id];
    pRecord.mSlot = &slot;
    slot.mBoundContexts.Append(pRecord.mContext);
    UpdateDisplay(pRecord, true);
}

void QuenstrelDeckPlugin::UnbindFromSlot(sActionContext& pRecord)
{
    sControlSlot* slot = pRecord.mSlot;
    if (!slot)
        return;
    for (int i = 0; i < slot->mBoundContexts.Count(); ++i)
    {
        if (slot->mBoundContexts[i] == pRecord.mContext)
        {
            slot->mBoundContexts.Remove(i, 1);
            break;
        }
    }
    pRecord.mSlot = nullptr;
    UpdateDisplay(pRecord, false);
}

void QuenstrelDeckPlugin::RemoveContext(const cAString& pContext)
{
    auto* item = mContexts.Find(pContext);
    if (!item)
        return;
    UnbindFromSlot(item->mValue);
    mContexts.Remove(pContext);
}

// ---------------------------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------------------------

int QuenstrelDeckPlugin::ButtonState(uint32_t pStateWord, bool pBlinkPhase)
{
    auto lit = [pBlinkPhase](uint32_t pIndicator) { return pIndicator == 1 || (pIndicator == 2 && pBlinkPhase); };
    int state = 0;
    if (lit(pStateWord & 0xFF))
        state |= 1;
    if (lit((pStateWord >> 8) & 0xFF))
        state |= 2;
    return state;
}

json QuenstrelDeckPlugin::FeedbackPayload(float pValue)
{
    json payload = json::object();
    payload["indicator"] = SaturatingInt(pValue * 100.0f);
    payload["value"] = cUtils::FmtStrA("%.3f", double(pValue));
    return payload;
}

void QuenstrelDeckPlugin::UpdateDisplay(sActionContext& pRecord, bool pForce)
{
    if (pRecord.mKind == actionDial)
    {
        float value = pRecord.mSlot ? pRecord.mSlot->mValue : 0.0f;
        if (!pForce && SameValue(value, pRecord.mLastValue))
            return;
        pRecord.mLastValue = value;
        if (mConnectionManager)
            mConnectionManager->SetFeedback(FeedbackPayload(value), ToStdString(pRecord.mContext));
        return;
    }

    int state = pRecord.mSlot ? ButtonState(pRecord.mSlot->mState, mBlinkPhase) : 0;
    if (!pForce && state == pRecord.mLastState)
        return;
    pRecord.mLastState = state;
    if (mConnectionManager)
        mConnectionManager->SetState(state, ToStdString(pRecord.mContext));
}

void QuenstrelDeckPlugin::UpdateSlotDisplays(sControlSlot& pSlot)
{
    for (int i = 0; i < pSlot.mBoundContexts.Count(); ++i)
    {
        auto* item = mContexts.Find(pSlot.mBoundContexts[i]);
        if (item)
            DropFailure([&] { UpdateDisplay(item->mValue, false); });
    }
}

void QuenstrelDeckPlugin::BlinkTick()
{
    cBlockLocker lock(mLock);
    mBlinkPhase = !mBlinkPhase;
    for (tDictionaryIterator<cAString, sActionContext, 255, cAllocator> it(mContexts); it.IsValid(); it.Next())
    {
        sActionContext& record = it.Value();
        DropFailure([&] { UpdateDisplay(record, false); });
    }
}

json QuenstrelDeckPlugin::InspectorStatus(const sActionContext& pRecord, bool pFull) const
{
    bool button = pRecord.mKind == actionButton || pRecord.mKind == actionDualButton;
    bool dial = pRecord.mKind == actionDial;
    bool path = pRecord.mKind == actionPath;
    unsigned slotID = pRecord.mSlot ? unsigned(pRecord.mSlot->mID) : 0u;

    json status = json::object();
    status["Connected"] = mSender ? mSender->IsConnected() : false;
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
        status["Icon"] = ToStdString(pRecord.mIcon);
        if (pFull)
            status["Icon-opts"] = mOverlayNames;
    }
    if (path)
        status["Camera"] = unsigned(pRecord.mCamera);
    if (dial)
    {
        status["SliderID"] = slotID;
        status["SliderDefValue"] = cUtils::FmtStrA("%.3g", double(pRecord.mDefValue));
        status["SliderValueStep"] = cUtils::FmtStrA("%.3g", double(pRecord.mValueStep));
        status["SliderTapValueStep"] = cUtils::FmtStrA("%.3g", double(pRecord.mTapValueStep));
    }
    return status;
}

void QuenstrelDeckPlugin::SendInspectorStatus(sActionContext& pRecord, bool pFull)
{
    if (!pRecord.mInspectorVisible || !mConnectionManager)
        return;
    mConnectionManager->SendToPropertyInspector(ToStdString(pRecord.mAction), ToStdString(pRecord.mContext),
                                                InspectorStatus(pRecord, pFull));
}

// ---------------------------------------------------------------------------------------------
// Button images
// ---------------------------------------------------------------------------------------------

bool QuenstrelDeckPlugin::IsPlainFileName(const cAString& pName)
{
    if (pName == "." || pName == "..")
        return false;
    const char* text = pName;
    for (int i = 0; i < pName.Length(); ++i)
    {
        char c = text[i];
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

std::string QuenstrelDeckPlugin::ComposeButtonImage(const sActionContext& pRecord, int pState) const
{
    Quenstrel::Platform::Image image, overlay;
    LoadOverlay(pRecord, overlay);
    return ComposeImage(pRecord, pState, image, overlay);
}

void QuenstrelDeckPlugin::LoadOverlay(const sActionContext& pRecord, Quenstrel::Platform::Image& pOverlay) const
{
    pOverlay.Reset();
    // A name that could leave its folder counts as a missing overlay.
    if (!pRecord.mIcon || !IsPlainFileName(pRecord.mIcon))
        return;
    cString path = mImagesFolder + u"\\overlay\\" + pRecord.mIcon.AsWideChar() + u".png";
    Quenstrel::Platform::LoadPngFile(std::u16string_view(path, size_t(path.Length())), pOverlay);
}

std::string QuenstrelDeckPlugin::ComposeImage(const sActionContext& pRecord, int pState, Quenstrel::Platform::Image& pImage,
                                              const Quenstrel::Platform::Image& pOverlay) const
{
    namespace P = Quenstrel::Platform;

    // The path is joined rather than formatted, so that a long images folder cannot run out of
    // a format slot. A name that could leave its folder counts as a missing image.
    if (IsPlainFileName(pRecord.mName))
    {
        cString base = mImagesFolder + u"\\button\\general_";
        if (pRecord.mKind == actionDualButton)
            base += u"dual_";
        base += pRecord.mName.AsWideChar();
        base += cUtils::FmtStr(u"_%u%u@2x.png", unsigned((pState >> 1) & 1), unsigned(pState & 1));
        P::LoadPngFile(std::u16string_view(base, size_t(base.Length())), pImage);
    }
    else
    {
        pImage.Reset();
    }
    if (pImage.IsValid() && pOverlay.IsValid())
        P::DrawImage(pImage, pOverlay, 0, 0, int32_t(pImage.Width()), int32_t(pImage.Height()));

    tArray<unsigned char> bytes;
    cGdiUtils::SavePng(&pImage, bytes);

    std::string url = "data:image/png;base64,";
    if (bytes.Count() > 0)
    {
        cString text = cBase64::EncodeS(&bytes[0], bytes.Count());
        url += ToStdString(text.AsAnsi());
    }
    return url;
}

void QuenstrelDeckPlugin::ComposeButtonImages(sActionContext& pRecord, const cAString& pIcon)
{
    if (pIcon == pRecord.mIcon)
        return;
    pRecord.mIcon = pIcon;

    // One overlay for every state, and one image buffer reused by each.
    Quenstrel::Platform::Image image, overlay;
    LoadOverlay(pRecord, overlay);
    int count = pRecord.mKind == actionDualButton ? 4 : 2;
    for (int i = 0; i < count; ++i)
    {
        std::string url = ComposeImage(pRecord, i, image, overlay);
        if (mConnectionManager)
            mConnectionManager->SetImage(url, ToStdString(pRecord.mContext), i);
    }
}

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

json QuenstrelDeckPlugin::Settings(const sActionContext& pRecord)
{
    json settings;
    switch (pRecord.mKind)
    {
    case actionButton:
    case actionDualButton:
        settings = json::object();
        settings["ButtonID"] = unsigned(pRecord.mButtonID);
        settings["Icon"] = ToStdString(pRecord.mIcon);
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

void QuenstrelDeckPlugin::SaveSettings(sActionContext& pRecord)
{
    if (mConnectionManager)
        mConnectionManager->SetSettings(Settings(pRecord), ToStdString(pRecord.mContext));
}

void QuenstrelDeckPlugin::BindToLowestFreeSlot(sActionContext& pRecord, const sControlSlot* pSlots, int pCount,
                                               int& pID)
{
    for (int id = 1; id < pCount; ++id)
    {
        if (pSlots[id].mBoundContexts.Count() == 0)
        {
            pID = id;
            BindToSlot(pRecord);
            SaveSettings(pRecord);
            return;
        }
    }
    // Every slot is taken: the record stays without one.
    BindToSlot(pRecord);
}

void QuenstrelDeckPlugin::ApplySettings(sActionContext& pRecord, const json& pSettings)
{
    switch (pRecord.mKind)
    {
    case actionButton:
    case actionDualButton:
    {
        ComposeButtonImages(pRecord, ToAString(ReadJsonString(pSettings, "Icon", "")));
        pRecord.mButtonID = ReadJsonInt(pSettings, "ButtonID");
        if (pRecord.mButtonID != 0)
            BindToSlot(pRecord);
        else
            BindToLowestFreeSlot(pRecord, mButtonSlots, kButtonSlots, pRecord.mButtonID);
        break;
    }
    case actionPath:
    {
        pRecord.mCamera = ReadJsonInt(pSettings, "Camera");
        bool save = pRecord.mCamera == 0;
        if (save)
            pRecord.mCamera = 1;
        BindToSlot(pRecord);
        if (save)
            SaveSettings(pRecord);
        break;
    }
    case actionDial:
    {
        pRecord.mSliderID = ReadJsonInt(pSettings, "SliderID");
        pRecord.mDefValue = ReadJsonFloat(pSettings, "SliderDefValue", 0.0f);
        pRecord.mValueStep = ReadJsonFloat(pSettings, "SliderValueStep", 0.02f);
        pRecord.mTapValueStep = ReadJsonFloat(pSettings, "SliderTapValueStep", 0.05f);
        if (pRecord.mSliderID != 0)
            BindToSlot(pRecord);
        else
            BindToLowestFreeSlot(pRecord, mSliderSlots, kSliderSlots, pRecord.mSliderID);
        break;
    }
    case actionCamera:
        BindToSlot(pRecord);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Engine messages
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::SendToEngine(const uint32_t* pWords, int pCount)
{
    // A channel that could not start has nothing to write to; the message is dropped rather
    // than failing the sender's check and ending the program.
    if (!mSender || !mSender->IsRunning())
        return;
    unsigned char packet[16];
    for (int i = 0; i < pCount; ++i)
        PutWord(packet + 4 * i, pWords[i]);
    mSender->SendData(packet, unsigned(pCount) * 4u, true);
}

void QuenstrelDeckPlugin::SendSliderValue(const sControlSlot& pSlot, float pValue)
{
    uint32_t words[3] = {pluginSliderValue, uint32_t(pSlot.mID), FloatBits(pValue)};
    SendToEngine(words, 3);
}

void QuenstrelDeckPlugin::OnEngineData(cSharedMemReceiver* pReceiver, const sReceivedData* pData)
{
    (void)pReceiver;
    if (!pData || !pData->mData)
        return;
    DropFailure([&] {
        uint32_t words = pData->mSize / 4;
        if (words == 0)
            return;
        const unsigned char* bytes = static_cast<const unsigned char*>(pData->mData);
        uint32_t type = GetWord(bytes);

        if (type == engineHello)
        {
            uint32_t hello[2] = {pluginHello, 2};
            SendToEngine(hello, 2);
            return;
        }
        if (words != 3)
            return;
        uint32_t id = GetWord(bytes + 4);
        uint32_t value = GetWord(bytes + 8);
        if (type == engineButtonState && id < uint32_t(kButtonSlots))
        {
            cBlockLocker lock(mLock);
            mButtonSlots[id].mState = value;
            UpdateSlotDisplays(mButtonSlots[id]);
        }
        else if (type == engineSliderValue && id < uint32_t(kSliderSlots))
        {
            cBlockLocker lock(mLock);
            mSliderSlots[id].mValue = BitsFloat(value);
            UpdateSlotDisplays(mSliderSlots[id]);
        }
    });
}

void QuenstrelDeckPlugin::OnSenderConnectionChanged(cSharedMemSender* pSender, bool pConnected)
{
    (void)pSender;
    DropFailure([&] {
        cBlockLocker lock(mLock);
        for (tDictionaryIterator<cAString, sActionContext, 255, cAllocator> it(mContexts); it.IsValid(); it.Next())
        {
            sActionContext& record = it.Value();
            DropFailure([&] { SendInspectorStatus(record, false); });
            if (!pConnected && record.mSlot)
            {
                // mLastState stays: the next tick repeats "setState" 0 for records that showed
                // another state.
                record.mSlot->mState = 0;
                DropFailure([&] {
                    if (mConnectionManager)
                        mConnectionManager->SetState(0, ToStdString(record.mContext));
                });
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Stream Deck events
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::OnKeyDown(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    SendKey(pluginKeyDown, pContext);
}

void QuenstrelDeckPlugin::OnKeyUp(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    SendKey(pluginKeyUp, pContext);
}

void QuenstrelDeckPlugin::SendKey(ePluginMessage pMessage, const std::string& pContext)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    uint32_t words[2] = {pMessage, uint32_t(record->mSlot->mID)};
    SendToEngine(words, 2);
    if (mConnectionManager)
        mConnectionManager->SetState(record->mLastState, pContext);
}

void QuenstrelDeckPlugin::OnTouchTap(const std::string&, const std::string& pContext, const json& pPayload,
                                     const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot || !(std::fabs(record->mTapValueStep) >= cMath::Epsilon))
        return;

    // Without a usable position the tap changes nothing.
    json tapPos;
    int x = 0;
    if (!ReadJsonArray(pPayload, "tapPos", tapPos) || tapPos.empty() || !JsonNumberToInt(tapPos[0], x))
        return;

    float direction = x >= 100 ? 1.0f : -1.0f;
    float value = Clamp(record->mSlot->mValue + direction * record->mTapValueStep, 0.0f, 1.0f);
    record->mSlot->mValue = value;
    SendSliderValue(*record->mSlot, value);
}

void QuenstrelDeckPlugin::OnDialRotate(const std::string&, const std::string& pContext, const json& pPayload,
                                       const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    int ticks = ReadJsonInt(pPayload, "ticks");
    float value = Clamp(record->mSlot->mValue + float(ticks) * record->mValueStep, 0.0f, 1.0f);
    record->mSlot->mValue = value;
    SendSliderValue(*record->mSlot, value);
}

void QuenstrelDeckPlugin::OnDialDown(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    record->mSlot->mValue = record->mDefValue;
    SendSliderValue(*record->mSlot, record->mSlot->mValue);
}

void QuenstrelDeckPlugin::OnDialUp(const std::string&, const std::string&, const json&, const std::string&)
{
}

void QuenstrelDeckPlugin::OnWillAppear(const std::string& pAction, const std::string& pContext, const json& pPayload,
                                       const std::string&)
{
    cBlockLocker lock(mLock);
    cAString context = ToAString(pContext);
    RemoveContext(context);

    sActionContext& record = mContexts.Add(context);
    record.mContext = context;
    record.mAction = ToAString(pAction);
    ReadActionIdentifier(record.mAction, record);

    // A payload that is not an object leaves the new record unbound with its initial values; one
    // without a settings object reads as empty settings.
    if (!pPayload.is_object())
        return;
    json settings = json::object();
    ReadJsonObject(pPayload, "settings", settings);
    ApplySettings(record, settings);
}

void QuenstrelDeckPlugin::OnWillDisappear(const std::string&, const std::string& pContext, const json&,
                                          const std::string&)
{
    cBlockLocker lock(mLock);
    RemoveContext(ToAString(pContext));
}

void QuenstrelDeckPlugin::OnDeviceDidConnect(const std::string&, const json&)
{
    uint32_t words[1] = {pluginDeviceConnected};
    SendToEngine(words, 1);
}

void QuenstrelDeckPlugin::OnDeviceDidDisconnect(const std::string&)
{
}

void QuenstrelDeckPlugin::OnPropertyInspectorDidAppear(const std::string&, const std::string& pContext,
                                                       const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record)
        return;
    record->mInspectorVisible = true;
    SendInspectorStatus(*record, true);
}

void QuenstrelDeckPlugin::OnPropertyInspectorDidDisappear(const std::string&, const std::string& pContext,
                                                          const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (record)
        record->mInspectorVisible = false;
}

void QuenstrelDeckPlugin::OnSendToPlugin(const std::string&, const std::string& pContext, const json& pPayload,
                                         const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record)
        return;

    std::string key = ReadJsonString(pPayload, "key", "");
    if (key == "Icon")
        ComposeButtonImages(*record, ToAString(ReadJsonString(pPayload, "value", "")));
    else if (key == "Camera")
        record->mCamera = ReadJsonInt(pPayload, "value");
    else if (key == "ButtonID")
        record->mButtonID = Clamp(ReadJsonInt(pPayload, "value"), 1, 300);
    else if (key == "SliderID")
        record->mSliderID = Clamp(ReadJsonInt(pPayload, "value"), 1, 256);
    else if (key == "SliderDefValue")
        record->mDefValue = Clamp(ReadJsonFloat(pPayload, "value", 0.0f), 0.0f, 1.0f);
    else if (key == "SliderValueStep")
        record->mValueStep = Clamp(ReadJsonFloat(pPayload, "value", 0.0f), 0.001f, 1.0f);
    else if (key == "SliderTapValueStep")
        record->mTapValueStep = Clamp(ReadJsonFloat(pPayload, "value", 0.0f), 0.0f, 1.0f);

    BindToSlot(*record);
    SaveSettings(*record);
    SendInspectorStatus(*record, false);
}
