#include "Timing/SystemInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "ChildProcess.h"
#include "FakeDisplay.h"
#include "FakeWindowSource.h"
#include "Logging/LogQueueHandler.h"
#include "Logging/Logger.h"
#include "Platform/FileSystem.h"
#include "Platform/LastError.h"
#include "TestClock.h"
#include "Timing/Timecode.h"

using namespace Quenstrel::Common;
using Quenstrel::Platform::DisplayAdapterHandle;
using Quenstrel::Platform::DisplayLuid;
using Quenstrel::Platform::DisplayOutputHandle;
using Quenstrel::Platform::LibraryHandle;
using TestSupport::FakeDisplay;

namespace
{

// A null pointer gives an empty string. Each UTF-16 unit from 128 up becomes one '?', so a
// character stored as a surrogate pair gives two; expected texts should therefore stay within
// ASCII.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

std::string Narrow(const cString& text)
{
    return Narrow(static_cast<const char16_t*>(text));
}

// Serves both levels of the device tree: the display device that an output drives, and the
// monitors listed below it. The meaning of the flags depends on the level, attached to the desktop
// for the former, active and attached for the latter.
FakeDisplay::DeviceDesc Device(const std::u16string& name, const std::u16string& string, uint32_t flags)
{
    FakeDisplay::DeviceDesc desc;
    desc.name = name;
    desc.string = string;
    desc.flags = flags;
    return desc;
}

// Both bits are needed for a monitor to give its name to a device; either one alone is passed
// over.
constexpr uint32_t kShowing = Quenstrel::Platform::kMonitorActive | Quenstrel::Platform::kMonitorAttached;

// A fresh system information for each test, built from a fake display on a clock that only the
// fake's vertical blanks move.
class cSystemInfoTest : public ::testing::Test
{
protected:
    cSystemInfoTest() : mClock(0) { mDisplay.SetClockAdvance([this](int64_t ns) { mClock.Advance(ns); }); }
    // Dropping the instance before the test lets it script the fake first: the list is built when
    // the instance is created, so one left by an earlier test would hold that test's displays.
    void SetUp() override { cSystemInfo::Done(); }
    void TearDown() override { cSystemInfo::Done(); }

    // The singleton, its list built once from the fake as it stands now.
    static cSystemInfo* Update()
    {
        // Creating the instance already builds the list, so calling UpdateDisplayAdapters here as
        // well would build it twice and double the waits for vertical blanks, which one test
        // counts as exactly 11. An instance that exists is rebuilt instead, after which pointers
        // to its earlier records must not be used.
        if (!cSystemInfo::HasInstance())
            return cSystemInfo::Instance();
        cSystemInfo* info = cSystemInfo::Instance();
        info->UpdateDisplayAdapters();
        return info;
    }

    // An output on the adapter with a monitor of the given friendly name (none for empty) on the
    // display device that the output drives.
    DisplayOutputHandle AddOutput(DisplayAdapterHandle adapter, const std::u16string& deviceName,
                                  const std::u16string& monitor, int32_t left = 0, int32_t width = 1920)
    {
        FakeDisplay::OutputScript script;
        script.deviceName = deviceName;
        script.desktopRect = FakeDisplay::Rect(left, 0, width, 1080);
        // The physical rectangle is the desktop one at twice the scale, so a test can tell which
        // of the two a record holds: left -1920 and width 1920 become -3840 and 3840, and the
        // height goes from 1080 to 2160.
        script.physicalRect = FakeDisplay::Rect(left * 2, 0, width * 2, 2160);
        // Handles run from 0x5001 in the order of the calls, which lets a test name the handle it
        // expects.
        script.monitor = Quenstrel::Platform::MonitorHandle(0x5000 + ++mMonitors);
        const DisplayOutputHandle output = mDisplay.AddOutput(adapter, script);
        // The output and the display device are scripted separately and are joined only by the
        // device name. With an empty monitor name no display device is added, so the record's
        // monitor name stays empty unless the test adds a device itself.
        if (!monitor.empty())
            mDisplay.AddDevice(Device(deviceName, u"Adapter", Quenstrel::Platform::kDisplayDeviceAttachedToDesktop),
                               {Device(deviceName + u"\\Monitor0", monitor, kShowing)});
        return output;
    }

    // Declared before the display so that it is destroyed after it: the display holds a callback
    // that advances this clock.
    TestSupport::TestClock mClock;
    FakeDisplay mDisplay;
    int mMonitors = 0;
};

// Every record as text: "adapter" lines and, below each, "  device = monitor" lines.
std::vector<std::string> Describe(const cSystemInfo& info)
{
    // Adapters and devices keep the order of the list, so a comparison checks order and numbering
    // together. A device without a monitor name ends in "= " with the space kept.
    std::vector<std::string> lines;
    const tClassArray<sDisplayAdapterInfo>& adapters = info.DisplayAdapters();
    for (int a = 0; a < adapters.Count(); ++a)
    {
        lines.push_back(Narrow(adapters[a].mName));
        for (int d = 0; d < adapters[a].mDevices.Count(); ++d)
            lines.push_back("  " + Narrow(adapters[a].mDevices[d].mDeviceName) + " = " +
                            Narrow(adapters[a].mDevices[d].mName));
    }
    return lines;
}

}  // namespace

// Each name shared by two or more records gets a number in list order, while a name that occurs
// once stays bare. Names are compared without regard to case but keep their own spelling, so
// "Card" and "CARD" become "Card [1]" and "CARD [2]". Counting runs over the whole list, not per
// adapter, and separately for adapters, devices and monitors, so one "M" of each kind needs no
// number.
TEST_F(cSystemInfoTest, NamesSharedByAdaptersDevicesOrMonitorsAreNumbered)
{
    struct Output
    {
        std::u16string device;
        std::u16string monitor;
    };
    struct Adapter
    {
        std::u16string description;
        std::vector<Output> outputs;
    };
    const struct
    {
        const char* label;
        std::vector<Adapter> adapters;
        std::vector<std::string> expected;
    } cases[] = {
        {"three alike", {{u"D", {}}, {u"D", {}}, {u"D", {}}}, {"D [1]", "D [2]", "D [3]"}},
        {"alike but for case", {{u"Card", {}}, {u"CARD", {}}}, {"Card [1]", "CARD [2]"}},
        {"one between", {{u"A", {}}, {u"B", {}}, {u"A", {}}}, {"A [1]", "B", "A [2]"}},
        {"one monitor name on two adapters",
         {{u"A", {{u"\\\\.\\DISPLAY1", u"M"}}}, {u"B", {{u"\\\\.\\DISPLAY2", u"M"}}}},
         {"A", "  \\\\.\\DISPLAY1 = M [1]", "B", "  \\\\.\\DISPLAY2 = M [2]"}},
        {"device names count across adapters",
         {{u"A", {{u"\\\\.\\DISPLAY1", u""}, {u"\\\\.\\DISPLAY2", u""}}}, {u"B", {{u"\\\\.\\display1", u""}}}},
         {"A", "  \\\\.\\DISPLAY1 [1] = ", "  \\\\.\\DISPLAY2 = ", "B", "  \\\\.\\display1 [2] = "}},
        {"names of different kinds count apart",
         {{u"M", {{u"M", u"M"}}}},
         {"M", "  M = M"}},
        {"no adapter", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        FakeDisplay display;  // in front of the fixture's, for this case alone
        display.SetClockAdvance([this](int64_t ns) { mClock.Advance(ns); });
        // Gives each adapter an identifier of its own, so adapters with the same description still
        // count as different ones.
        uint32_t luid = 1;
        for (const Adapter& adapter : c.adapters)
        {
            const DisplayAdapterHandle handle = display.AddAdapter(adapter.description, DisplayLuid{luid++, 0});
            for (const Output& output : adapter.outputs)
            {
                FakeDisplay::OutputScript script;
                script.deviceName = output.device;
                display.AddOutput(handle, script);
                if (!output.monitor.empty())
                    display.AddDevice(Device(output.device, adapter.description,
                                             Quenstrel::Platform::kDisplayDeviceAttachedToDesktop),
                                      {Device(u"Monitor", output.monitor, kShowing)});
            }
        }
        // The first case creates the singleton and the later ones rebuild it, so both ways of
        // filling the list are covered, and numbers or records left from the case before would
        // show here. The last case expects a rebuild without adapters to leave the list empty.
        EXPECT_EQ(c.expected, Describe(*Update()));
    }
}

// Follows each reported value into its record. The second adapter has no outputs and must still be
// listed, and the first has an output off the desktop ahead of the real one, so the record at
// index 0 proves that skipped outputs leave no gap.
TEST_F(cSystemInfoTest, RecordsTakeWhatTheBackendReports)
{
    // The negative high part shows that the signed half of the identifier is kept as it is.
    const DisplayAdapterHandle gpu = mDisplay.AddAdapter(u"Fast GPU", DisplayLuid{0x1234, -7});
    const DisplayAdapterHandle idle = mDisplay.AddAdapter(u"Idle GPU", DisplayLuid{0x99, 0});
    FakeDisplay::OutputScript hidden;
    hidden.deviceName = u"\\\\.\\DISPLAY9";
    hidden.attachedToDesktop = false;
    mDisplay.AddOutput(gpu, hidden);
    const DisplayOutputHandle main = AddOutput(gpu, u"\\\\.\\DISPLAY1", u"Main", -1920, 1920);

    const cSystemInfo* info = Update();
    EXPECT_EQ(&Quenstrel::Platform::CurrentDisplayBackend(), info->DXGIFactory());
    const tClassArray<sDisplayAdapterInfo>& adapters = info->DisplayAdapters();
    ASSERT_EQ(2, adapters.Count());
    EXPECT_EQ(gpu, adapters[0].mAdapter);
    EXPECT_EQ(0u, adapters[0].mIndex);
    EXPECT_EQ(0x1234u, adapters[0].mLuid.low);
    EXPECT_EQ(-7, adapters[0].mLuid.high);
    EXPECT_EQ(idle, adapters[1].mAdapter);
    EXPECT_EQ(1u, adapters[1].mIndex);
    EXPECT_EQ(0, adapters[1].mDevices.Count()) << "an adapter without desktop outputs keeps an empty list";

    // The output not on the desktop is left out.
    ASSERT_EQ(1, adapters[0].mDevices.Count());
    const sDisplayDeviceInfo& device = adapters[0].mDevices[0];
    // The link back to the adapter must be the address of the element in the list itself, not of a
    // temporary the record was built from.
    EXPECT_EQ(&adapters[0], device.mAdapterInfo);
    EXPECT_EQ(main, device.mOutput);
    EXPECT_EQ(Quenstrel::Platform::MonitorHandle(0x5001), device.mMonitor);
    // Records hold left, top, width and height, while the window rectangles used in other tests
    // hold left, top, right and bottom.
    EXPECT_EQ((sDisplayRect{-1920, 0, 1920, 1080}), device.mDesktopRect);
    EXPECT_EQ((sDisplayRect{-3840, 0, 3840, 2160}), device.mPhysicalRect);
    EXPECT_EQ("Main", Narrow(device.mName));
    EXPECT_EQ(60.0, device.mFrequency) << "the fake's default interval, snapped";
    // One measurement waits 11 times: the first blank marks the start and the next ten give the
    // intervals to average.
    EXPECT_EQ(11, mDisplay.WaitCount(main));

    // A rebuild gives new records with the same handles.
    EXPECT_EQ(gpu, Update()->DisplayAdapters()[0].mAdapter);
}

// Four outputs, each with a different reason for the name it gets. D1 passes over a monitor that
// is only attached and one that is only active, takes "Shown" and ignores the later match. D2
// stays unnamed because its display device is not on the desktop, and D3 because its monitor has
// neither flag. D9 matches no output and adds no record, and "d4" shows that device names are
// joined without regard to case.
TEST_F(cSystemInfoTest, MonitorNameIsTheFirstActiveAttachedMonitorOfAnAttachedDevice)
{
    using Quenstrel::Platform::kDisplayDeviceAttachedToDesktop;
    using Quenstrel::Platform::kMonitorActive;
    using Quenstrel::Platform::kMonitorAttached;
    const DisplayAdapterHandle gpu = mDisplay.AddAdapter(u"GPU", DisplayLuid{1, 0});
    AddOutput(gpu, u"D1", u"");
    AddOutput(gpu, u"D2", u"");
    AddOutput(gpu, u"D3", u"");
    AddOutput(gpu, u"D4", u"");
    mDisplay.AddDevice(Device(u"D1", u"GPU", kDisplayDeviceAttachedToDesktop),
                       {Device(u"m0", u"Off", kMonitorAttached), Device(u"m1", u"Dark", kMonitorActive),
                        Device(u"m2", u"Shown", kShowing), Device(u"m3", u"Later", kShowing)});
    mDisplay.AddDevice(Device(u"D2", u"GPU", 0), {Device(u"m0", u"Detached device", kShowing)});
    mDisplay.AddDevice(Device(u"D3", u"GPU", kDisplayDeviceAttachedToDesktop), {Device(u"m0", u"Off", 0)});
    mDisplay.AddDevice(Device(u"D9", u"GPU", kDisplayDeviceAttachedToDesktop), {Device(u"m0", u"No record", kShowing)});
    mDisplay.AddDevice(Device(u"d4", u"GPU", kDisplayDeviceAttachedToDesktop), {Device(u"m0", u"Any case", kShowing)});
    EXPECT_EQ((std::vector<std::string>{"GPU", "  D1 = Shown", "  D2 = ", "  D3 = ", "  D4 = Any case"}),
              Describe(*Update()));
}

TEST_F(cSystemInfoTest, FindsAdaptersAndDevicesInAnyCaseByHandleAndByIdentifier)
{
    // The three identifiers share the low part 0x10 and differ in the high part, so a lookup that
    // compared only one half would return the wrong adapter or find one where nullptr is expected.
    const DisplayAdapterHandle first = mDisplay.AddAdapter(u"Fast GPU", DisplayLuid{0x10, 1});
    const DisplayAdapterHandle second = mDisplay.AddAdapter(u"Slow GPU", DisplayLuid{0x10, 2});
    AddOutput(first, u"\\\\.\\DISPLAY1", u"Left Monitor");
    AddOutput(second, u"\\\\.\\DISPLAY2", u"Right Monitor");
    // A second handle value for the same adapter. The lookup by handle compares values and misses
    // it; the lookup through the identifier asks the back-end for the adapter's description and
    // finds the record.
    const DisplayAdapterHandle alias = mDisplay.AliasOf(second);
    const DisplayAdapterHandle stranger = mDisplay.AliasOf(mDisplay.AddAdapter(u"Stranger", DisplayLuid{0x10, 3}));
    const cSystemInfo* info = Update();
    // These point into the list, so the list must not be rebuilt while they are in use.
    const sDisplayAdapterInfo* fast = &info->DisplayAdapters()[0];
    const sDisplayAdapterInfo* slow = &info->DisplayAdapters()[1];
    ASSERT_EQ(3, info->DisplayAdapters().Count());
    const sDisplayAdapterInfo* strange = &info->DisplayAdapters()[2];

    const struct
    {
        const char* label;
        const sDisplayAdapterInfo* found;
        const sDisplayAdapterInfo* expected;
    } adapters[] = {
        {"name", info->FindDisplayAdapter(cString(u"Fast GPU")), fast},
        {"name in another case", info->FindDisplayAdapter(cString(u"sLOW gpu")), slow},
        {"unknown name", info->FindDisplayAdapter(cString(u"GPU")), nullptr},
        {"handle", info->FindDisplayAdapter(second), slow},
        {"another handle of it", info->FindDisplayAdapter(alias), nullptr},
        {"unknown handle", info->FindDisplayAdapter(DisplayAdapterHandle(0x7777)), nullptr},
        {"identifier", info->FindDisplayAdapter(DisplayLuid{0x10, 2}), slow},
        {"identifier's low part alone", info->FindDisplayAdapter(DisplayLuid{0x10, 9}), nullptr},
        {"identifier's high part alone", info->FindDisplayAdapter(DisplayLuid{0x11, 1}), nullptr},
        {"identifier of a handle", info->FindDisplayAdapterViaLuid(first), fast},
        {"identifier of another handle", info->FindDisplayAdapterViaLuid(alias), slow},
        {"identifier of a third adapter's alias", info->FindDisplayAdapterViaLuid(stranger), strange},
    };
    for (const auto& c : adapters)
        EXPECT_EQ(c.expected, c.found) << c.label;

    const sDisplayDeviceInfo* left = &fast->mDevices[0];
    const sDisplayDeviceInfo* right = &slow->mDevices[0];
    // A device is found by its monitor name as well as by its device name, in any case. The whole
    // name has to match: "Monitor" is part of both monitor names and finds nothing.
    const struct
    {
        const char16_t* name;
        const sDisplayDeviceInfo* expected;
    } devices[] = {
        {u"Left Monitor", left},
        {u"RIGHT monitor", right},
        {u"\\\\.\\DISPLAY2", right},
        {u"\\\\.\\display1", left},
        {u"Monitor", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : devices)
        EXPECT_EQ(c.expected, info->FindDisplayDevice(cString(c.name))) << Narrow(c.name);
}

// The device with the largest overlap wins, and exact is true only if the window covers precisely
// that device's rectangle. For the window from 1800 to 2300, 120 columns lie on the left and 380
// on the right, so the right one is found. From 1820 to 2020 there are 100 on each side, and the
// earlier record is kept. An overlap of zero area, as with a window that touches an edge or is
// empty, counts as no device.
TEST_F(cSystemInfoTest, DeviceOfAWindowIsTheOneShowingMostOfIt)
{
    const DisplayAdapterHandle gpu = mDisplay.AddAdapter(u"GPU", DisplayLuid{1, 0});
    AddOutput(gpu, u"Left", u"", 0, 1920);
    AddOutput(gpu, u"Right", u"", 1920, 1920);
    const cSystemInfo* info = Update();
    const sDisplayDeviceInfo* left = &info->DisplayAdapters()[0].mDevices[0];
    const sDisplayDeviceInfo* right = &info->DisplayAdapters()[0].mDevices[1];

    TestSupport::FakeWindowSource windows;
    const struct
    {
        const char* label;
        bool visible;
        // Given as left, top, right and bottom. From INT32_MIN to INT32_MAX the width is
        // 4294967295, which does not fit in 32 bits, so the last two cases fail if sizes are
        // worked out in int32_t.
        Quenstrel::Platform::WindowRect client;
        const sDisplayDeviceInfo* expected;
        bool exact;
    } cases[] = {
        {"exactly the right one", true, {1920, 0, 3840, 1080}, right, true},
        {"exactly the left one", true, {0, 0, 1920, 1080}, left, true},
        {"inside the right one", true, {2000, 100, 2100, 200}, right, false},
        {"straddling, more on the right", true, {1800, 0, 2300, 500}, right, false},
        {"straddling, more on the left", true, {1000, 0, 2000, 500}, left, false},
        {"a tie keeps the first", true, {1820, 0, 2020, 500}, left, false},
        {"only touching the left one's edge", true, {-100, 0, 0, 500}, nullptr, false},
        {"off every device", true, {5000, 5000, 5100, 5100}, nullptr, false},
        {"hidden on the right one", false, {1920, 0, 3840, 1080}, nullptr, false},
        {"an empty window on a device", true, {100, 100, 100, 100}, nullptr, false},
        {"as wide as the coordinate range, a tie", true, {INT32_MIN, 0, INT32_MAX, 10}, left, false},
        {"as tall as the coordinate range", true, {2000, INT32_MIN, 2100, INT32_MAX}, right, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestSupport::FakeWindowSource::Info window;
        window.visible = c.visible;
        window.clientRect = c.client;
        const Quenstrel::Platform::WindowHandle handle = windows.Add(window);
        // Starts at the opposite of the expected value, so a call that leaves it unwritten fails
        // the check.
        bool exact = !c.exact;
        EXPECT_EQ(c.expected, info->FindDisplayDeviceOf(handle, &exact));
        EXPECT_EQ(c.exact, exact);
        // The flag is optional: passing null must give the same device.
        EXPECT_EQ(c.expected, info->FindDisplayDeviceOf(handle, nullptr));
        windows.Remove(handle);
    }
    // Starts true to show that the flag is cleared even if the window is unknown and there is
    // nothing to compare.
    bool exact = true;
    EXPECT_EQ(nullptr, info->FindDisplayDeviceOf(Quenstrel::Platform::WindowHandle(0x4242), &exact))
        << "a window the source does not know";
    EXPECT_FALSE(exact);
}

// A screen whose edges lie at the ends of the coordinate range keeps the widest size that
// fits, and windows on it are still found.
TEST_F(cSystemInfoTest, ScreenSpanningTheCoordinateRange)
{
    const DisplayAdapterHandle gpu = mDisplay.AddAdapter(u"GPU", DisplayLuid{1, 0});
    FakeDisplay::OutputScript script;
    script.deviceName = u"Huge";
    // The edges are 4294967295 apart, more than a signed 32-bit width can hold, so the record
    // keeps the left and top edges and limits width and height to INT32_MAX.
    script.desktopRect = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    script.physicalRect = script.desktopRect;
    mDisplay.AddOutput(gpu, script);
    const cSystemInfo* info = Update();
    ASSERT_EQ(1, info->DisplayAdapters()[0].mDevices.Count());
    const sDisplayDeviceInfo& device = info->DisplayAdapters()[0].mDevices[0];
    for (const sDisplayRect& rect : {device.mDesktopRect, device.mPhysicalRect})
    {
        EXPECT_EQ(INT32_MIN, rect.mLeft);
        EXPECT_EQ(INT32_MIN, rect.mTop);
        EXPECT_EQ(INT32_MAX, rect.mWidth);
        EXPECT_EQ(INT32_MAX, rect.mHeight);
    }
    TestSupport::FakeWindowSource windows;
    TestSupport::FakeWindowSource::Info window;
    window.visible = true;
    // With its width limited, the recorded screen runs from -2147483648 to -1. The window lies at
    // negative coordinates to fall inside that part.
    window.clientRect = {-200, -200, -100, -100};
    const Quenstrel::Platform::WindowHandle handle = windows.Add(window);
    EXPECT_EQ(&device, info->FindDisplayDeviceOf(handle, nullptr));
    windows.Remove(handle);
}

// The back-end the list was built from is uninstalled and destroyed; a handle of the one
// installed since is described by that one.
TEST_F(cSystemInfoTest, ViaLuidAsksTheBackendInstalledNow)
{
    cSystemInfo* info = nullptr;
    {
        FakeDisplay earlier;
        earlier.AddAdapter(u"First", DisplayLuid{7, 0});
        earlier.AddAdapter(u"Second", DisplayLuid{8, 0});
        // Builds the list while the earlier display is in front. The records outlive that display,
        // but the handles in them belong to a back-end that is gone after this block.
        info = Update();
    }
    ASSERT_EQ(2, info->DisplayAdapters().Count());
    // Added after the list was built, and the list is not rebuilt. The only link between this
    // handle and the second record is the identifier {8, 0}, read from the fixture's display.
    const DisplayAdapterHandle now = mDisplay.AddAdapter(u"Second", DisplayLuid{8, 0});
    EXPECT_EQ(&info->DisplayAdapters()[1], info->FindDisplayAdapterViaLuid(now));
}

TEST_F(cSystemInfoTest, DevicesKeepTheirAdapterWhenTheListOutgrowsItsFirstBlock)
{
    // Enough adapters to make the list grow while it is being filled. If growth moves the records,
    // each device's pointer to its adapter has to follow to the new address.
    constexpr int kAdapters = 70;
    for (int i = 0; i < kAdapters; ++i)
    {
        // Digits are ASCII, so widening them one char at a time gives correct UTF-16.
        const std::string number = std::to_string(i);
        const DisplayAdapterHandle adapter =
            mDisplay.AddAdapter(u"GPU " + std::u16string(number.begin(), number.end()), DisplayLuid{uint32_t(i), 0});
        AddOutput(adapter, u"\\\\.\\DISPLAY" + std::u16string(number.begin(), number.end()), u"", 1920 * i);
    }
    const cSystemInfo* info = Update();
    const tClassArray<sDisplayAdapterInfo>& adapters = info->DisplayAdapters();
    ASSERT_EQ(kAdapters, adapters.Count());
    for (int i = 0; i < kAdapters; ++i)
    {
        ASSERT_EQ(1, adapters[i].mDevices.Count());
        const sDisplayAdapterInfo* owner = adapters[i].mDevices[0].mAdapterInfo;
        // Compares addresses before anything is read through the pointer. ASSERT stops the test
        // here, so a stale pointer is not followed for its name.
        ASSERT_EQ(&adapters[i], owner) << "adapter " << i;
        EXPECT_EQ("GPU " + std::to_string(i), Narrow(owner->mName));
    }
}

// A description that cannot be read ends the process with code 3, both in a lookup through the
// identifier and in a rebuild of the list.
TEST_F(cSystemInfoTest, FailedDescriptionReadIsFatal)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, so the adapters and failures set up above each EXPECT_EXIT exist there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DisplayAdapterHandle good = mDisplay.AddAdapter(u"Good", DisplayLuid{1, 0});
    const DisplayAdapterHandle bad = mDisplay.AddAdapter(u"Bad", DisplayLuid{2, 0});
    // Another handle of the good adapter. Failing only this handle lets the list build succeed, so
    // the first exit comes from the lookup and not from the update before it.
    const DisplayAdapterHandle badAlias = mDisplay.AliasOf(good);
    mDisplay.FailDescription(badAlias);
    Update();
    EXPECT_EXIT(cSystemInfo::Instance()->FindDisplayAdapterViaLuid(badAlias), ::testing::ExitedWithCode(3),
                "adapt->GetDesc1\\(&adesc\\)");
    // Set only now, because the build above reads this adapter's description and would already
    // have ended the process.
    mDisplay.FailDescription(bad);
    EXPECT_EXIT(Update(), ::testing::ExitedWithCode(3), "Expression: adapt->GetDesc1\\(&adesc\\).*0x80004005");
}

// Uses no fixture and so no fake display. The list is empty, the lookups return nullptr, and
// DXGIFactory still gives the address of the current back-end, not null.
TEST(cSystemInfo, WithoutABackendThereIsNoDisplayAndNoWait)
{
    cSystemInfo::Done();
    const cSystemInfo* info = cSystemInfo::Instance();
    EXPECT_EQ(0, info->DisplayAdapters().Count());
    EXPECT_EQ(&Quenstrel::Platform::CurrentDisplayBackend(), info->DXGIFactory());
    EXPECT_EQ(nullptr, info->FindDisplayAdapter(cString(u"")));
    EXPECT_EQ(nullptr, info->FindDisplayDevice(cString(u"")));
    bool exact = true;
    EXPECT_EQ(nullptr, info->FindDisplayDeviceOf(Quenstrel::Platform::WindowHandle(0x1000), &exact));
    EXPECT_FALSE(exact);
    // 30 is what comes back if nothing can be measured, here for a handle that no back-end knows
    // and for None.
    EXPECT_EQ(30.0, cSystemInfo::MeasureDisplayDeviceFrequency(DisplayOutputHandle(0x10000)));
    EXPECT_EQ(30.0, cSystemInfo::MeasureDisplayDeviceFrequency(DisplayOutputHandle::None));
    cSystemInfo::Done();
}

// The average of ten intervals is turned into a rate and then snapped: to 60000/1001 if it is
// within 0.01 Hz of that, otherwise to the nearest whole number. 16.683 ms is 59.941 Hz and snaps
// to 59.94; 16.7 ms is 59.880 Hz, too far off, and becomes 60; 13.37 ms is 74.79 Hz and becomes
// 75. In the uneven case the ten intervals after the first add up to 165 ms, so the average is
// 16.5 ms, 60.6 Hz, and the result 61.
TEST_F(cSystemInfoTest, MeasuredFrequencySnapsToAFrameRate)
{
    const DisplayAdapterHandle gpu = mDisplay.AddAdapter(u"GPU", DisplayLuid{1, 0});
    // The long first interval ends at the blank that starts the clock and must not count. If it
    // did, the average over eleven would be about 60.6 ms, or 16.5 Hz.
    const std::vector<int64_t> late{500'000'000, 16'683'000};
    const struct
    {
        const char* label;
        std::vector<int64_t> intervals;  // the last one repeats
        double expected;
        bool canWait;
    } cases[] = {
        {"59.94 Hz", {16'683'000}, 60000.0 / 1001.0, true},
        {"close to 59.94 but not within 0.01 Hz", {16'700'000}, 60.0, true},
        {"74.79 Hz", {13'370'000}, 75.0, true},
        {"the first blank only starts the clock", late, 60000.0 / 1001.0, true},
        {"an uneven signal averages 16.5 ms, 60.6 Hz",
         {16'000'000, 16'000'000, 17'000'000, 16'000'000, 17'000'000, 16'000'000, 17'000'000, 16'000'000,
          17'000'000, 16'000'000, 17'000'000},
         61.0, true},
        {"blanks that take no time", {0}, 30.0, true},
        {"an output that cannot wait", {16'683'000}, 30.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        FakeDisplay::OutputScript script;
        script.deviceName = u"D";
        script.intervals = c.intervals;
        script.canWait = c.canWait;
        const DisplayOutputHandle output = mDisplay.AddOutput(gpu, script);
        const double frequency = cSystemInfo::MeasureDisplayDeviceFrequency(output);
        EXPECT_EQ(c.expected, frequency);
        // Blanks that take no time still use all 11 waits before the result falls back to 30,
        // while an output that cannot wait has none counted.
        EXPECT_EQ(c.canWait ? 11 : 0, mDisplay.WaitCount(output));
    }
}

// Takes the number of "processor" lines in /proc/cpuinfo as the expected value, so it needs Linux
// and a processor type whose listing has one such line for each processor.
TEST(cSystemInfo, NumProcessorsCountsTheProcessorsOnline)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    int processors = 0;
    while (std::getline(cpuinfo, line))
        if (line.compare(0, 9, "processor") == 0)
            ++processors;
    // Guards against a listing that could not be opened or has another layout; comparing with zero
    // would then say nothing about NumProcessors.
    ASSERT_GT(processors, 0);
    EXPECT_EQ(processors, cSystemInfo::Instance()->NumProcessors());
    cSystemInfo::Done();
}

TEST(cSystemInfo, OptionsAndHostMembersStartEmpty)
{
    cSystemInfo::Done();
    cSystemInfo* info = cSystemInfo::Instance();
    EXPECT_EQ("N/A", Narrow(info->mAppName));
    EXPECT_EQ(0, info->mHostValue1);
    EXPECT_EQ(0, info->mHostValue2);
    EXPECT_EQ(0, info->mLibraryFolder.Length());
    EXPECT_EQ(0, info->mHostText.Length());
    EXPECT_FALSE(info->mHostFlag);
    EXPECT_EQ(0, info->mOptions.Count());
    // Read back below through a new call to Instance with a default of false, so true can only
    // come from the option stored here, and both calls must return the same object.
    info->mOptions.Insert(u"nowaitvblank", cVariant(true), false);
    EXPECT_TRUE(cSystemInfo::Instance()->mOptions.GetBool(u"nowaitvblank", false));
    cSystemInfo::Done();
}

// The caption of a fatal message comes from the live instance's mAppName. After Done no instance
// is left to supply a name, and the caption falls back to "Error"; the "N/A" of a fresh instance
// does not appear.
TEST(cSystemInfo, MessagesAreCaptionedWithTheApplicationName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cSystemInfo::Done();
    cSystemInfo::Instance()->mAppName = u"Quenstrel Test Host";
    EXPECT_EXIT(cDebug::AssertMessage(u"stop"), ::testing::ExitedWithCode(3), "==== Quenstrel Test Host ====");
    cSystemInfo::Done();
    EXPECT_EXIT(cDebug::AssertMessage(u"stop"), ::testing::ExitedWithCode(3), "==== Error ====");
}

namespace
{

const std::string kLoadable = "libQuenstrelLoadable.so";
// Built from the constant above, so the two must stay in this order: within a file, such objects
// are initialized from top to bottom.
const std::u16string kLoadable16(kLoadable.begin(), kLoadable.end());

// The library loader with a logger whose items the test reads, and the current directory in a
// folder of its own, away from the library.
class cSystemInfoLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cSystemInfo::Done();
        cLogger::Create();
        mLog = new cLogQueueHandler;  // owned by the logger
        // Has to be read before the directory changes on the next line, as TearDown returns to it.
        mSaved = std::filesystem::current_path();
        std::filesystem::current_path(mElsewhere.Path());
        mInfo = cSystemInfo::Instance();
        // QUENSTREL_SUPPORT_DIR has to be an absolute path: canonical resolves a relative one
        // against the current directory, which is the temporary folder by now.
        mInfo->mLibraryFolder = cString(std::u16string_view(
            Quenstrel::Platform::PathFromNative(std::filesystem::canonical(QUENSTREL_SUPPORT_DIR).string())));
    }
    void TearDown() override
    {
        // Comes first so that the process has left the temporary folder before mElsewhere is
        // destroyed, which happens after TearDown.
        std::filesystem::current_path(mSaved);
        cSystemInfo::Done();
        cLogger::Done();
        // Drops texts a test has added. Other loader tests expect the bare text keys in the log
        // and would fail if the added text were still there.
        cTextManager::Done();
    }

    // The logged items as "indent|level|message", oldest first.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> lines;
        sLogItem item;
        while (mLog->FetchItem(item))
            lines.push_back(std::to_string(item.mIndent) + "|" + std::to_string(item.mLevel) + "|" +
                            Narrow(item.mMessage));
        return lines;
    }

    // Tells whether a file is mapped into this process, by looking for a line in its memory map
    // that ends in the path. The map shows resolved paths, so the caller has to pass a canonical
    // one. The size check comes first because the subtraction after it is unsigned and would wrap
    // on a shorter line.
    static bool Mapped(const std::string& path)
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
                return true;
        return false;
    }

    TestSupport::TempDir mElsewhere;
    std::filesystem::path mSaved;
    cLogQueueHandler* mLog = nullptr;
    cSystemInfo* mInfo = nullptr;
};

}  // namespace

TEST_F(cSystemInfoLoadTest, LoadsFromTheLibraryFolderWithoutChangingTheCurrentDirectory)
{
    cTextManager::Instance()->AddText(u"cSystemInfo_LoadingLibrary", u"Loading library %s");
    const std::string here = std::filesystem::current_path().string();
    const std::string path = std::filesystem::canonical(std::string(QUENSTREL_SUPPORT_DIR) + "/" + kLoadable).string();
    // Starts one level deep, so the loader's message must appear at the level of its caller. The
    // item logged after the load has the same indent, which shows that the loader put the level
    // back.
    cLogger::Instance()->Indent();

    const LibraryHandle library = mInfo->LoadLibraryW(kLoadable16.c_str());
    ASSERT_NE(LibraryHandle::None, library);
    cLogger::Instance()->Log(0, llInfo, u"after");
    EXPECT_TRUE(Mapped(path));
    using Directory = const char* (*)();
    // The library's own function reports the directory that was current as it was loaded. This
    // catches a loader that switches to the library folder and back, which a check after the call
    // would miss. The text is read before the library is closed, while the code is still mapped.
    const Directory directoryAtLoad =
        reinterpret_cast<Directory>(Quenstrel::Platform::LibrarySymbol(library, "QuenstrelLoadableDirectoryAtLoad"));
    ASSERT_NE(nullptr, directoryAtLoad);
    EXPECT_EQ(here, directoryAtLoad()) << "the directory while the library loaded";
    EXPECT_EQ(here, std::filesystem::current_path().string());
    EXPECT_EQ((std::vector<std::string>{"1|2|Loading library " + kLoadable, "1|2|after"}), TakeLog());

    EXPECT_TRUE(Quenstrel::Platform::CloseLibrary(library));
    // Libraries are counted by reference, so one close unmaps the file only if the loader opened
    // it once.
    EXPECT_FALSE(Mapped(path));
}

// A library missing from the folder is looked for by the system under its bare name, and an
// absolute path loads whatever the folder is. The support library without a folder must fail,
// which shows that neither the current directory nor an earlier folder setting is searched. An
// empty name fails in the same way as a missing file.
TEST_F(cSystemInfoLoadTest, FallsBackToTheSystemsSearchAndReportsAFailure)
{
    const struct
    {
        const char* label;
        std::u16string folder;
        std::u16string name;
        bool loads;
    } cases[] = {
        {"bare name found by the system", u"", u"libm.so.6", true},
        {"bare name not in the folder", mInfo->mLibraryFolder.View().data(), u"libm.so.6", true},
        {"absolute path", u"\\nowhere", Quenstrel::Platform::PathFromNative(
                                              std::filesystem::canonical(QUENSTREL_SUPPORT_DIR).string()) +
                                              u"\\" + kLoadable16, true},
        {"missing file", mInfo->mLibraryFolder.View().data(), u"libQuenstrelNoSuchLibrary.so", false},
        {"found nowhere without a folder", u"", kLoadable16, false},
        {"empty name", mInfo->mLibraryFolder.View().data(), u"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The table above copied the fixture's folder into its own strings, so overwriting the
        // member here does not change later cases.
        mInfo->mLibraryFolder = c.folder.c_str();
        const std::string here = std::filesystem::current_path().string();
        const LibraryHandle library = mInfo->LoadLibraryW(c.name.c_str());
        EXPECT_EQ(c.loads, library != LibraryHandle::None);
        cLogger::Instance()->Log(0, llInfo, u"after");
        // No texts are added in this test, so the log shows the keys themselves. The failure is
        // reported one level below the loading message, and "after" at level 0 shows that the
        // indent is restored on both paths.
        std::vector<std::string> expected{"0|2|cSystemInfo_LoadingLibrary"};
        if (!c.loads)
            expected.push_back("1|6|cSystemInfo_Failed");
        expected.push_back("0|2|after");
        EXPECT_EQ(expected, TakeLog());
        EXPECT_EQ(here, std::filesystem::current_path().string());
        if (library != LibraryHandle::None)
        {
            EXPECT_TRUE(Quenstrel::Platform::CloseLibrary(library));
        }
    }
}

// A file of the name in the library folder that is no shared object is the failure: the
// system's library of that name is not loaded in its place.
TEST_F(cSystemInfoLoadTest, BrokenCopyInTheFolderIsNotReplacedByTheSystemsOne)
{
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the load reads it.
    std::ofstream(mElsewhere.File("libm.so.6")) << "not an object\n";
    mInfo->mLibraryFolder = cString(std::u16string_view(Quenstrel::Platform::PathFromNative(mElsewhere.Path())));
    const LibraryHandle library = mInfo->LoadLibraryW(u"libm.so.6");
    // Read right after the load and kept, because later calls may replace the last error before it
    // is compared.
    const uint32_t error = Quenstrel::Platform::LastError();
    EXPECT_EQ(LibraryHandle::None, library);
    EXPECT_EQ(193u, error);
    EXPECT_EQ((std::vector<std::string>{"0|2|cSystemInfo_LoadingLibrary", "1|6|cSystemInfo_Failed"}), TakeLog());
    if (library != LibraryHandle::None)
        Quenstrel::Platform::CloseLibrary(library);
}

// With no logger created, both the loading message and the failure have to be skipped without
// ending the call: the missing library still gives None and the system's library still loads. The
// fresh instance has an empty library folder, so both names go to the system's search.
TEST(cSystemInfo, LoadsWithoutALoggerSilently)
{
    cSystemInfo::Done();
    cSystemInfo* info = cSystemInfo::Instance();
    EXPECT_EQ(LibraryHandle::None, info->LoadLibraryW(u"libQuenstrelNoSuchLibrary.so"));
    const LibraryHandle math = info->LoadLibraryW(u"libm.so.6");
    EXPECT_NE(LibraryHandle::None, math);
    Quenstrel::Platform::CloseLibrary(math);
    cSystemInfo::Done();
}
