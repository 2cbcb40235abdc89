#include "Platform/Display.h"

#include <gtest/gtest.h>

#include "FakeDisplay.h"

using namespace Quenstrel::Platform;

namespace
{

// Every query of the back-end in use, none of which may find anything.
void ExpectNothing(DisplayBackend& backend)
{
    DisplayAdapterHandle adapter = DisplayAdapterHandle(7);
    EXPECT_FALSE(backend.Adapter(0, adapter));
    DisplayAdapterDesc adesc;
    EXPECT_FALSE(backend.DescribeAdapter(DisplayAdapterHandle(0x100), adesc));
    DisplayOutputHandle output = DisplayOutputHandle::None;
    EXPECT_FALSE(backend.Output(DisplayAdapterHandle(0x100), 0, output));
    DisplayOutputDesc odesc;
    EXPECT_FALSE(backend.DescribeOutput(DisplayOutputHandle(0x10000), odesc));
    DisplayDeviceDesc device;
    EXPECT_FALSE(backend.DisplayDevice(0, device));
    EXPECT_FALSE(backend.Monitor(u"\\\\.\\DISPLAY1", 0, device));
    EXPECT_FALSE(WaitForVerticalBlank(DisplayOutputHandle(0x10000)));
}

}  // namespace

TEST(Display, DefaultBackendReportsNothingAndCannotWait)
{
    ExpectNothing(CurrentDisplayBackend());
}

TEST(Display, InstalledBackendAnswersUntilTheOneBeforeComesBack)
{
    DisplayBackend& original = CurrentDisplayBackend();
    {
        TestSupport::FakeDisplay outer;
        EXPECT_EQ(&outer, &CurrentDisplayBackend());
        const DisplayAdapterHandle adapter = outer.AddAdapter(u"Outer", DisplayLuid{1, 0});
        TestSupport::FakeDisplay::OutputSpec spec;
        spec.deviceName = u"\\\\.\\DISPLAY1";
        const DisplayOutputHandle output = outer.AddOutput(adapter, spec);
        {
            TestSupport::FakeDisplay inner;
            EXPECT_EQ(&inner, &CurrentDisplayBackend());
            ExpectNothing(inner);
            EXPECT_EQ(0, outer.WaitCount(output));
        }
        EXPECT_EQ(&outer, &CurrentDisplayBackend());
        EXPECT_TRUE(WaitForVerticalBlank(output));
        EXPECT_EQ(1, outer.WaitCount(output));

        // Installing by hand hands back the one replaced; null is the default again.
        EXPECT_EQ(&outer, InstallDisplayBackend(nullptr));
        EXPECT_EQ(&original, &CurrentDisplayBackend());
        EXPECT_FALSE(WaitForVerticalBlank(output));
        EXPECT_EQ(nullptr, InstallDisplayBackend(&outer));
    }
    EXPECT_EQ(&original, &CurrentDisplayBackend());
}
