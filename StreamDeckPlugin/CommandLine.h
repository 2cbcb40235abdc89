// The plugin program's command line as the Stream Deck application passes it: exactly four
// flag-value pairs in any order, "-port", "-pluginUUID", "-registerEvent" and "-info", flags
// compared case-sensitively. Used by main before anything else starts. Pure functions: safe from
// any thread.
#pragma once

#include <string>

struct sPluginCommandLine
{
    int mPort = 0;
    std::string mPluginUUID;
    std::string mRegisterEvent;
    std::string mInfo;  // only required to be non-empty; never parsed: neither its syntax nor its depth matters
};

// Reads argv (argc counts the program name). False when argc is not 9, or when after the four
// pairs the port is 0 or a text is empty; a foreign or repeated flag always leaves one of them
// missing. A later pair with the same flag overwrites an earlier one.
bool ReadPluginCommandLine(int pArgc, const char* const* pArgv, sPluginCommandLine& pOut);

// The port as atoi reads it: leading white space, an optional sign, then decimal digits up to the
// first other character; 0 when there are none. Beyond the int range it saturates at INT_MAX or
// INT_MIN instead of wrapping, so a huge value can never land on a real port.
int ParsePortNumber(const char* pText);
