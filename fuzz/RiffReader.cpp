// Arbitrary bytes as a RIFF container, walked as deep as it goes: every chunk is entered, read
// in pieces, sought in and left, and chunks are tried as containers of their own. A broken
// container must end in a cRiffException or cStreamException, never in a crash or a read
// outside the input.
#include <cstddef>
#include <cstdint>

#include "Base/Exception.h"
#include "IO/MemoryStream.h"
#include "IO/RiffRW.h"

namespace
{

using namespace Quenstrel::Common;

void Walk(cRiffReader& reader, int depth)
{
    while (!reader.EOS())
    {
        unsigned id = 0;
        reader.Descend(id);
        unsigned char piece[7];
        reader.Read(piece, sizeof piece);
        reader.Seek(0, soEnd);
        reader.Seek(0, soBegin);
        if (depth < 16 && (id & 1))
            Walk(reader, depth + 1);
        else if (depth < 16 && (id & 2))
        {
            unsigned formType = 0;
            cRiffReader inner(reader, formType, 0);
            Walk(inner, depth + 1);
        }
        reader.Ascend();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cMemoryStream stream(data, unsigned(size));
    try
    {
        unsigned formType = 0;
        cRiffReader reader(stream, formType, 0);
        Walk(reader, 0);
    }
    catch (const cException&)
    {
    }
    return 0;
}
