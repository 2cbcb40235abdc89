// wcsptime: the wide-character strptime. It parses a date and time text under a format and
// writes the fields of a struct tm that the format names (tm_sec, tm_min, tm_hour, tm_mday,
// tm_mon, tm_year, tm_wday, tm_yday); the caller sets the others beforehand. Names of days and
// months and the AM/PM markers are English and fixed, white space is the library's own class,
// and nothing consults the process locale. Exported outside the namespace with C++ linkage,
// beside the C library's own functions. Pure: any thread may call it.
//
// Formats: white space skips any white space; another character other than '%' must match
// exactly; a conversion takes at most one modifier ('E' or 'O', only where listed):
//   %%  %a %A (day name)  %b %B %h (month name)  %Ec %c (= %x %X)  %EC %C (century 0-99)
//   %Od %Oe %d %e (1-31)  %D (= %m/%d/%y)  %OH %H %k (0-23)  %OI %I %l (1-12, 12 gives 0)
//   %j (1-366)  %Om %m (1-12)  %OM %M (0-59)  %n %t (any white space)  %p (see below)
//   %r (= %I:%M:%S %p)  %R (= %H:%M)  %OS %S (0-61)  %T (= %H:%M:%S)  %OU %U %OW %W (0-53, not
//   stored)  %Ow %w (0-6)  %Ex %x (= %m/%d/%y)  %EX %X (= %H:%M:%S)  %Ey %Oy %y (0-99)
//   %EY %Y (0-9999)
// Numbers take no sign and no leading blanks, and stop at the digit that would pass the upper
// limit: for 0-59 the text "75" yields 7 and leaves "5".
// Names match their full English form or their three-letter abbreviation, ignoring case.
// %p compares the whole rest of the text with "AM" and then "PM", so it matches only at the
// very end; PM adds 12 to an hour of at most 11.
// Years: %y alone gives 1969-2068; after a %C or %y of the same call (nested formats included)
// it replaces the year within the century. %C alone gives the century's first year; after a %C
// or %y it keeps the year within the century. So "%C%y" on "2024" gives 2024.
#pragma once

#include <ctime>

#include "Platform/Platform.h"

// The position behind the last character parsed, or null when the text does not match (fields
// written before the mismatch keep their values) or an argument is null. An empty format
// returns text itself.
QUENSTREL_COMMON_API char16_t* wcsptime(const char16_t* pText, const char16_t* pFormat, struct tm* pTm);
