// cStringUtils' escaping against plain loops over std::u16string and std::string that apply
// the same rules with a switch or a hash map: backslash escapes both ways, URL escapes both
// ways (in UTF-8), and HTML entities both ways, with and without named entities for non-ASCII
// characters, on a 4,096-character text of mostly ASCII with a share of specials and accented
// letters.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>

#include "Base/StringUtils.h"
#include "Platform/CodePage.h"

using Quenstrel::Common::cString;
using Quenstrel::Common::cStringUtils;

namespace
{

// Builds one fixed text and times each library call and its peer on it through Run. The text is
// made once and kept in two forms, a std::u16string for the peers and a cString for the library.
// The unescape benchmarks first escape the sample outside the timed loop, each side with its own
// escaper, so a change to an escaper also changes the input of its unescape row.
std::u16string SampleText()
{
    std::mt19937 random(12345);
    const std::u16string specials = u"\"&<>\\\t\n'/";
    const std::u16string accents = u"\u00E9\u00FC\u00DF\u20AC\u03B1";
    std::u16string text;
    while (text.size() < 4096)
    {
        // One draw in 20 gives a special and one in 20 an accented character, about 205 of each in
        // 4,096; the other 18 give a letter from a to z.
        const uint32_t kind = random() % 20;
        if (kind == 0)
            text += specials[random() % specials.size()];
        else if (kind == 1)
            text += accents[random() % accents.size()];
        else
            text += char16_t(u'a' + random() % 26);
    }
    return text;
}

const std::u16string& Sample()
{
    // Allocated once and never deleted, so the reference stays valid until the process ends.
    static const std::u16string* text = new std::u16string(SampleText());
    return *text;
}

const cString& SampleString()
{
    static const cString* text = new cString(std::u16string_view(Sample()));
    return *text;
}

// The result of f is a temporary, so building and freeing the output string are part of the time.
// The rate counts characters of the unescaped sample, even where the input is its longer escaped
// form.
template <class F>
void Run(benchmark::State& state, F&& f)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(f());
    state.SetItemsProcessed(state.iterations() * int64_t(Sample().size()));
}

// ---- Backslash escapes ----

std::u16string PeerEscape(const std::u16string& text)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text)
    {
        // Zero means that the character has no one-letter escape.
        char16_t letter = 0;
        switch (c)
        {
        case 7: letter = u'a'; break;
        case 8: letter = u'b'; break;
        case 12: letter = u'f'; break;
        case 10: letter = u'n'; break;
        case 13: letter = u'r'; break;
        case 9: letter = u't'; break;
        case 11: letter = u'v'; break;
        case u'\\': case u'\'': case u'"': letter = c; break;
        default: break;
        }
        if (letter)
            out += {u'\\', letter};
        else if (c < 32 || c >= 127)
            out += {u'\\', u'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15]};
        else
            out += c;
    }
    return out;
}

void BM_Escape(benchmark::State& state) { Run(state, [] { return cStringUtils::Escape(SampleString(), true); }); }
void BM_EscapePeer(benchmark::State& state) { Run(state, [] { return PeerEscape(Sample()); }); }

void BM_Unescape(benchmark::State& state)
{
    const cString escaped = cStringUtils::Escape(SampleString(), true);
    Run(state, [&] { return cStringUtils::Unescape(escaped); });
}

// Scans from left to right and consumes the character after a backslash together with it, so an
// escaped backslash followed by n gives a backslash and an n, not a newline.
std::u16string PeerUnescape(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (text[i] != u'\\' || i + 1 >= text.size())
        {
            out += text[i];
            continue;
        }
        const char16_t letter = text[++i];
        switch (letter)
        {
        case u'a': out += char16_t(7); break;
        case u'b': out += char16_t(8); break;
        case u'f': out += char16_t(12); break;
        case u'n': out += char16_t(10); break;
        case u'r': out += char16_t(13); break;
        case u't': out += char16_t(9); break;
        case u'v': out += char16_t(11); break;
        case u'u':
        {
            char16_t v = 0;
            for (int k = 0; k < 4 && i + 1 < text.size(); ++k)
            {
                const char16_t d = text[++i];
                // The | 0x20 folds upper-case hex letters to lower case, so E gives 14. For 00E9,
                // v runs 0, 0, 14, then 14 * 16 + 9 = 233.
                v = char16_t(v * 16 + (d <= u'9' ? d - u'0' : (d | 0x20) - u'a' + 10));
            }
            out += v;
            break;
        }
        // Covers the backslash and both quotes, which stand for themselves; an unknown letter just
        // loses its backslash.
        default: out += letter; break;
        }
    }
    return out;
}

void BM_UnescapePeer(benchmark::State& state)
{
    const std::u16string escaped = PeerEscape(Sample());
    Run(state, [&] { return PeerUnescape(escaped); });
}

// ---- URL escapes ----

std::string PeerEscapeURL(const std::u16string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    // Escapes work on UTF-8 bytes, not on characters: U+00E9 becomes the bytes C3 A9 and then
    // %C3%A9.
    const std::string bytes = Quenstrel::Platform::Utf16ToUtf8(text);
    std::string out;
    // A byte gives at most three characters, so the output never has to grow.
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes)
    {
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '_')
            out += char(b);
        else
            out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
    return out;
}

std::u16string PeerUnescapeURL(const std::string& text)
{
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Both digits must exist; a percent sign with fewer than two characters after it is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size())
        {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    // Decoded only once all bytes are joined, since one character can span several escapes:
    // %E2%82%AC is the single character U+20AC.
    return Quenstrel::Platform::Utf8ToUtf16(out);
}

// 65001 is the Windows code page number of UTF-8, which matches the peer's conversion.
void BM_EscapeURL(benchmark::State& state) { Run(state, [] { return cStringUtils::EscapeURL(SampleString(), false, 65001); }); }
void BM_EscapeURLPeer(benchmark::State& state) { Run(state, [] { return PeerEscapeURL(Sample()); }); }

void BM_UnescapeURL(benchmark::State& state)
{
    const cString escaped = cStringUtils::EscapeURL(SampleString(), false, 65001);
    Run(state, [&] { return cStringUtils::UnescapeURL(escaped, 65001); });
}

void BM_UnescapeURLPeer(benchmark::State& state)
{
    const std::string escaped = PeerEscapeURL(Sample());
    Run(state, [&] { return PeerUnescapeURL(escaped); });
}

// ---- HTML entities: the peer looks names and characters up in hash maps built from the
// library's own table, so both sides use the same entities ----

const std::unordered_map<char16_t, std::u16string>& PeerNames()
{
    static const auto* map = [] {
        auto* m = new std::unordered_map<char16_t, std::u16string>;
        // A row with a null name ends the table. If a character has several rows, emplace keeps
        // the first.
        for (const cStringUtils::sEntity* row = cStringUtils::sEntities; row->mName; ++row)
            m->emplace(row->mCharacter, u"&" + std::u16string(row->mName) + u";");
        return m;
    }();
    return *map;
}

// Keys are the bare names, without the & and ; that PeerNames adds, because PeerUnescapeHTML cuts
// both off before its lookup.
const std::unordered_map<std::u16string, char16_t>& PeerCharacters()
{
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::u16string, char16_t>;
        for (const cStringUtils::sEntity* row = cStringUtils::sEntities; row->mName; ++row)
            m->emplace(row->mName, row->mCharacter);
        return m;
    }();
    return *map;
}

std::u16string PeerEscapeHTML(const std::u16string& text, bool nonAscii)
{
    const auto& names = PeerNames();
    std::u16string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text)
    {
        // Without nonAscii, characters from 128 up skip the lookup and are copied.
        if (c < 128 || nonAscii)
        {
            const auto found = names.find(c);
            if (found != names.end())
            {
                out += found->second;
                continue;
            }
        }
        out += c;  // the sample has no controls, and its other characters stay
    }
    return out;
}

std::u16string PeerUnescapeHTML(const std::u16string& text)
{
    const auto& characters = PeerCharacters();
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const size_t semicolon = text[i] == u'&' ? text.find(u';', i) : std::u16string::npos;
        // An & with no semicolon within 19 positions is plain text, so a name can have at most 18
        // characters.
        if (semicolon == std::u16string::npos || semicolon - i > 19)
        {
            out += text[i];
            continue;
        }
        // For &lt; at i = 0 the semicolon is at 3, and substr(1, 2) gives lt.
        const auto found = characters.find(text.substr(i + 1, semicolon - i - 1));
        // An unknown name becomes a question mark. Moving i to the semicolon lets the loop's ++i
        // continue just after the entity.
        out += found != characters.end() ? found->second : u'?';
        i = semicolon;
    }
    return out;
}

void BM_EscapeHTML(benchmark::State& state)
{
    const bool nonAscii = state.range(0);
    Run(state, [&] { return cStringUtils::EscapeHTML(SampleString(), nonAscii); });
}

void BM_EscapeHTMLPeer(benchmark::State& state)
{
    const bool nonAscii = state.range(0);
    Run(state, [&] { return PeerEscapeHTML(Sample(), nonAscii); });
}

void BM_UnescapeHTML(benchmark::State& state)
{
    // Escaped with nonAscii on, so the input can also hold entities for the accented characters.
    const cString escaped = cStringUtils::EscapeHTML(SampleString(), true);
    Run(state, [&] { return cStringUtils::UnescapeHTML(escaped); });
}

void BM_UnescapeHTMLPeer(benchmark::State& state)
{
    const std::u16string escaped = PeerEscapeHTML(Sample(), true);
    Run(state, [&] { return PeerUnescapeHTML(escaped); });
}

}  // namespace

BENCHMARK(BM_Escape);
BENCHMARK(BM_EscapePeer);
BENCHMARK(BM_Unescape);
BENCHMARK(BM_UnescapePeer);
BENCHMARK(BM_EscapeURL);
BENCHMARK(BM_EscapeURLPeer);
BENCHMARK(BM_UnescapeURL);
BENCHMARK(BM_UnescapeURLPeer);
// The argument is nonAscii: 0 looks up ASCII characters only, 1 looks up all of them.
BENCHMARK(BM_EscapeHTML)->Arg(0)->Arg(1);
BENCHMARK(BM_EscapeHTMLPeer)->Arg(0)->Arg(1);
BENCHMARK(BM_UnescapeHTML);
BENCHMARK(BM_UnescapeHTMLPeer);

BENCHMARK_MAIN();
