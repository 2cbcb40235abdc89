// The XML reader loading a document of about 10 MB into a collection, against pugixml's and
// libxml2's document parsers (pugi::xml_document::load_buffer, xmlReadMemory) of the same bytes.
// The document is the dialect as settings files hold it: nested elements with attributes,
// repeated elements that become arrays, text with entities and non-ASCII characters. All three
// read the UTF-8 form and the writer's own UTF-16LE form (named to the peers; the reader
// detects it). Every run builds the whole tree and frees it, so the times compare as documents
// per second; rates are bytes of the UTF-8 text per second for both forms. The reader's walk of
// the same document without a collection (every attribute and text read, nothing kept) shows
// how the time divides between parsing and building the tree; the TokenPath rows read through
// the token reader's own code instead of the reader's scanner.
//
// The BM_PeakHeap_ runs give the peak of heap bytes in use while one parse runs, above what was
// in use before it: the tree and everything held on the way. Each parse runs once in this
// program started afresh for it, so no reader starts with pools that an earlier run left. The
// bytes are counted by this program's malloc, calloc, realloc, free and aligned allocations
// (operator new, the library's allocators, pugixml's and libxml2's come through them), at the
// size malloc_usable_size gives; counting is switched on only in those processes, so the timed
// runs pay one branch per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <pugixml.hpp>

#include "Data/Collection.h"
#include "Data/XmlReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

#include "HeapPeak.h"

namespace Quenstrel::Common
{

// Switches a reader to the token reader's path, the reader's own scanner's control.
struct cXmlReaderTestHook
{
    static void UseTokenPath(cXmlReader& pReader) { pReader.mScanning = false; }
};

}  // namespace Quenstrel::Common

using namespace Quenstrel::Common;

namespace
{

const std::string& Utf8Document()
{
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<profile name=\"main\" version=\"3\">\r\n";
        for (int i = 0; t.size() < 10u * 1000u * 1000u; ++i)
        {
            const std::string n = std::to_string(i);
            t += "\t<button key=\"" + std::to_string(i % 32) + "\" title=\"Scene \xC3\xA9" + n +
                 "\" color=\"FF8000\" enabled=\"true\">\r\n"
                 "\t\t<action type=\"switch\" target=\"cam" + std::to_string(i % 7) +
                 "\">Switch to camera &amp; fade</action>\r\n"
                 "\t\t<pos>&lt;1.5, " + std::to_string(i % 13) + ", 0.25&gt;</pos>\r\n"
                 "\t\t<tag>key</tag>\r\n\t\t<tag>deck " + n + " \xE4\xB8\xAD</tag>\r\n"
                 "\t</button>\r\n";
        }
        return t + "</profile>\r\n";
    }();
    return text;
}

// As the writer writes it: UTF-16LE code units without a byte-order mark.
const std::string& Utf16Document()
{
    static const std::string bytes = [] {
        const std::u16string wide = Quenstrel::Platform::Utf8ToUtf16(Utf8Document());
        std::string b;
        b.reserve(wide.size() * 2);
        for (char16_t c : wide)
            b += {char(c & 0xFF), char(c >> 8)};
        return b;
    }();
    return bytes;
}

int ReadIntoCollection(const std::string& pBytes, bool pTokenPath = false)
{
    cMemoryStream stream(pBytes.data(), unsigned(pBytes.size()));
    cXmlReader reader(stream);
    if (pTokenPath)
        cXmlReaderTestHook::UseTokenPath(reader);
    cCollection* tree = new cCollection;
    tree->AddRef();
    reader.ReadAllToCollection(tree, false, false);
    const cCollection* profile = tree->FindSubcollection(u"profile");
    const int buttons = profile ? profile->GetArrayCount(u"button") : 0;
    tree->Release();
    return buttons;
}

// Every element, attribute and text, as a caller walking the document reads them.
int Walk(cXmlReader& pReader)
{
    int elements = 0;
    cString name, value;
    while (pReader.Descend(name))
    {
        ++elements;
        while (pReader.ReadAttribute(name, value))
            benchmark::DoNotOptimize(value);
        pReader.ReadContent(value);
        elements += Walk(pReader);
        pReader.Ascend();
    }
    return elements;
}

void Rates(benchmark::State& pState, size_t pBytes)
{
    pState.SetBytesProcessed(int64_t(pState.iterations()) * int64_t(pBytes));
}

void BM_cXmlReader_Utf8(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    int buttons = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buttons = ReadIntoCollection(text));
    if (buttons < 1000)
        state.SkipWithError("the document did not read");
    Rates(state, text.size());
}

void BM_cXmlReader_Utf16(benchmark::State& state)
{
    const std::string& bytes = Utf16Document();
    int buttons = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buttons = ReadIntoCollection(bytes));
    if (buttons < 1000)
        state.SkipWithError("the document did not read");
    Rates(state, Utf8Document().size());
}

// The same read through the token reader's own path, as it was before the scanner.
void BM_cXmlReader_TokenPath_Utf8(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    int buttons = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buttons = ReadIntoCollection(text, true));
    if (buttons < 1000)
        state.SkipWithError("the document did not read");
    Rates(state, text.size());
}

void WalkOnly(benchmark::State& state, bool pTokenPath)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
    {
        cMemoryStream stream(text.data(), unsigned(text.size()));
        cXmlReader reader(stream);
        if (pTokenPath)
            cXmlReaderTestHook::UseTokenPath(reader);
        benchmark::DoNotOptimize(Walk(reader));
    }
    Rates(state, text.size());
}

void BM_cXmlReader_WalkOnly_Utf8(benchmark::State& state) { WalkOnly(state, false); }
void BM_cXmlReader_WalkOnly_TokenPath_Utf8(benchmark::State& state) { WalkOnly(state, true); }

void ParsePugixml(const std::string& pBytes, pugi::xml_encoding pEncoding)
{
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(pBytes.data(), pBytes.size(), pugi::parse_default, pEncoding);
    if (!result)
        abort();
    benchmark::DoNotOptimize(document.first_child());
}

void ParseLibxml2(const std::string& pBytes, const char* pEncoding)
{
    xmlDocPtr document = xmlReadMemory(pBytes.data(), int(pBytes.size()), "bench.xml", pEncoding, XML_PARSE_HUGE);
    if (!document)
        abort();
    benchmark::DoNotOptimize(document);
    xmlFreeDoc(document);
}

void BM_pugixml(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
        ParsePugixml(text, pugi::encoding_utf8);
    Rates(state, text.size());
}

void BM_pugixml_Utf16(benchmark::State& state)
{
    const std::string& bytes = Utf16Document();
    for (auto _ : state)
        ParsePugixml(bytes, pugi::encoding_utf16_le);
    Rates(state, Utf8Document().size());
}

void BM_libxml2(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
        ParseLibxml2(text, nullptr);
    Rates(state, text.size());
}

void BM_libxml2_Utf16(benchmark::State& state)
{
    const std::string& bytes = Utf16Document();
    for (auto _ : state)
        ParseLibxml2(bytes, "UTF-16LE");
    Rates(state, Utf8Document().size());
}

// In the program started afresh for one measurement: builds the parse's input, then counts the
// heap while the parse runs and writes the peak and the blocks to pFd. Returns the exit code.
int MeasurePeak(const std::string& pWhich, int pFd)
{
    const bool wide = pWhich.size() > 6 && pWhich.compare(pWhich.size() - 6, 6, "_utf16") == 0;
    const std::string& bytes = wide ? Utf16Document() : Utf8Document();
    const std::string parser = wide ? pWhich.substr(0, pWhich.size() - 6) : pWhich;
    if (parser != "reader" && parser != "pugixml" && parser != "libxml2")
        return 2;
    xmlInitParser();  // its global tables are not the parse's
    return CountHeapWhile(pFd, [&] {
        if (parser == "reader")
            benchmark::DoNotOptimize(ReadIntoCollection(bytes));
        else if (parser == "pugixml")
            ParsePugixml(bytes, wide ? pugi::encoding_utf16_le : pugi::encoding_utf8);
        else
            ParseLibxml2(bytes, wide ? "UTF-16LE" : nullptr);
    });
}

void PeakHeap(benchmark::State& state, const char* pWhich)
{
    PeakHeap(state, "bench_Xml", pWhich, Utf8Document().size());
}

void BM_PeakHeap_cXmlReader_Utf8(benchmark::State& state) { PeakHeap(state, "reader"); }
void BM_PeakHeap_cXmlReader_Utf16(benchmark::State& state) { PeakHeap(state, "reader_utf16"); }
void BM_PeakHeap_pugixml(benchmark::State& state) { PeakHeap(state, "pugixml"); }
void BM_PeakHeap_pugixml_Utf16(benchmark::State& state) { PeakHeap(state, "pugixml_utf16"); }
void BM_PeakHeap_libxml2(benchmark::State& state) { PeakHeap(state, "libxml2"); }
void BM_PeakHeap_libxml2_Utf16(benchmark::State& state) { PeakHeap(state, "libxml2_utf16"); }

}  // namespace

BENCHMARK(BM_cXmlReader_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_TokenPath_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_WalkOnly_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_WalkOnly_TokenPath_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_pugixml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_pugixml_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libxml2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libxml2_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeakHeap_cXmlReader_Utf8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_cXmlReader_Utf16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_pugixml)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_pugixml_Utf16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_libxml2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_libxml2_Utf16)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strncmp(argv[1], kPeakChild, std::strlen(kPeakChild)) == 0)
        return MeasurePeak(argv[1] + std::strlen(kPeakChild), std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
