// Vsync providers: objects that know a display's refresh period and may be able to wait for its
// vertical blank, for cFixedFpsTimer to pace by. cVSyncProvider is the base: a name, a period
// (1/30 s until a derived class sets it), an interlace flag and a primary flag, and virtual
// operations that by default cannot wait. cDisplayVSyncProvider is the provider of one output
// of the display back-end (Platform/Display.h), with the period measured on that output.
//
// Providers are reference counted (the last Release deletes them; a new one has no reference)
// and never copied. The counts are atomic, so references may be taken and dropped on several
// threads; the fields are set at construction and only read afterwards. Whether WaitForVBlank
// may be called on several threads at once is up to the provider: the display provider may.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/Object.h"
#include "Base/String.h"
#include "Platform/Display.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cVSyncProvider : public cReferencedObject
{
public:
    cVSyncProvider() = default;
    cVSyncProvider(const cVSyncProvider&) = delete;
    cVSyncProvider& operator=(const cVSyncProvider&) = delete;

    const cString& Name() const { return mName; }
    // Seconds per refresh, or per field when interlaced.
    double Period() const { return mPeriod; }
    bool IsInterlaced() const { return mInterlaced; }
    bool IsPrimary() const { return mPrimary; }

    // True keeps cFixedFpsTimer::SetUnlimited from leaving the provider's pace.
    virtual bool Scheduled() const;
    virtual bool CanWaitForVBlank();
    // Blocks until the next vertical blank; the base returns at once.
    virtual void WaitForVBlank();

protected:
    ~cVSyncProvider() override;

    cString mName;
    bool mPrimary = false;
    double mPeriod = 1.0 / 30.0;
    bool mInterlaced = false;
};

class QUENSTREL_COMMON_API cDisplayVSyncProvider : public cVSyncProvider
{
public:
    // Measures the output's refresh rate at once (eleven vertical blanks, see
    // cSystemInfo::MeasureDisplayDeviceFrequency) and takes the period from it. The output's
    // handle must stay valid for the provider's life, as the display back-end keeps it.
    cDisplayVSyncProvider(const cString& pName, Platform::DisplayOutputHandle pOutput, bool pPrimary);

    Platform::DisplayOutputHandle DXOutput() const { return mOutput; }

    // False for a second of clock time after a wait on the output has failed: a back-end that
    // cannot wait for it (the default has no outputs) would otherwise leave a timer ticking
    // with no pace at all. Then true again, to try once more; a wait that succeeds ends the
    // pause.
    bool CanWaitForVBlank() override;
    // Waits on the display back-end installed at the time of the call.
    void WaitForVBlank() override;

protected:
    ~cDisplayVSyncProvider() override;

private:
    Platform::DisplayOutputHandle mOutput;
    // The clock counter at the last failed wait; kNoFailure after a successful one.
    static constexpr int64_t kNoFailure = INT64_MIN;
    std::atomic<int64_t> mFailedAt{kNoFailure};
};

}  // namespace Quenstrel::Common
