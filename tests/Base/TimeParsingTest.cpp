/*
 * Exercises wcsptime, a strptime for 16-bit text, against hand-written tables, against dates
 * printed by python3's strftime and against glibc's strptime. Each test starts from a struct tm
 * whose fields hold a value that no conversion writes, so a field left alone can be told from a
 * written one. Named works out which fields a format writes, which limits the comparisons with
 * python and with random formats to those fields. The two randomised tests take their seed from
 * TestSupport and print it when a field differs.
 */
#include "Base/TimeParsing.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace
{

// Pointer to an int member of struct tm, so that the checks can walk the fields by index or from a
// list.
typedef int tm::*Field;

// A preset that no conversion writes, so a field left alone is seen.
const int kUnset = -7777;

struct tm Preset()
{
    struct tm tm;
    // Clears the members that the next line does not set, tm_isdst among them, so that no parser
    // is handed indeterminate values.
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = tm.tm_min = tm.tm_hour = tm.tm_mday = tm.tm_mon = tm.tm_year = tm.tm_wday = tm.tm_yday = kUnset;
    return tm;
}

// Copies each byte into one 16-bit unit, which converts ASCII only. The texts in the tables and
// python's output in the C locale stay within it.
std::u16string Wide(const std::string& pText) { return std::u16string(pText.begin(), pText.end()); }

// The text in a heap block of exactly its size, so AddressSanitizer sees any read past its end.
struct Exact
{
    // The extra unit is for the terminating zero, which c_str() provides and the copy below
    // includes.
    explicit Exact(const std::u16string& pText) : data(new char16_t[pText.size() + 1])
    {
        std::memcpy(data.get(), pText.c_str(), (pText.size() + 1) * sizeof(char16_t));
    }
    // Owns the block. A pointer that wcsptime returns into it is valid only as long as this object
    // lives.
    std::unique_ptr<char16_t[]> data;
};

// The fields a format names, by the letters of its conversions (nested formats expanded).
std::vector<Field> Named(const std::string& pFormat)
{
    std::vector<Field> fields;
    // Adds a field once, so that a format such as %w%w does not list the week day twice.
    auto add = [&](Field pField) {
        for (auto f : fields)
            if (f == pField)
                return;
        fields.push_back(pField);
    };
    // Stops one short of the end, since a conversion needs at least one letter after its percent
    // sign.
    for (size_t i = 0; i + 1 < pFormat.size(); ++i)
    {
        if (pFormat[i] != '%')
            continue;
        // Moving i on here also steps over the second sign of %%, so the d in "%%d" is plain text
        // and names nothing.
        char c = pFormat[++i];
        // E and O only modify the letter after them. If the format ends here, the index equals
        // size(), where std::string gives a null character, and the switch falls to its default.
        if (c == 'E' || c == 'O')
            c = pFormat[++i];
        switch (c)
        {
        case 'a': case 'A': case 'w': add(&tm::tm_wday); break;
        case 'b': case 'B': case 'h': case 'm': add(&tm::tm_mon); break;
        case 'd': case 'e': add(&tm::tm_mday); break;
        case 'H': case 'k': case 'I': case 'l': case 'p': add(&tm::tm_hour); break;
        case 'M': add(&tm::tm_min); break;
        case 'S': add(&tm::tm_sec); break;
        case 'j': add(&tm::tm_yday); break;
        case 'y': case 'Y': case 'C': add(&tm::tm_year); break;
        case 'D': case 'x': add(&tm::tm_mon); add(&tm::tm_mday); add(&tm::tm_year); break;
        case 'R': add(&tm::tm_hour); add(&tm::tm_min); break;
        case 'T': case 'X': case 'r': add(&tm::tm_hour); add(&tm::tm_min); add(&tm::tm_sec); break;
        // Our %c is the numeric form, as in "03/15/24 14:03:05", so it names no week day.
        case 'c': for (auto f : {&tm::tm_mon, &tm::tm_mday, &tm::tm_year, &tm::tm_hour, &tm::tm_min, &tm::tm_sec}) add(f); break;
        // White space, %% and the week numbers %U and %W end up here: they take text but write no
        // field.
        default: break;
        }
    }
    return fields;
}

// Entry i here names entry i of kFields. The expected arrays of the tests use the same order, so a
// change to one means changing all of them.
const char* const kFieldNames[] = {"sec", "min", "hour", "mday", "mon", "year", "wday", "yday"};
const Field kFields[] = {&tm::tm_sec, &tm::tm_min, &tm::tm_hour, &tm::tm_mday, &tm::tm_mon, &tm::tm_year, &tm::tm_wday, &tm::tm_yday};

std::string Describe(const struct tm& pTm)
{
    std::ostringstream out;
    for (size_t i = 0; i < 8; ++i)
        out << kFieldNames[i] << '=' << pTm.*kFields[i] << ' ';
    return out.str();
}

}  // namespace

// A number ends before a digit that would take it out of range: %M takes the 7 of "75" and leaves
// the 5. Two-digit years turn at 69, so 68 means 2068 and is stored as 168, while 69 means 1969. A
// name is taken whole if it is all there and otherwise as its three letters, so "Decem" is
// December with 3 characters taken. With %p, 12 AM is hour 0 and 1 pm is hour 13.
TEST(wcsptime, ParsesTheNamedFields)
{
    struct Case
    {
        const char* format;
        const char* text;
        // Characters taken from the start of the text. What follows the match is no error: "07:05
        // rest" gives 5.
        int consumed;  // -1: no match
        // sec min hour mday mon year wday yday; kUnset where the format names nothing
        int fields[8];
    } cases[] = {
        {"%Y-%m-%d", "2024-03-15", 10, {kUnset, kUnset, kUnset, 15, 2, 124, kUnset, kUnset}},
        {"%H:%M", "7:5", 3, {kUnset, 5, 7, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%H:%M", "07:05 rest", 5, {kUnset, 5, 7, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%b %d", "MARCH 3", 7, {kUnset, kUnset, kUnset, 3, 2, kUnset, kUnset, kUnset}},
        {"%b %d", "Mar 3", 5, {kUnset, kUnset, kUnset, 3, 2, kUnset, kUnset, kUnset}},
        {"%B", "Decem", 3, {kUnset, kUnset, kUnset, kUnset, 11, kUnset, kUnset, kUnset}},
        {"%h", "mayday", 3, {kUnset, kUnset, kUnset, kUnset, 4, kUnset, kUnset, kUnset}},
        {"%A %a", "wednesday thu", 13, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 4, kUnset}},
        {"%I %p", "12 AM", 5, {kUnset, kUnset, 0, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%I %p", "1 pm", 4, {kUnset, kUnset, 13, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%l%p", "11Pm", 4, {kUnset, kUnset, 23, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%r", "12:30:45 PM", 11, {45, 30, 12, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%y", "68", 2, {kUnset, kUnset, kUnset, kUnset, kUnset, 168, kUnset, kUnset}},
        {"%y", "69", 2, {kUnset, kUnset, kUnset, kUnset, kUnset, 69, kUnset, kUnset}},
        {"%Ey%%", "05%", 3, {kUnset, kUnset, kUnset, kUnset, kUnset, 105, kUnset, kUnset}},
        {"%Oy", "99", 2, {kUnset, kUnset, kUnset, kUnset, kUnset, 99, kUnset, kUnset}},
        {"%C%y", "2024", 4, {kUnset, kUnset, kUnset, kUnset, kUnset, 124, kUnset, kUnset}},
        {"%EC", "18", 2, {kUnset, kUnset, kUnset, kUnset, kUnset, -100, kUnset, kUnset}},
        {"%M", "75", 1, {kUnset, 7, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},  // leaves "5"
        {"%Y", "123456", 4, {kUnset, kUnset, kUnset, kUnset, kUnset, 1234 - 1900, kUnset, kUnset}},
        {"%j", "366", 3, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 365}},
        {"%w%w", "06", 2, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 6, kUnset}},
        {"%U %OW", "53 00", 5, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%OS", "61", 2, {61, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%k.%Od.%Om.%OH", "0.31.12.23", 10, {kUnset, kUnset, 23, 31, 11, kUnset, kUnset, kUnset}},
        {"%T", "23:59:60", 8, {60, 59, 23, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"%c", "03/15/24 14:03:05", 17, {5, 3, 14, 15, 2, 124, kUnset, kUnset}},
        {"%Ex %EX", "12/31/99 00:00:00", 17, {0, 0, 0, 31, 11, 99, kUnset, kUnset}},
        {"%D%n%R", "01/02/03\t\n 04:05", 16, {kUnset, 5, 4, 2, 0, 103, kUnset, kUnset}},
        // Format white space takes any white space, none included, the Unicode blanks too.
        {" %e\t%t%m ", " \t5 6   ", 8, {kUnset, kUnset, kUnset, 5, 5, kUnset, kUnset, kUnset}},
        {"%d %m", "5    6", 6, {kUnset, kUnset, kUnset, 5, 5, kUnset, kUnset, kUnset}},
        {"%d%m", "56", 2, {kUnset, kUnset, kUnset, 5, 5, kUnset, kUnset, kUnset}},
        {"", "anything", 0, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},
        {"x%%y", "x%y!", 3, {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},
    };
    for (const Case& c : cases)
    {
        const std::u16string text = Wide(c.text);
        const int consumed = c.consumed;
        struct tm tm = Preset();
        // A named object, because end points into its block and is used until the end of this
        // round.
        const Exact exact(text);
        const std::u16string format = Wide(c.format);
        char16_t* end = wcsptime(exact.data.get(), format.c_str(), &tm);
        // Ends the test on a null result, since the next check subtracts from end.
        ASSERT_NE(end, nullptr) << c.format << " on " << c.text;
        EXPECT_EQ(end - exact.data.get(), consumed) << c.format << " on " << c.text;
        // Goes through all eight fields, so a field written without being named by the format
        // fails against kUnset.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(tm.*kFields[i], c.fields[i]) << kFieldNames[i] << " of " << c.format << " on " << c.text;
    }
}

// The pairs cover unknown conversions, modifiers on letters that do not take them (%Ed, %OY,
// %EOd), values just out of range, a sign or blank before a number, cut-off names and formats, and
// literals that differ in case. %p is refused when text follows its marker, as in "AMx", and after
// a %H that read 12 or 13.
TEST(wcsptime, BadInputsGiveNull)
{
    struct Case
    {
        const char* format;
        const char* text;
    } cases[] = {
        {"%q", "1"},           {"%OY", "2024"},      {"%Ed", "1"},       {"%EOd", "1"},   {"%OEd", "1"},
        {"%H:%M", "24:00"},    {"%H:%M", "23:x"},   {"%I", "0"},        {"%I", "13"},    {"%d", "0"},
        {"%d", "32"},          {"%m", "13"},         {"%j", "0"},        {"%j", "367"},   {"%w", "7"},
        {"%S", "62"},          {"%U", "54"},         {"%Y", "-1"},       {"%d", "+1"},    {"%d", " 1"},
        {"%I %p x", "1 PM x"}, {"%p", "AMx"},        {"%p", "A"},        {"%p", ""},      {"%H%p", "13PM"},
        {"%H%p", "12AM"},      {"%a", "We"},         {"%b", "Ja"},       {"%B", "Smarch"}, {"%A", ""},
        {"%", "x"},            {"%E", "x"},          {"%O", "1"},        {"%z", "+0100"}, {"%Z", "UTC"},
        {"%$", "$"},           {"%{", "{"},          {"%Ek", "1"},       {"%Ea", "Mon"},  {"%OC", "20"},
        {"%Om%", "1"},         {"%%", "x"},          {"%E%", "%"},       {"x", ""},       {"ab", "aB"},
        {"%c", "03/15/24"},    {"%D", "03/15/"},    {"%T", "12:00"},    {"%n%d", "x"},   {"%Ox", "01/01/01"},
        {"%s", "0"},           {"%G", "2024"},       {"%u", "1"},        {"%V", "1"},     {"%g", "24"},
    };
    for (const Case& c : cases)
    {
        struct tm tm = Preset();
        const Exact text(Wide(c.text));
        // The temporary format lives until the end of this statement, which is enough for the
        // call.
        EXPECT_EQ(wcsptime(text.data.get(), Wide(c.format).c_str(), &tm), nullptr) << c.format << " on " << c.text;
    }
    struct tm tm = Preset();
    // A null for either text or for the result struct gives null and is not dereferenced.
    EXPECT_EQ(wcsptime(nullptr, u"%d", &tm), nullptr);
    EXPECT_EQ(wcsptime(u"1", nullptr, &tm), nullptr);
    EXPECT_EQ(wcsptime(u"1", u"%d", nullptr), nullptr);
    // The library's white space includes the Unicode blanks.
    EXPECT_NE(wcsptime(u"\u00A0\u30005", u" %d", &tm), nullptr);
    // The no-break space and the ideographic space are both taken by the single blank of the
    // format, and the digit after them is then read.
    EXPECT_EQ(tm.tm_mday, 5);
    // A numeric conversion skips no blanks itself: without a blank in the format the leading
    // no-break space is a mismatch.
    EXPECT_EQ(wcsptime(u"\u00A05", u"%d", &tm), nullptr);
    // Fields written before the mismatch keep their values.
    EXPECT_EQ(wcsptime(u"12:x", u"%H:%M", &tm), nullptr);
    // %H had stored 12 and the colon had matched before %M met the x.
    EXPECT_EQ(tm.tm_hour, 12);
}

// Century and year against glibc's strptime on the same text, with the same preset.
TEST(wcsptime, CenturyMatchesStrptime)
{
    struct Case
    {
        const char* format;
        const char* text;
        // Counted from 1900. "1899" gives -1, and a lone %C means the first year of its century,
        // so "18" is 1800 - 1900 = -100. Century and year combine in either order: "05 17" under
        // "%y %C" is 1705, stored as -195.
        int year;
    } cases[] = {
        {"%C%y", "2024", 124},     {"%C%y", "1899", -1},      {"%C%y", "0005", -1895},  {"%C %y", "17 68", -132},
        {"%y %C", "24 20", 124},   {"%y %C", "05 17", -195},  {"%C", "18", -100},       {"%C", "0", -1900},
        {"%C", "99", 8000},        {"%D %C", "03/15/24 18", -76}, {"%C %D", "19 03/15/99", 99},
        {"%EC%Ey", "1969", 69},    {"%y%C", "0000", -1900},
    };
    for (const Case& c : cases)
    {
        struct tm ours = Preset(), theirs = Preset();
        const std::u16string text = Wide(c.text);
        // The format is a temporary and is gone after this line. That does no harm, as end points
        // into text, which stays.
        char16_t* end = wcsptime(text.c_str(), Wide(c.format).c_str(), &ours);
        ASSERT_NE(end, nullptr) << c.format << " on " << c.text;
        EXPECT_EQ(end - text.c_str(), ptrdiff_t(text.size())) << c.format;
        EXPECT_EQ(ours.tm_year, c.year) << c.format << " on " << c.text;
        ASSERT_NE(strptime(c.text, c.format, &theirs), nullptr) << c.format << " on " << c.text;
        // Besides comparing the parsers, this holds the table's own years against glibc.
        EXPECT_EQ(ours.tm_year, theirs.tm_year) << c.format << " on " << c.text;
    }
}

// Seeded random dates and times printed by python3's strftime, read back field by field.
TEST(wcsptime, ReadsWhatPythonPrints)
{
    const uint32_t seed = TestSupport::TestSeed();
    // Python's format, ours (the C locale's %x %X is our %c), and whether it holds a %y.
    struct Format
    {
        const char* python;
        const char* ours;
        // True where the text gives the year by its last two digits only. %C%y is false because
        // the century makes the year whole.
        bool twoDigitYear;
    } formats[] = {
        {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S", false},
        {"%a %b %d %H:%M:%S %Y", "%a %b %d %H:%M:%S %Y", false},
        {"%A, %B %d, %Y %I:%M:%S %p", "%A, %B %d, %Y %I:%M:%S %p", false},
        {"%x %X", "%c", true},
        {"%D %T", "%D %T", true},
        {"%C%y %j %w", "%C%y %j %w", false},
        {"%h %d %Y %R %U %W", "%h %d %Y %R %U %W", false},
        {"%d/%m/%Y %r", "%d/%m/%Y %r", false},
        {"%y%m%d%H%M%S", "%y%m%d%H%M%S", true},
    };
    std::ostringstream script;
    // Odd rows draw from 1969 to 2068, the years that two digits can name, so the two-digit
    // formats get at least 1500 rows; even rows draw from 1000 to 9999, where %Y has four digits.
    // An offset of up to 366 days can leave a common year, and such a date is put back to 31
    // December of the year drawn, keeping its time of day.
    script << "import random, datetime, sys\n"
              "r = random.Random(" << seed << ")\n"
              "fs = sys.argv[1:]\n"
              "base = datetime.datetime(1000, 1, 1)\n"
              "for i in range(3000):\n"
              "    lo, hi = ((1969, 2068) if i % 2 else (1000, 9999))\n"
              "    y = r.randint(lo, hi)\n"
              "    d = datetime.datetime(y, 1, 1) + datetime.timedelta(seconds=r.randrange(366 * 86400))\n"
              "    if d.year != y: d = d.replace(year=y, month=12, day=31)\n"
              "    t = d.timetuple()\n"
              "    print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, "
              "*[d.strftime(f) for f in fs], sep='\\t')\n";
    // With -c, the arguments after the script become sys.argv[1:], so the printed columns follow
    // the order of formats.
    std::vector<std::string> args = {"-c", script.str()};
    for (const Format& f : formats)
        args.push_back(f.python);
    // The C locale gives English names and the numeric %x and %X that our %c reads.
    TestSupport::ChildProcess python("/usr/bin/python3", args, {{"LC_ALL", "C"}});
    ASSERT_TRUE(python.Started());
    const TestSupport::ChildResult result = python.Wait(std::chrono::seconds(120));
    // Everything below reads the printed rows, so the test ends here with python's own message if
    // the script failed.
    ASSERT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();

    std::istringstream lines(python.StdOut());
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        std::vector<std::string> columns;
        std::istringstream split(line);
        // Split at tabs, since the printed dates hold blanks themselves.
        for (std::string column; std::getline(split, column, '\t');)
            columns.push_back(column);
        // Eight numbers and then one column for each of the nine formats, 17 in all. This is
        // checked before the columns are indexed.
        ASSERT_EQ(columns.size(), 8 + sizeof formats / sizeof formats[0]) << line;
        // In the order printed by the script: year, month, day, hour, minute, second, week day,
        // day of the year. A Sunday is 6 there and becomes (6 + 1) % 7 = 0, and 1 January goes
        // from 1 to 0.
        int v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = std::stoi(columns[size_t(i)]);
        // sec min hour mday mon year wday yday as struct tm counts them; python counts weekdays
        // from Monday and days of the year from 1.
        const int expected[8] = {v[5], v[4], v[3], v[2], v[1] - 1, v[0] - 1900, (v[6] + 1) % 7, v[7] - 1};
        for (size_t k = 0; k < sizeof formats / sizeof formats[0]; ++k)
        {
            // A two-digit year from outside this span cannot be read back: 1850 prints as 50,
            // which means 2050.
            if (formats[k].twoDigitYear && (v[0] < 1969 || v[0] > 2068))
                continue;
            const std::u16string text = Wide(columns[8 + k]);
            struct tm tm = Preset();
            char16_t* end = wcsptime(text.c_str(), Wide(formats[k].ours).c_str(), &tm);
            // The whole column has to be taken before the fields are worth comparing.
            ASSERT_EQ(end, text.c_str() + text.size()) << formats[k].ours << " on " << columns[8 + k];
            for (auto field : Named(formats[k].ours))
            {
                // Position of the field in kFields, which is also its position in expected. Named
                // returns only members that kFields lists, so the search finds one.
                const size_t i = size_t(std::find(std::begin(kFields), std::end(kFields), field) - std::begin(kFields));
                ASSERT_EQ(tm.*field, expected[i]) << kFieldNames[i] << " of " << formats[k].ours << " on "
                                                  << columns[8 + k] << " (seed " << seed << ")";
            }
            ++count;
        }
    }
    // Six formats carry the full year and are compared on all 3000 rows, which makes 18000. The
    // three with two-digit years add at least 1500 each, so a lower count means rows went missing.
    EXPECT_GT(count, 3000 * 6);
}

// Random formats and texts where the two parsers mean the same, against glibc's strptime in
// the C locale: match or mismatch, the characters taken, and every field the format names.
// Left out, being read otherwise by glibc: its %c, modifiers, %U and %W (which make it derive
// dates), %Y beside %C, two %y, and %p anywhere but last after a 12-hour clock.
TEST(wcsptime, RandomFormatsMatchStrptime)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // Gives 0 to pCount - 1. pCount must be above zero, which is why the text is tested for being
    // empty before one of its characters is picked.
    auto pick = [&](int pCount) { return int(random() % unsigned(pCount)); };
    struct Token
    {
        const char* conversion;
        int width;  // digits of a number, 0 for names and fixed formats
        // Largest value in range; the generator also draws the one above it.
        int high;
    };
    const Token numbers[] = {{"%d", 2, 31}, {"%e", 2, 31}, {"%m", 2, 12}, {"%H", 2, 23}, {"%k", 2, 23}, {"%M", 2, 59},
                             {"%S", 2, 61}, {"%j", 3, 366}, {"%w", 1, 6}, {"%I", 2, 12}, {"%l", 2, 12}};
    // "Funday" here and "Jum" below are no names and make both parsers fail. "Sept" is read as Sep
    // and leaves its t to the next part of the format.
    const char* const days[] = {"Sunday", "mon", "TUESDAY", "Wed", "thursday", "Fri", "sAtUrDaY", "Sat", "Funday"};
    const char* const months[] = {"January", "feb", "MARCH", "Apr", "may", "June", "jul", "August", "Sept", "Oct", "November", "dec", "Jum"};
    // Never none: glibc lets a number skip blanks, so a blank the format does not place would
    // be read apart.
    const char* const separators[] = {" ", ":", "-", "/", ",", "  ", "\t", "T"};

    // For a day, pHigh is 31 and the draw runs from 0 to 32, so both 0 and 32 appear as values out
    // of range. One number in three is padded to its width, 5 becoming 005 for a day of the year.
    auto number = [&](int pWidth, int pHigh) {
        // Mostly in range, sometimes just past it or zero-padded.
        int value = pick(pHigh + 2);
        std::string text = std::to_string(value);
        if (pick(3) == 0)
            while (int(text.size()) < pWidth)
                text = "0" + text;
        return text;
    };
    // Rounds in which both parsers matched and their fields were compared.
    int agreedMatches = 0;
    const int kRounds = 20000;
    for (int round = 0; round < kRounds; ++round)
    {
        std::string format, text;
        // Which clocks the format has so far. They decide at the end whether a %p may be added.
        bool twelveHour = false, otherHour = false;
        const int yearMode = pick(7);  // none, %Y, %y, %D, %C, %C and %y, %C and %x
        // One mode fills this at most once per format, so %Y never meets %C and no format has a
        // second two-digit year. Mode 0 leaves the year out.
        std::vector<std::string> yearTokens;
        if (yearMode == 1) yearTokens = {"%Y"};
        if (yearMode == 2) yearTokens = {"%y"};
        if (yearMode == 3) yearTokens = {"%D"};
        if (yearMode == 4) yearTokens = {"%C"};
        if (yearMode == 5) yearTokens = {"%C", "%y"};
        if (yearMode == 6) yearTokens = {"%x", "%C"};
        const int count = 1 + pick(5);
        // An empty string holds the place of a conversion drawn later; the year tokens are put in
        // between.
        std::vector<std::string> order;
        for (int i = 0; i < count; ++i)
            order.push_back("");
        // The position runs from 0 to size(), so a year token can also come first or last, and %y
        // can stand before %C.
        for (const auto& y : yearTokens)
            order.insert(order.begin() + pick(int(order.size()) + 1), y);
        for (size_t i = 0; i < order.size(); ++i)
        {
            const char* separator = separators[pick(8)];
            format += separator;
            text += separator;
            // A blank in the format takes any run of white space, so one more blank in the text
            // must not change the outcome.
            if (separator[0] == ' ' && pick(2))
                text += " ";
            const std::string& token = order[i];
            if (token == "%Y") { format += token; text += std::to_string(pick(10000)); continue; }
            // The draw goes up to 100. Two digits of that are taken, and the last 0 then meets
            // whatever the format has next.
            if (token == "%y" || token == "%C") { format += token; text += number(2, 99); continue; }
            if (token == "%D" || token == "%x") { format += token; text += number(2, 12) + "/" + number(2, 31) + "/" + number(2, 99); continue; }
            // Half of the draws are numbers; week days, months, clocks and blanks or percent signs
            // share the rest evenly.
            switch (pick(8))
            {
            case 0: case 1: case 2: case 3:
            {
                const Token& t = numbers[pick(int(sizeof numbers / sizeof numbers[0]))];
                const char letter = t.conversion[1];
                twelveHour |= letter == 'I' || letter == 'l';
                otherHour |= letter == 'H' || letter == 'k';
                format += t.conversion;
                text += number(t.width, t.high);
                break;
            }
            case 4:
                format += pick(2) ? "%a" : "%A";
                text += days[pick(9)];
                break;
            case 5:
                format += pick(2) ? "%b" : pick(2) ? "%B" : "%h";
                text += months[pick(13)];
                break;
            case 6:
                format += pick(2) ? "%R" : pick(2) ? "%T" : "%X";
                // %R, %T and %X all hold a 24-hour clock, so such a format gets no %p.
                otherHour = true;
                // The last letter of the format tells which clock was just drawn: %R has no
                // seconds, the other two do.
                text += number(2, 23) + ":" + number(2, 59) + (format.back() == 'R' ? "" : ":" + number(2, 61));
                break;
            default:
                format += pick(3) == 0 ? "%%" : pick(2) ? "%n" : "%t";
                // %n and %t also match no white space at all, so the text may add nothing for
                // them.
                text += format.back() == '%' ? "%" : pick(2) ? " \n" : "";
                break;
            }
        }
        // The tail below is added only when there is no %p, because %p fails if text follows its
        // marker.
        const bool withMeridiem = twelveHour && !otherHour && pick(3) == 0;
        if (withMeridiem)
        {
            format += pick(2) ? " %p" : "%p";
            // The character before the %p just added. A blank there means the first form was
            // drawn, as each token put in earlier ends in a letter or a percent sign.
            if (format[format.size() - 3] == ' ')
                text += " ";
            // "XM" is no marker and makes a mismatch.
            const char* markers[] = {"AM", "pm", "Pm", "aM", "XM"};
            text += markers[pick(5)];
        }
        else if (pick(4) == 0)
            text += "+tail";
        // Now and then one character changed, for the mismatches.
        if (pick(4) == 0 && !text.empty())
            text[size_t(pick(int(text.size())))] = "09xa:/%Q"[pick(8)];

        struct tm ours = Preset(), theirs = Preset();
        // Kept in a variable because end points into it.
        const std::u16string wide = Wide(text);
        char16_t* end = wcsptime(wide.c_str(), Wide(format).c_str(), &ours);
        const char* theirEnd = strptime(text.c_str(), format.c_str(), &theirs);
        const std::string where = "'" + format + "' on '" + text + "' (seed " + std::to_string(seed) + ")";
        ASSERT_EQ(end == nullptr, theirEnd == nullptr) << where;
        // After a common mismatch there is no end to compare, and the fields written up to then
        // are not held against each other.
        if (!end)
            continue;
        ASSERT_EQ(end - wide.c_str(), theirEnd - text.c_str()) << where;
        // Only the named fields count: glibc also fills in the week day and the day of the year
        // once it knows the date.
        for (auto field : Named(format))
            ASSERT_EQ(ours.*field, theirs.*field) << where << "\nours   " << Describe(ours) << "\ntheirs " << Describe(theirs);
        ++agreedMatches;
    }
    // Without this bound the test would also pass if both parsers refused nearly everything. More
    // than 2000 of the 20000 rounds have to match.
    EXPECT_GT(agreedMatches, kRounds / 10);
}
