/*
 * Turns the program's arguments into a filled record or a refusal. ReadPluginCommandLine walks
 * them in pairs, sends the port text through ParsePortNumber and tests at the end that nothing is
 * missing. The caller's record is written on success only.
 */
#include "CommandLine.h"

#include <climits>
#include <cstdint>
#include <cstring>

bool ReadPluginCommandLine(int pArgc, const char* const* pArgv, sPluginCommandLine& pOut)
{
    // The program name plus four pairs; the exact count also keeps pArgv[i + 1] in range for the
    // last pair, at i = 7.
    if (pArgc != 9)
        return false;
    sPluginCommandLine line;
    for (int i = 1; i < pArgc; i += 2)
    {
        const char* flag = pArgv[i];
        const char* value = pArgv[i + 1];
        if (std::strcmp(flag, "-port") == 0)
            line.mPort = ParsePortNumber(value);
        else if (std::strcmp(flag, "-pluginUUID") == 0)
            line.mPluginUUID = value;
        else if (std::strcmp(flag, "-registerEvent") == 0)
            line.mRegisterEvent = value;
        else if (std::strcmp(flag, "-info") == 0)
            line.mInfo = value;
    }
    if (line.mPort == 0 || line.mPluginUUID.empty() || line.mRegisterEvent.empty() || line.mInfo.empty())
        return false;
    pOut = line;
    return true;
}

int ParsePortNumber(const char* pText)
{
    const char* p = pText;
    // The C locale's white space, whatever locale the process has.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulated as a magnitude that stops growing once past the int range.
    int64_t magnitude = 0;
    // One past INT_MAX, so that -2147483648 stays exact. Clamping after each digit keeps the next
    // multiplication by ten far inside int64_t.
    const int64_t limit = int64_t(INT_MAX) + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    if (negative)
        return static_cast<int>(-magnitude);  // -limit is INT_MIN
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}
