#include "Platform/CLocale.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace Quenstrel::Platform
{

namespace
{

locale_t CLocale()
{
    // Made once and never freed: conversions may run until the process ends.
    static locale_t sLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return sLocale;
}

// snprintf has no locale argument: switch this thread alone to the C locale around it.
class ThreadLocaleScope
{
public:
    ThreadLocaleScope() : mOld(uselocale(CLocale())) {}
    ~ThreadLocaleScope() { uselocale(mOld); }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    locale_t mOld;
};

}  // namespace

int PrintDoubleInCLocale(char* buffer, size_t size, const char* format, int precision, double value)
{
    ThreadLocaleScope cLocale;
    return std::snprintf(buffer, size, format, precision, value);
}

double ParseDoubleInCLocale(const char* text, size_t* used, bool* outOfRange)
{
    int savedErrno = errno;
    errno = 0;
    char* stop = const_cast<char*>(text);
    double value = strtod_l(text, &stop, CLocale());
    *outOfRange = (errno == ERANGE);
    errno = savedErrno;
    *used = size_t(stop - text);
    return value;
}

}  // namespace Quenstrel::Platform
