// Quenstrel.StreamDeckPlugin: started by the Stream Deck application with
//   -port <n> -pluginUUID <id> -registerEvent <name> -info <json>
// in any order. Exit code 1 for a bad command line, 0 once the Stream Deck connection has ended
// or could not be made. Writes nothing to the console.
#include "CommandLine.h"
#include "DeckConnectionManager.h"
#include "QuenstrelDeckPlugin.h"
#include "Base/Process.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that all of them inherit it.
    Quenstrel::Common::cProcess::IgnoreBrokenPipe();

    sPluginCommandLine commandLine;
    if (!ReadPluginCommandLine(argc, argv, commandLine))
        return 1;

    // Both live until the process ends and are never destroyed: other threads still use them
    // when the connection is over.
    QuenstrelDeckPlugin* plugin = new QuenstrelDeckPlugin();
    DeckConnectionManager* manager =
        new DeckConnectionManager(commandLine.mPort, commandLine.mPluginUUID, commandLine.mRegisterEvent);
    manager->Attach(*plugin);

    manager->Run();

    // Static destructors must not run under threads that still work.
    Quenstrel::Common::cProcess::End(0);
}
