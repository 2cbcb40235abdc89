// Loading an encrypted file: the input follows a valid header ("RIFF", a size, "QNCR") or, when
// it starts with "R", stands alone with a header of its own, and the file is read with and without a caller key. A
// broken file must end in one of the library's exceptions, never in a crash, an over-read or an
// allocation that the file's size cannot justify (the options cap the memory).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/Exception.h"
#include "IO/CryptedFile.h"
#include "Platform/FileSystem.h"

namespace
{

using namespace Quenstrel::Common;

const std::string& FilePath()
{
    static const std::string path = [] {
        char dir[] = "/tmp/quenstrel-fuzz-crypt-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        return std::string(dir) + "/input.bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes;
    if (size == 0 || data[0] != 'R')
    {
        const uint32_t riffSize = uint32_t(size + 4);
        bytes = "RIFF";
        for (int i = 0; i < 4; ++i)
            bytes += char(riffSize >> (8 * i));
        bytes += "QNCR";
    }
    bytes.append(reinterpret_cast<const char*>(data), size);
    FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (!file)
        abort();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    const std::u16string path = Quenstrel::Platform::PathFromNative(FilePath());
    static const unsigned char key[16] = {1, 2, 3};
    for (const unsigned char* k : {static_cast<const unsigned char*>(nullptr), key})
    {
        try
        {
            tArray<unsigned char> content;
            cCryptedFile::ReadAll(cString(std::u16string_view(path)), content, k);
        }
        catch (const cException&)
        {
        }
    }
    return 0;
}
