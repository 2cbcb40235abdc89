/*
 * Builds the object names both channel ends must agree on, opens or creates what they name, and
 * detects when a held object has been replaced.
 */
#include "Networking/SharedMemChannel.h"

#include <cstddef>
#include <string_view>

#include "Platform/Event.h"

namespace Quenstrel::Common::SharedMemChannel
{

Platform::NamedMapping OpenMapping(const cString& channel, unsigned maxDataSize)
{
    // Channel "A" with a maximum of 1024 gives "A_SharedMemory" of 1028 bytes; widening before the
    // addition avoids 32-bit wrap where size_t is 64-bit.
    const cString name = channel + u"_SharedMemory";
    return Platform::OpenNamedMapping(name.View(), size_t(maxDataSize) + kLengthSize);
}

cEvent* OpenEvent(const cString& channel, const char16_t* suffix)
{
    const cString name = channel + suffix;
    // The probe stays open until the cEvent holds the FIFO too, so a pending token survives.
    Platform::Event probe(name, false, false);
    if (!probe.Valid())
        return nullptr;
    // The caller owns this event and must delete it.
    return new cEvent(false, false, name);
}

bool Replaced(Platform::NamedMapping mapping, const cEvent* processData, const cEvent* dataProcessed)
{
    // One replaced object suffices; null events are skipped before Handle() is called.
    return Platform::NamedMappingReplaced(mapping) || (processData && processData->Handle()->Replaced()) ||
           (dataProcessed && dataProcessed->Handle()->Replaced());
}

}  // namespace Quenstrel::Common::SharedMemChannel
