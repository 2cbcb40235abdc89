// Stream Deck frames into the dispatcher and the plugin's handlers. The input is split at line
// breaks, one frame a line. Records that appear are made to disappear after the input, so the
// plugin's state stays small while slot values and settings carry over from input to input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "JsonReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzHarness::Plugin harness;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> appeared;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string frame = text.substr(start, end - start);
        harness.manager->DispatchMessage(frame);
        // Read as the dispatcher reads it: a frame it refuses could not have made a record appear.
        nlohmann::json parsed;
        if (ParseJsonFrame(frame, parsed) && ReadJsonString(parsed, "event") == "willAppear" && parsed.contains("context") &&
            parsed["context"].is_string())
            appeared.push_back(parsed["context"].get<std::string>());
        start = end + 1;
    }
    for (const std::string& context : appeared)
        harness.Event("willDisappear", "", context, nlohmann::json::object());
    return 0;
}
