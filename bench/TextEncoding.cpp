// DetectTextEncoding against glibc's iconv checking the same block as UTF-8 (converting it to
// UTF-16LE, which fails at the first invalid sequence): 64 KB of UTF-8 text, of ASCII text, and
// of UTF-16LE text, where the scan stops at the first zero byte and the zero-byte shares decide.
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/TextEncoding.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;

namespace
{

std::string Utf8Text(bool ascii)
{
    std::mt19937 random(777);
    const std::vector<std::u16string> words = {u"stream", u"caf\u00E9", u"\u00FCber", u"\u6F22\u5B57", u"line\r\n"};
    std::u16string text;
    while (text.size() < 40000)
    {
        text += ascii ? u"plain" : words[random() % words.size()];
        text += u' ';
    }
    std::string bytes = Quenstrel::Platform::Utf16ToUtf8(text);
    bytes.resize(65536, ' ');
    // Cut at a sequence boundary so the block stays valid for iconv.
    while ((bytes.back() & 0xC0) == 0x80 || (unsigned char)bytes.back() >= 0xC0)
        bytes.back() = ' ';
    return bytes;
}

std::string Utf16Text()
{
    const std::string utf8 = Utf8Text(true);
    std::string out;
    for (char c : utf8)
        out += {c, '\0'};
    out.resize(65536);
    return out;
}

const std::string& Block(int which)
{
    static const std::string* blocks = new std::string[3]{Utf8Text(false), Utf8Text(true), Utf16Text()};
    return blocks[which];
}

void BM_DetectTextEncoding(benchmark::State& state)
{
    const std::string& block = Block(int(state.range(0)));
    const sTextEncodingOptions options;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            DetectTextEncoding(options, reinterpret_cast<const unsigned char*>(block.data()), block.size()));
    state.SetBytesProcessed(state.iterations() * int64_t(block.size()));
}

void BM_IconvUtf8Check(benchmark::State& state)
{
    const std::string& block = Block(int(state.range(0)));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> out(block.size() * 2 + 16);
    for (auto _ : state)
    {
        char* in = const_cast<char*>(block.data());
        size_t inLeft = block.size();
        char* to = out.data();
        size_t outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &to, &outLeft));
        benchmark::DoNotOptimize(inLeft);
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * int64_t(block.size()));
}

}  // namespace

// 0: UTF-8 text, 1: ASCII text, 2: UTF-16LE text.
BENCHMARK(BM_DetectTextEncoding)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_IconvUtf8Check)->Arg(0)->Arg(1)->Arg(2);

BENCHMARK_MAIN();
