// The plugin object as the fuzz targets drive it: one per process, with its own folder of named
// objects (so no engine answers and nothing reaches another run's channels) and a connection
// manager that never connects, so every command is built and serialised and then dropped.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <ftw.h>

#include <nlohmann/json.hpp>

#include "DeckConnectionManager.h"
#include "QuenstrelDeckPlugin.h"

namespace FuzzHarness
{

struct Plugin
{
    QuenstrelDeckPlugin* plugin = nullptr;
    DeckConnectionManager* manager = nullptr;

    Plugin()
    {
        char dir[] = "/tmp/quenstrel-fuzz-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        setenv("QUENSTREL_IPC_DIR", dir, 1);
        // Never destroyed, as in the program.
        plugin = new QuenstrelDeckPlugin();
        manager = new DeckConnectionManager(1, "fuzz-plugin", "registerPlugin");
        manager->Attach(*plugin);
        // The channels hold their objects open from here on; the names are no longer needed,
        // and nothing is left behind however the run ends.
        nftw(dir, [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 8, FTW_DEPTH | FTW_PHYS);
    }

    void Event(const std::string& event, const std::string& action, const std::string& context,
               const nlohmann::json& payload)
    {
        nlohmann::json frame = {{"event", event}, {"action", action}, {"context", context}, {"payload", payload}};
        manager->DispatchMessage(frame.dump());
    }
};

}  // namespace FuzzHarness
