// cGdiUtils starts and stops the image module for the process and saves images as JPEG, PNG or
// TIFF files, or as PNG bytes in memory. The plugin starts it while its plugin object is built
// and stops it when the object goes; it composes and encodes its button images with cImage.
//
// The saves report like an image object does: true on success; otherwise the status is stored
// as the image's last status and the result is false. Misuse (a second start, a stop without a
// start, a failed encoder listing, a missing encoder) is an assertion failure.
//
// Threads: Startup and Shutdown must not run at the same time as each other. The encoder list
// and each save's encoder are looked up once, under a lock; saves may run on any thread at
// once, each on its own image.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Base/String.h"
#include "Platform/Image.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cGdiUtils
{
public:
    cGdiUtils() = delete;

    // The start-up token; 0 while the module is not started.
    static uint64_t sToken;
    // The installed encoders, fetched on the first lookup and kept until the process ends.
    static tArray<Platform::ImageEncoderInfo> sImageEncoders;

    static void Startup();
    static void Shutdown();

    // The identifier of the encoder whose MIME type equals pMimeType exactly (case matters);
    // null when there is none.
    static const Platform::ImageEncoderId* FindImageEncoderID(const char16_t* pMimeType);

    // Quality 0 to 100; above 100 the save fails with InvalidParameter.
    static bool SaveJpeg(Platform::Image* pImage, const cString& pFile, unsigned pQuality);
    static bool SavePng(Platform::Image* pImage, const cString& pFile);
    // On success pBytes holds exactly the PNG file, nothing behind it; on failure it is left
    // as it was.
    static bool SavePng(Platform::Image* pImage, tArray<unsigned char>& pBytes);
    // LZW compression.
    static bool SaveTiff(Platform::Image* pImage, const cString& pFile);
};

}  // namespace Quenstrel::Common
