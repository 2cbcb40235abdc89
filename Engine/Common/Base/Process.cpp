/*
 * Forwards the process calls to the platform layer, which does the work.
 */
#include "Base/Process.h"

#include "Platform/Process.h"

namespace Quenstrel::Common
{

void cProcess::IgnoreBrokenPipe()
{
    Platform::IgnoreBrokenPipe();
}

void cProcess::End(int pExitCode)
{
    Platform::EndProcess(pExitCode);
}

}  // namespace Quenstrel::Common
