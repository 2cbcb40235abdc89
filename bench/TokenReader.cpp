// The token reader against nlohmann json's parser:
// - tokens of a JSON text of about 1 MiB (records of numbers, strings with escapes and
//   non-ASCII text, booleans, nested arrays), read from UTF-8 and from UTF-16LE, against
//   nlohmann::json::parse of the same UTF-8 text; every run counts as many items as the
//   reader finds tokens, so the rates compare as tokens per second;
// - tokens of an XML text of about 1 MiB in UTF-8 and UTF-16LE, with comments off as the XML
//   reader reads (no peer of its own: the JSON parse is the reference figure);
// - one string token of 4 MiB, which the reader gathers growing geometrically, against
//   nlohmann parsing the same string.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "Data/TokenReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;

namespace
{

const std::string& JsonText()
{
    static const std::string text = [] {
        std::string t = "[\n";
        for (int i = 0; t.size() < (1u << 20); ++i)
        {
            t += "  {\"id\": " + std::to_string(i) + ", \"name\": \"deck-" + std::to_string(i) +
                 " \xC3\xA9\xE4\xB8\xAD\", \"value\": -" + std::to_string(i % 977) + ".25e3, \"on\": " +
                 (i % 2 ? "true" : "false") + ", \"tags\": [\"key\", \"say \\\"hi\\\"\", null], \"pos\": [1.5, " +
                 std::to_string(i % 13) + ", 0.001]},\n";
        }
        return t + "  {}\n]\n";
    }();
    return text;
}

const std::string& XmlText()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile name=\"main\">\n";
        for (int i = 0; t.size() < (1u << 20); ++i)
            t += "  <button key=\"" + std::to_string(i % 32) + "\" title=\"Scene \xC3\xA9" + std::to_string(i) +
                 "\" color=\"FF8000\">\n    <action type=\"switch\" target=\"cam" + std::to_string(i % 7) +
                 "\">Switch to camera &amp; fade 0.5</action>\n  </button>\n";
        return t + "</profile>\n";
    }();
    return text;
}

std::string Utf16Le(const std::string& pUtf8)
{
    const std::u16string wide = Quenstrel::Platform::Utf8ToUtf16(pUtf8);
    std::string bytes = "\xFF\xFE";
    for (char16_t c : wide)
        bytes += {char(c & 0xFF), char(c >> 8)};
    return bytes;
}

// Reads every token; the count is the same on every run.
int64_t ReadTokens(const std::string& pBytes, bool pJson)
{
    cMemoryStream stream(pBytes.data(), unsigned(pBytes.size()));
    cTokenReader reader(stream, nullptr, 65001);
    if (pJson)
        reader.mStringEscapes = true;
    else
        reader.mComments = false;
    int64_t count = 0;
    while (reader.ReadToken() != tokEOF)
        ++count;
    return count;
}

void Tokens(benchmark::State& pState, const std::string& pBytes, bool pJson)
{
    int64_t tokens = 0;
    for (auto _ : pState)
    {
        tokens = ReadTokens(pBytes, pJson);
        benchmark::DoNotOptimize(tokens);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * tokens);
    pState.SetBytesProcessed(int64_t(pState.iterations()) * int64_t(pBytes.size()));
    pState.counters["tokens"] = double(tokens);
}

void BM_Json_cTokenReader_Utf8(benchmark::State& state) { Tokens(state, JsonText(), true); }

void BM_Json_cTokenReader_Utf16(benchmark::State& state)
{
    static const std::string bytes = Utf16Le(JsonText());
    Tokens(state, bytes, true);
}

void BM_Json_nlohmannParse(benchmark::State& state)
{
    const std::string& text = JsonText();
    const int64_t tokens = ReadTokens(text, true);
    for (auto _ : state)
    {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    // Rated by the same token count, so the items per second compare with the reader's.
    state.SetItemsProcessed(int64_t(state.iterations()) * tokens);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Xml_cTokenReader_Utf8(benchmark::State& state) { Tokens(state, XmlText(), false); }

void BM_Xml_cTokenReader_Utf16(benchmark::State& state)
{
    static const std::string bytes = Utf16Le(XmlText());
    Tokens(state, bytes, false);
}

const std::string& HugeString()
{
    static const std::string text = "\"" + std::string(4u << 20, 's') + "\"";
    return text;
}

void BM_HugeString_cTokenReader(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadTokens(HugeString(), true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(HugeString().size()));
}

void BM_HugeString_nlohmannParse(benchmark::State& state)
{
    for (auto _ : state)
    {
        nlohmann::json value = nlohmann::json::parse(HugeString());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(HugeString().size()));
}

}  // namespace

BENCHMARK(BM_Json_cTokenReader_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_cTokenReader_Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_nlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xml_cTokenReader_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xml_cTokenReader_Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeString_cTokenReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeString_nlohmannParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
