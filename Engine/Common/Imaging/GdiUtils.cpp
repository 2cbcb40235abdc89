/*
 * Starts and stops the platform's imaging layer and saves images as JPEG, PNG or TIFF. Each save
 * gets its encoder id from CachedEncoder, which on a miss has FindImageEncoderID search a list
 * that is loaded on demand. The platform then does the saving, and Report turns its status into a
 * bool. The token, the list and the cached pointers are shared by all callers; the list is
 * searched under a mutex, while the cached pointers are read without it.
 */
#include "Imaging/GdiUtils.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Base/Debug.h"

// The checks keep the texts this class has always reported.
#define QUENSTREL_GDI_CHECK(ok, text)                                                   \
    do                                                                                  \
    {                                                                                   \
        if (!(ok))                                                                      \
            ::Quenstrel::Common::cDebug::Assert(u"" text, u"" __FILE__, __LINE__, nullptr); \
    } while (0)

namespace Quenstrel::Common
{

using Platform::ImageStatus;

uint64_t cGdiUtils::sToken = 0;
tArray<Platform::ImageEncoderInfo> cGdiUtils::sImageEncoders;

namespace
{

std::mutex& EncoderLock()
{
    static std::mutex sLock;
    return sLock;
}

// A save's encoder, looked up until found and then kept. Every thread may race here: they all
// store the same pointer.
const Platform::ImageEncoderId* CachedEncoder(std::atomic<const Platform::ImageEncoderId*>& pCache, const char16_t* pMimeType)
{
    // The acquire pairs with the release below: a thread that sees the pointer also sees the list
    // entry behind it. A failed lookup stores null, so the next save searches again.
    const Platform::ImageEncoderId* encid = pCache.load(std::memory_order_acquire);
    if (!encid)
    {
        encid = cGdiUtils::FindImageEncoderID(pMimeType);
        pCache.store(encid, std::memory_order_release);
    }
    return encid;
}

std::atomic<const Platform::ImageEncoderId*> sJpegEncoder{nullptr};
std::atomic<const Platform::ImageEncoderId*> sPngFileEncoder{nullptr};
std::atomic<const Platform::ImageEncoderId*> sPngMemoryEncoder{nullptr};
std::atomic<const Platform::ImageEncoderId*> sTiffEncoder{nullptr};

// The image must not be null, which the saves check first. A failure is also recorded in the image
// as its last status.
bool Report(Platform::Image* pImage, ImageStatus pStatus)
{
    if (pStatus == ImageStatus::Ok)
        return true;
    pImage->SetLastStatus(pStatus);
    return false;
}

}  // namespace

void cGdiUtils::Startup()
{
    QUENSTREL_GDI_CHECK(!sToken, "!sToken");
    // The macro evaluates its condition in every build, so the start call itself can stand inside
    // the check.
    QUENSTREL_GDI_CHECK(Platform::StartImaging(sToken) == ImageStatus::Ok, "!GdiplusStartup(&sToken, &GdiplusStartupInput(), 0)");
}

void cGdiUtils::Shutdown()
{
    QUENSTREL_GDI_CHECK(sToken, "sToken");
    Platform::StopImaging(sToken);
    // Startup checks for a zero token, so a later start depends on this reset. The encoder list
    // and the cached pointers are kept.
    sToken = 0;
}

const Platform::ImageEncoderId* cGdiUtils::FindImageEncoderID(const char16_t* pMimeType)
{
    std::lock_guard<std::mutex> lock(EncoderLock());
    // An empty list means it is not loaded yet. Returned pointers lead into its elements, so it
    // must not be resized once filled.
    if (!sImageEncoders.Count())
    {
        uint32_t num = 0, size = 0;
        QUENSTREL_GDI_CHECK(Platform::GetImageEncodersSize(num, size) == ImageStatus::Ok, "!GetImageEncodersSize(&num, &size)");
        sImageEncoders.SetCount(int(num));
        QUENSTREL_GDI_CHECK(Platform::GetImageEncoders(num, size, &sImageEncoders.First()) == ImageStatus::Ok,
                            "!GetImageEncoders(num, size, &sImageEncoders.First())");
    }
    if (!pMimeType)
        return nullptr;
    // The match is exact, case included: "image/PNG" does not find "image/png".
    for (int i = 0; i < sImageEncoders.Count(); ++i)
        if (std::u16string_view(sImageEncoders[i].mimeType) == std::u16string_view(pMimeType))
            return &sImageEncoders[i].id;
    return nullptr;
}

bool cGdiUtils::SaveJpeg(Platform::Image* pImage, const cString& pFile, unsigned pQuality)
{
    const Platform::ImageEncoderId* encid = CachedEncoder(sJpegEncoder, u"image/jpeg");
    QASSERT(encid);
    // A missing image or encoder gives false without a status being set on the image.
    if (!pImage || !encid)
        return false;
    // The parameter is this call's own, so concurrent saves never share it.
    const Platform::EncoderParameter quality{Platform::EncoderParameterKind::Quality, pQuality};
    return Report(pImage, Platform::SaveImageToFile(*pImage, pFile.View(), *encid, &quality, 1));
}

bool cGdiUtils::SavePng(Platform::Image* pImage, const cString& pFile)
{
    const Platform::ImageEncoderId* encid = CachedEncoder(sPngFileEncoder, u"image/png");
    QASSERT(encid);
    if (!pImage || !encid)
        return false;
    return Report(pImage, Platform::SaveImageToFile(*pImage, pFile.View(), *encid));
}

bool cGdiUtils::SavePng(Platform::Image* pImage, tArray<unsigned char>& pBytes)
{
    const Platform::ImageEncoderId* encid = CachedEncoder(sPngMemoryEncoder, u"image/png");
    QASSERT(encid);
    if (!pImage || !encid)
        return false;
    std::vector<uint8_t> bytes;
    // Encoding into a local buffer first leaves pBytes as it was when the save fails.
    if (!Report(pImage, Platform::SaveImageToMemory(*pImage, bytes, *encid)))
        return false;
    pBytes.SetCount(int(bytes.size()));
    if (!bytes.empty())
        std::memcpy(&pBytes.First(), bytes.data(), bytes.size());
    return true;
}

bool cGdiUtils::SaveTiff(Platform::Image* pImage, const cString& pFile)
{
    const Platform::ImageEncoderId* encid = CachedEncoder(sTiffEncoder, u"image/tiff");
    QASSERT(encid);
    if (!pImage || !encid)
        return false;
    const Platform::EncoderParameter compression{Platform::EncoderParameterKind::Compression, Platform::kCompressionLzw};
    return Report(pImage,
                  Platform::SaveImageToFile(*pImage, pFile.View(), *encid, &compression, 1));
}

}  // namespace Quenstrel::Common
