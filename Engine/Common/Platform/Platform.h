// Compile-time facts every file of the library relies on: the export macro of the shared
// library and the byte order. Binary formats are still written byte by byte, never by
// overlaying structs; the check only guards the places that read words in place.
#pragma once

#define QUENSTREL_COMMON_API __attribute__((visibility("default")))

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the library assumes a little-endian machine");
