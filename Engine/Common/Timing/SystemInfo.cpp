/*
 * Builds and searches a snapshot of the display adapters and their desktop outputs, and opens
 * libraries with an optional folder tried first. The constructor runs UpdateDisplayAdapters, which
 * fills mAdapters from the current display back-end in passes: records with their names and rates,
 * then owner pointers, then physical rectangles and monitor names, which are matched to records by
 * device name. The Find methods return pointers into that list, or null, and an update clears the
 * list, so no such pointer may be kept across one.
 */
#include "Timing/SystemInfo.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "Base/Debug.h"
#include "Base/Dictionary.h"
#include "Base/LogHook.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Platform/Clock.h"
#include "Platform/LastError.h"
#include "Platform/System.h"
#include "Timing/Timecode.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cSystemInfo)

namespace
{

// What a failed description read reports: an unspecified failure.
constexpr int32_t kReadFailed = int32_t(0x80004005u);

// How often each name was seen, without regard to case.
using tNameCounts = tDictionary<cString, int, 255, cAllocator>;

// The result includes this sighting, so 1 means the name is new.
int CountName(tNameCounts& counts, const cString& name)
{
    if (auto* item = counts.Find(name))
        return ++item->mValue;
    counts.Add(name, 1);
    return 1;
}

cString Numbered(const cString& name, int n)
{
    return name + cUtils::FmtStr(u" [%u]", unsigned(n));
}

// The name a new record gets by the numbering rule. At the second sighting, rename gives the
// record that bears the name so far its own text numbered 1.
template <class Rename>
cString NumberName(tNameCounts& counts, const cString& name, Rename rename)
{
    const int n = CountName(counts, name);
    if (n == 1)
        return name;
    // Three adapters called "GPU" end up as "GPU [1]", "GPU [2]" and "GPU [3]". The first stays
    // plain until the second arrives; the third calls no rename, because the first already has its
    // number.
    if (n == 2)
        rename();
    return Numbered(name, n);
}

// The first device record whose field equals name.
sDisplayDeviceInfo* FindDeviceBy(tClassArray<sDisplayAdapterInfo>& adapters, const cString& name,
                                 cString sDisplayDeviceInfo::*field)
{
    // The pointer returned leads into a growing list, so it must be used before another record is
    // added.
    for (int a = 0; a < adapters.Count(); ++a)
    {
        tClassArray<sDisplayDeviceInfo>& devices = adapters[a].mDevices;
        for (int d = 0; d < devices.Count(); ++d)
            if (devices[d].*field == name)
                return &devices[d];
    }
    return nullptr;
}

// A back-end's edges may be any 32-bit values; their distance may not fit in 32 bits.
int32_t SaturatedSpan(int32_t pFrom, int32_t pTo)
{
    // From -2147483648 to 1 the distance is 2147483649, which is returned as 2147483647.
    const int64_t span = int64_t(pTo) - pFrom;
    if (span > INT32_MAX)
        return INT32_MAX;
    if (span < INT32_MIN)
        return INT32_MIN;
    return int32_t(span);
}

sDisplayRect RectOf(const Platform::DisplayRect& rect)
{
    sDisplayRect out;
    out.mLeft = rect.left;
    out.mTop = rect.top;
    out.mWidth = SaturatedSpan(rect.left, rect.right);
    out.mHeight = SaturatedSpan(rect.top, rect.bottom);
    return out;
}

cString TextOf(const std::u16string& text)
{
    return cString(std::u16string_view(text));
}

bool IsAbsolute(std::u16string_view name)
{
    // A colon in second place is enough, so "C:lib.dll" also bypasses the library folder in
    // LoadLibraryW.
    return !name.empty() && (name[0] == u'\\' || name[0] == u'/' || (name.size() >= 2 && name[1] == u':'));
}

}  // namespace

cSystemInfo::cSystemInfo()
{
    mNumProcessors = Platform::OnlineProcessorCount();
    cDebug::SetCaptionSource(&mAppName);
    UpdateDisplayAdapters();
}

cSystemInfo::~cSystemInfo()
{
    // The debug code was given the address of mAppName, which ends with this object, so the link
    // is cut first.
    cDebug::SetCaptionSource(nullptr);
    mDXGIFactory = nullptr;
}

void cSystemInfo::UpdateDisplayAdapters()
{
    mAdapters.Clear();
    // One back-end is held for all passes, so the indices and handles of the later passes refer to
    // the same source as the records.
    mDXGIFactory = &Platform::CurrentDisplayBackend();
    Platform::DisplayBackend& backend = *mDXGIFactory;

    // The records. The list may relocate as it grows, so the owner pointers wait for its end.
    tNameCounts adapterNames;
    // Declared outside the adapter loop, so equal output names are numbered across all adapters,
    // not per adapter.
    tNameCounts deviceNames;
    Platform::DisplayAdapterHandle adapt = Platform::DisplayAdapterHandle::None;
    for (uint32_t index = 0; backend.Adapter(index, adapt); ++index)
    {
        Platform::DisplayAdapterDesc adesc;
        if (!backend.DescribeAdapter(adapt, adesc))
        {
            cDebug::AssertHR(kReadFailed, u"adapt->GetDesc1(&adesc)", u"" __FILE__, __LINE__);
            continue;
        }
        const cString description = TextOf(adesc.description);
        // The name is settled before the new record is appended, so the rename can only reach an
        // earlier record.
        const cString name = NumberName(adapterNames, description, [&] {
            for (int a = 0; a < mAdapters.Count(); ++a)
                if (mAdapters[a].mName == description)
                {
                    mAdapters[a].mName = Numbered(mAdapters[a].mName, 1);
                    return;
                }
        });
        mAdapters.SetCount(mAdapters.Count() + 1);
        sDisplayAdapterInfo& info = mAdapters.Last();
        info.mName = name;
        info.mAdapter = adapt;
        // The back-end's own index. It differs from the position in mAdapters once an adapter that
        // could not be described has been skipped.
        info.mIndex = index;
        info.mLuid = adesc.luid;

        Platform::DisplayOutputHandle out = Platform::DisplayOutputHandle::None;
        for (uint32_t o = 0; backend.Output(adapt, o, out); ++o)
        {
            Platform::DisplayOutputDesc odesc;
            if (!backend.DescribeOutput(out, odesc))
            {
                cDebug::AssertHR(kReadFailed, u"out->GetDesc(&odesc)", u"" __FILE__, __LINE__);
                continue;
            }
            // Tested before the name is counted, so a detached output does not use up a number.
            if (!odesc.attachedToDesktop)
                continue;
            const cString plain = TextOf(odesc.deviceName);
            const cString deviceName = NumberName(deviceNames, plain, [&] {
                if (sDisplayDeviceInfo* first = FindDeviceBy(mAdapters, plain, &sDisplayDeviceInfo::mDeviceName))
                    first->mDeviceName = Numbered(first->mDeviceName, 1);
            });
            tClassArray<sDisplayDeviceInfo>& devices = mAdapters.Last().mDevices;
            devices.SetCount(devices.Count() + 1);
            sDisplayDeviceInfo& device = devices.Last();
            device.mMonitor = odesc.monitor;
            device.mDeviceName = deviceName;
            device.mDesktopRect = RectOf(odesc.desktopRect);
            // Holds until the physical pass below replaces it, and remains if that pass cannot
            // describe the output or find its record.
            device.mPhysicalRect = device.mDesktopRect;
            // Blocks for up to eleven vertical blanks per attached output, about 0.18 seconds at
            // 60 Hz, which makes an update slow.
            device.mFrequency = MeasureDisplayDeviceFrequency(out);
            device.mOutput = out;
        }
    }
    // Neither the adapter list nor the device lists grow after this point, so the stored addresses
    // hold until the next update.
    for (int a = 0; a < mAdapters.Count(); ++a)
        for (int d = 0; d < mAdapters[a].mDevices.Count(); ++d)
            mAdapters[a].mDevices[d].mAdapterInfo = &mAdapters[a];

    // Physical coordinates.
    for (uint32_t index = 0; backend.Adapter(index, adapt); ++index)
    {
        Platform::DisplayOutputHandle out = Platform::DisplayOutputHandle::None;
        for (uint32_t o = 0; backend.Output(adapt, o, out); ++o)
        {
            Platform::DisplayOutputDesc odesc;
            if (!backend.DescribeOutput(out, odesc))
            {
                cDebug::AssertHR(kReadFailed, u"out->GetDesc(&odesc)", u"" __FILE__, __LINE__);
                continue;
            }
            if (!odesc.attachedToDesktop)
                continue;
            // The record belongs to this object's own non-const list, so the const added by the
            // finder may be cast away.
            if (const sDisplayDeviceInfo* device = FindDisplayDevice(TextOf(odesc.deviceName)))
                const_cast<sDisplayDeviceInfo*>(device)->mPhysicalRect = RectOf(odesc.physicalRect);
        }
    }

    // Monitor names.
    tNameCounts monitorNames;
    Platform::DisplayDeviceDesc displayDevice;
    for (uint32_t index = 0; backend.DisplayDevice(index, displayDevice); ++index)
    {
        if (!(displayDevice.flags & Platform::kDisplayDeviceAttachedToDesktop))
            continue;
        const sDisplayDeviceInfo* found = FindDisplayDevice(TextOf(displayDevice.name));
        if (!found)
            continue;
        sDisplayDeviceInfo* record = const_cast<sDisplayDeviceInfo*>(found);
        Platform::DisplayDeviceDesc monitor;
        for (uint32_t m = 0; backend.Monitor(displayDevice.name, m, monitor); ++m)
        {
            constexpr uint32_t kShowing = Platform::kMonitorActive | Platform::kMonitorAttached;
            // Both bits are required; a monitor with just one of them is passed over.
            if ((monitor.flags & kShowing) != kShowing)
                continue;
            const cString plain = TextOf(monitor.string);
            record->mName = NumberName(monitorNames, plain, [&] {
                if (sDisplayDeviceInfo* first = FindDeviceBy(mAdapters, plain, &sDisplayDeviceInfo::mName))
                    first->mName = Numbered(first->mName, 1);
            });
            // The first showing monitor names the record; later ones on the same device are
            // neither used nor counted.
            break;
        }
    }
}

const sDisplayAdapterInfo* cSystemInfo::FindDisplayAdapter(const cString& pName) const
{
    // Compares with the name after numbering: when two adapters share the description "GPU", the
    // first is found as "GPU [1]".
    for (int a = 0; a < mAdapters.Count(); ++a)
        if (mAdapters[a].mName == pName)
            return &mAdapters[a];
    return nullptr;
}

const sDisplayAdapterInfo* cSystemInfo::FindDisplayAdapter(Platform::DisplayAdapterHandle pAdapter) const
{
    for (int a = 0; a < mAdapters.Count(); ++a)
        if (mAdapters[a].mAdapter == pAdapter)
            return &mAdapters[a];
    return nullptr;
}

const sDisplayAdapterInfo* cSystemInfo::FindDisplayAdapter(Platform::DisplayLuid pLuid) const
{
    for (int a = 0; a < mAdapters.Count(); ++a)
        if (mAdapters[a].mLuid.high == pLuid.high && mAdapters[a].mLuid.low == pLuid.low)
            return &mAdapters[a];
    return nullptr;
}

// Goes through the LUID, so a handle other than the one stored in the list still finds its adapter
// when both describe the same LUID.
const sDisplayAdapterInfo* cSystemInfo::FindDisplayAdapterViaLuid(Platform::DisplayAdapterHandle pAdapter) const
{
    Platform::DisplayAdapterDesc adesc;
    // The back-end the list came from may be gone; the handle belongs to the one in place now.
    Platform::DisplayBackend& backend = Platform::CurrentDisplayBackend();
    if (!backend.DescribeAdapter(pAdapter, adesc))
    {
        cDebug::AssertHR(kReadFailed, u"adapt->GetDesc1(&adesc)", u"" __FILE__, __LINE__);
        return nullptr;
    }
    return FindDisplayAdapter(adesc.luid);
}

const sDisplayDeviceInfo* cSystemInfo::FindDisplayDevice(const cString& pName) const
{
    for (int a = 0; a < mAdapters.Count(); ++a)
    {
        const tClassArray<sDisplayDeviceInfo>& devices = mAdapters[a].mDevices;
        // Either name will do, and the first record in list order that bears it wins; a monitor
        // name is not preferred over a device name further up.
        for (int d = 0; d < devices.Count(); ++d)
            if (devices[d].mName == pName || devices[d].mDeviceName == pName)
                return &devices[d];
    }
    return nullptr;
}

// Picks the screen that shows the largest part of the window's client area, unless a screen has
// exactly the same four edges, which ends the search at once. Returns null for a window that is
// unknown, invisible or off every listed screen. pExact may be null; otherwise it is true only for
// the exact case.
const sDisplayDeviceInfo* cSystemInfo::FindDisplayDeviceOf(Platform::WindowHandle pWindow, bool* pExact) const
{
    if (pExact)
        *pExact = false;
    Platform::WindowInfo window;
    if (!Platform::CurrentWindowSource().Describe(pWindow, window) || !window.visible)
        return nullptr;
    // Edges in 64 bits: a window's may be anywhere in the 32-bit range, and so their distance
    // and a screen's right or bottom edge may not fit in 32 bits.
    const Platform::WindowRect& client = window.clientRect;
    const int64_t clientLeft = client.left;
    const int64_t clientTop = client.top;
    const int64_t clientRight = client.right;
    const int64_t clientBottom = client.bottom;

    const sDisplayDeviceInfo* best = nullptr;
    int64_t bestArea = 0;
    for (int a = 0; a < mAdapters.Count(); ++a)
    {
        const tClassArray<sDisplayDeviceInfo>& devices = mAdapters[a].mDevices;
        for (int d = 0; d < devices.Count(); ++d)
        {
            const sDisplayRect& screen = devices[d].mDesktopRect;
            const int64_t screenRight = int64_t(screen.mLeft) + screen.mWidth;
            const int64_t screenBottom = int64_t(screen.mTop) + screen.mHeight;
            if (screen.mLeft == clientLeft && screen.mTop == clientTop && screenRight == clientRight &&
                screenBottom == clientBottom)
            {
                if (pExact)
                    *pExact = true;
                return &devices[d];
            }
            // The overlap of screen and client area. With screens spanning 0 to 1920 and 1920 to
            // 3840, a client area from 1800 to 2800 that is 600 high overlaps them by 120 x 600 =
            // 72000 and 880 x 600 = 528000, so the second is chosen.
            const int64_t left = std::max<int64_t>(screen.mLeft, clientLeft);
            const int64_t top = std::max<int64_t>(screen.mTop, clientTop);
            const int64_t right = std::min<int64_t>(screenRight, clientRight);
            const int64_t bottom = std::min<int64_t>(screenBottom, clientBottom);
            // Each side is tested by itself: two negative sides would multiply to a positive area
            // and let a screen win that the window does not touch.
            if (right - left <= 0 || bottom - top <= 0)
                continue;
            // Neither side can exceed a screen's saturated size, below 2^31, so the product stays
            // below 2^62 and fits.
            const int64_t area = (right - left) * (bottom - top);
            // Strictly greater, so on a tie the screen listed first is kept.
            if (area > bestArea)
            {
                bestArea = area;
                best = &devices[d];
            }
        }
    }
    return best;
}

double cSystemInfo::MeasureDisplayDeviceFrequency(Platform::DisplayOutputHandle pOutput)
{
    constexpr int kIntervals = 10;
    // Through the layer's wait, which a back-end being replaced waits out.
    double frequency = 30.0;
    // This first wait only lines the clock up with a blank; without it the first interval would be
    // a partial one. If it fails, the rate of 30 stands.
    if (Platform::WaitForVerticalBlank(pOutput))
    {
        int64_t previous = Platform::ClockCounter();
        int64_t sum = 0;
        bool waited = true;
        for (int i = 0; i < kIntervals && waited; ++i)
        {
            // One failed wait ends the loop and discards the whole measurement, leaving the rate
            // at 30.
            waited = Platform::WaitForVerticalBlank(pOutput);
            const int64_t now = Platform::ClockCounter();
            // The differences add up to the last reading minus the first. With a clock of
            // 10,000,000 counts per second and a sum of 1,666,667, the result is 10 x 10,000,000 /
            // 1,666,667, or about 60.
            sum += now - previous;
            previous = now;
        }
        // Blanks that come at once measure no time: an infinite rate, which snaps to the
        // fallback rate below.
        if (waited)
            frequency = sum > 0 ? kIntervals * double(Platform::ClockFrequency()) / double(sum)
                                : std::numeric_limits<double>::infinity();
    }
    // The round trip through the timecode base replaces a slightly noisy measurement by the frame
    // rate of its base.
    return cTimecode::BaseToFrameRate(cTimecode::FrameRateToBase(frequency));
}

// A relative name is tried in mLibraryFolder first, then passed on as it stands if the folder has
// no such file. A null name is opened as an empty one, and None is returned when no attempt
// succeeds.
Platform::LibraryHandle cSystemInfo::LoadLibraryW(const char16_t* pFileName)
{
    const std::u16string_view name = pFileName ? std::u16string_view(pFileName) : std::u16string_view();
    // Asked once and remembered, so Indent and Outdent stay paired even if a hook comes or goes
    // during the load.
    const bool logging = cLogHook::IsInstalled();
    if (logging)
    {
        const cString format = cTextManager::Instance()->GetText(u"cSystemInfo_LoadingLibrary");
        cLogHook::Log(0, llInfo, cString(cUtils::FmtStr(static_cast<const char16_t*>(format), pFileName)));
        cLogHook::Indent();
    }

    // Never by making the folder current: other threads resolve relative paths meanwhile.
    Platform::LibraryHandle module = Platform::LibraryHandle::None;
    // Stays true when the folder is not tried at all, so an absolute name, or any name without a
    // folder set, goes straight to the plain open.
    bool searchOn = true;
    if (mLibraryFolder.Length() > 0 && !name.empty() && !IsAbsolute(name))
    {
        cString path = mLibraryFolder;
        // The length test above keeps this index valid. The folder "libs" and the name "a.dll"
        // give "libs\a.dll"; "libs/" gets no second separator.
        const char16_t last = path[path.Length() - 1];
        if (last != u'\\' && last != u'/')
            path += u'\\';
        path += cString(name);
        module = Platform::OpenLibrary(path.View());
        // A copy in the folder that is broken or locked must not give way to a namesake
        // elsewhere; only a missing one does.
        const uint32_t error = module == Platform::LibraryHandle::None ? Platform::LastError() : 0;
        // Errors 2 and 3 are the Windows codes for a file and a path not found. Any other failure
        // keeps None and skips the second attempt.
        searchOn = error == 2 || error == 3;
    }
    if (module == Platform::LibraryHandle::None && searchOn)
        module = Platform::OpenLibrary(name);

    if (logging)
    {
        if (module == Platform::LibraryHandle::None)
            cLogHook::Log(0, llError, cTextManager::Instance()->GetText(u"cSystemInfo_Failed"));
        // Outside the failure test, so the indent is undone on success too, and after the failure
        // message, which therefore appears indented under the loading line.
        cLogHook::Outdent();
    }
    return module;
}

}  // namespace Quenstrel::Common
