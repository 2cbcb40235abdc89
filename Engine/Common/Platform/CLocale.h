// The C library's floating-point conversions in the C locale's form, whatever locale the process
// or the calling thread has set: the one place of the layer that knows how to reach the C locale.
// Format uses it for the forms its own converters leave to the C library, Text for reading
// floating-point numbers. Internal to the layer, not exported. Thread-safe: the locale is made
// once, on first use, and a call changes nothing that another thread sees.
#pragma once

#include <cstddef>

namespace Quenstrel::Platform
{

// snprintf(buffer, size, format, precision, value) for a format of exactly one floating-point
// conversion that takes its precision as '*' (such as "%#.*g"). Returns what snprintf returns:
// the length of the whole result, which may be size or more (the text is then cut), or -1.
int PrintDoubleInCLocale(char* buffer, size_t size, const char* format, int precision, double value);

// strtod of a terminated text. *used is the number of characters read (0: no number, and the
// result is 0). *outOfRange is true when the value was too large for a double or too small for a
// normal one. The thread's errno is left as it was.
double ParseDoubleInCLocale(const char* text, size_t* used, bool* outOfRange);

}  // namespace Quenstrel::Platform
