// The XML reader loading a document of about 10 MB into a collection, against pugixml's and
// libxml2's document parsers (pugi::xml_document::load_buffer, xmlReadMemory) of the same bytes.
// The document is the dialect as settings files hold it: nested elements with attributes,
// repeated elements that become arrays, text with entities and non-ASCII characters. All three
// read the UTF-8 form; the reader reads the writer's own UTF-16LE form as well. Every run builds
// the whole tree and frees it, so the times compare as documents per second. The reader's walk
// of the same document without a collection (every attribute and text read, nothing kept)
// shows how the time divides between parsing and building the tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <libxml/parser.h>
#include <pugixml.hpp>

#include "Data/Collection.h"
#include "Data/XmlReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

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

int ReadIntoCollection(const std::string& pBytes)
{
    cMemoryStream stream(pBytes.data(), unsigned(pBytes.size()));
    cXmlReader reader(stream);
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

void BM_cXmlReader_WalkOnly_Utf8(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
    {
        cMemoryStream stream(text.data(), unsigned(text.size()));
        cXmlReader reader(stream);
        benchmark::DoNotOptimize(Walk(reader));
    }
    Rates(state, text.size());
}

void BM_pugixml(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
    {
        pugi::xml_document document;
        const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
        if (!result)
            state.SkipWithError("pugixml did not read the document");
        benchmark::DoNotOptimize(document.first_child());
    }
    Rates(state, text.size());
}

void BM_libxml2(benchmark::State& state)
{
    const std::string& text = Utf8Document();
    for (auto _ : state)
    {
        xmlDocPtr document = xmlReadMemory(text.data(), int(text.size()), "bench.xml", nullptr, XML_PARSE_HUGE);
        if (!document)
            state.SkipWithError("libxml2 did not read the document");
        benchmark::DoNotOptimize(document);
        xmlFreeDoc(document);
    }
    Rates(state, text.size());
}

}  // namespace

BENCHMARK(BM_cXmlReader_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_cXmlReader_WalkOnly_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_pugixml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libxml2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
