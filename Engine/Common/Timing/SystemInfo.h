// cSystemInfo: the singleton of facts about the machine and the running application: the
// application's display name (the caption of cDebug's messages), the options the host fills
// (the fixed-rate timer reads "nowaitvblank" there), the number of processors, the display
// adapters with their desktop outputs (names, rectangles, monitors, measured refresh rates) and
// a logged way to load a shared library from the application's library folder. Displays come
// from the platform layer's display back-end (Platform/Display.h): without one that a host
// installs, the list is empty.
//
// Names of adapters, output devices and monitors are numbered when several share one, without
// regard to case: the first keeps the plain name until a second appears, then they are
// "Name [1]" and "Name [2]", a third "Name [3]", and so on.
//
// Threads: nothing is locked. The constructor and UpdateDisplayAdapters belong to one thread
// while nobody reads the list; the finds and the counts may then be read from any thread.
// MeasureDisplayDeviceFrequency and LoadLibraryW may be called from any thread; LoadLibraryW
// never changes the process's current directory.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Data/Collection.h"
#include "Platform/Display.h"
#include "Platform/Library.h"
#include "Platform/Platform.h"
#include "Platform/Windows.h"

namespace Quenstrel::Common
{

class cSystemInfo;
QUENSTREL_SINGLETON_DECLARE(cSystemInfo)

struct sDisplayAdapterInfo;

// Desktop coordinates.
struct sDisplayRect
{
    int32_t mLeft = 0;
    int32_t mTop = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;

    bool operator==(const sDisplayRect& other) const
    {
        return mLeft == other.mLeft && mTop == other.mTop && mWidth == other.mWidth && mHeight == other.mHeight;
    }
    bool operator!=(const sDisplayRect& other) const { return !(*this == other); }
};

// One output of an adapter that is attached to the desktop.
struct QUENSTREL_COMMON_API sDisplayDeviceInfo
{
    // The owning adapter's record; valid until the list is rebuilt.
    const sDisplayAdapterInfo* mAdapterInfo = nullptr;
    // The friendly name of the output's active monitor, numbered; empty when none was found.
    cString mName;
    Platform::MonitorHandle mMonitor = Platform::MonitorHandle::None;
    // The desktop's name of the output's display device, numbered.
    cString mDeviceName;
    sDisplayRect mDesktopRect;
    // In device pixels.
    sDisplayRect mPhysicalRect;
    // Hz, measured when the list was built.
    double mFrequency = 0.0;
    // Valid for as long as the display back-end is installed, also after a rebuild.
    Platform::DisplayOutputHandle mOutput = Platform::DisplayOutputHandle::None;
};

struct QUENSTREL_COMMON_API sDisplayAdapterInfo
{
    // The adapter's description, numbered.
    cString mName;
    // The adapter's desktop outputs in enumeration order.
    tClassArray<sDisplayDeviceInfo> mDevices;
    Platform::DisplayAdapterHandle mAdapter = Platform::DisplayAdapterHandle::None;
    // In order of preference for performance, from 0.
    uint32_t mIndex = 0;
    Platform::DisplayLuid mLuid;
};

class QUENSTREL_COMMON_API cSystemInfo : public tSingleton<cSystemInfo>
{
public:
    cSystemInfo(const cSystemInfo&) = delete;
    cSystemInfo& operator=(const cSystemInfo&) = delete;

    // The application's display name; "N/A" until the host sets it. The text must outlive the
    // singleton: messages read it at any time.
    const char16_t* mAppName = u"N/A";
    // The host's own; the library neither sets nor reads them.
    int64_t mHostValue1 = 0;
    int64_t mHostValue2 = 0;
    // Where LoadLibraryW looks first, in library form; empty for none.
    cString mLibraryFolder;
    // The host's own.
    cString mHostText;
    bool mHostFlag = false;
    // Filled by the host (from its command line, say).
    cCollection mOptions;

    int NumProcessors() const { return mNumProcessors; }
    // The display back-end the list was built from; valid only while that back-end stays
    // installed.
    Platform::DisplayBackend* DXGIFactory() const { return mDXGIFactory; }
    const tClassArray<sDisplayAdapterInfo>& DisplayAdapters() const { return mAdapters; }

    // Rebuilds the list from the current display back-end, measuring every desktop output's
    // refresh rate (eleven vertical blanks each). A description the back-end fails to read is a
    // fatal error. Records of the old list are gone afterwards; their handles stay valid.
    void UpdateDisplayAdapters();

    // The first adapter whose name equals pName without regard to case; null if none.
    const sDisplayAdapterInfo* FindDisplayAdapter(const cString& pName) const;
    const sDisplayAdapterInfo* FindDisplayAdapter(Platform::DisplayAdapterHandle pAdapter) const;
    const sDisplayAdapterInfo* FindDisplayAdapter(Platform::DisplayLuid pLuid) const;
    // Reads pAdapter's identifier from the back-end and finds by it, so another handle of the
    // same adapter matches too. A failed read is fatal.
    const sDisplayAdapterInfo* FindDisplayAdapterViaLuid(Platform::DisplayAdapterHandle pAdapter) const;
    // Walking adapters and devices in order, the first device whose mName or mDeviceName equals
    // pName without regard to case; null if none.
    const sDisplayDeviceInfo* FindDisplayDevice(const cString& pName) const;
    // The device that shows the window's client area: one whose desktop rectangle equals it
    // (with *pExact set), else the one holding the most of its area (the first of a tie), else
    // null. Null for a hidden window, or one the window source does not know. pExact may be
    // null; it is cleared first.
    const sDisplayDeviceInfo* FindDisplayDeviceOf(Platform::WindowHandle pWindow, bool* pExact) const;

    // The output's refresh rate in Hz from ten vertical-blank intervals, snapped to a frame
    // rate (a 1000/1001 rate within 0.01 Hz, else a whole number). An output that cannot wait,
    // or intervals too short to measure, give 30.
    static double MeasureDisplayDeviceFrequency(Platform::DisplayOutputHandle pOutput);

    // Loads a shared library: pFileName within mLibraryFolder first, then, only when no such
    // file is there, pFileName itself (a bare name by the system's search); a file in the
    // folder that fails to load is the failure, with its last error. Logged when a logger
    // exists: the loading line at level 2, then, one indent deeper, a level-6 line if nothing
    // loaded. None on failure.
    Platform::LibraryHandle LoadLibraryW(const char16_t* pFileName);

private:
    friend class tSingletonBase<cSystemInfo>;

    cSystemInfo();
    ~cSystemInfo() override;

    int mNumProcessors = 1;
    Platform::DisplayBackend* mDXGIFactory = nullptr;
    tClassArray<sDisplayAdapterInfo> mAdapters;
};

}  // namespace Quenstrel::Common
