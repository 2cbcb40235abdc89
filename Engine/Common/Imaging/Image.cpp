/*
 * Keeps the platform's image type behind a private implementation, so that users of the class need
 * no platform image header. Calls go to the wrapped image or to a platform function whose status
 * becomes a bool. Each constructor allocates an implementation and moves transfer its contents,
 * not the pointer, so the pointer is never null and no method tests it, even after a move.
 */
#include "Imaging/Image.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "Platform/Image.h"

namespace Quenstrel::Common
{

using Platform::ImageStatus;

// LastStatus casts between the two enums without a table, so differing numbers must stop the
// build.
static_assert(uint32_t(eImageStatus::GenericError) == uint32_t(ImageStatus::GenericError) &&
                  uint32_t(eImageStatus::InvalidParameter) == uint32_t(ImageStatus::InvalidParameter) &&
                  uint32_t(eImageStatus::OutOfMemory) == uint32_t(ImageStatus::OutOfMemory) &&
                  uint32_t(eImageStatus::Win32Error) == uint32_t(ImageStatus::Win32Error) &&
                  uint32_t(eImageStatus::FileNotFound) == uint32_t(ImageStatus::FileNotFound) &&
                  uint32_t(eImageStatus::AccessDenied) == uint32_t(ImageStatus::AccessDenied) &&
                  uint32_t(eImageStatus::UnknownImageFormat) == uint32_t(ImageStatus::UnknownImageFormat) &&
                  uint32_t(eImageStatus::NotInitialized) == uint32_t(ImageStatus::NotInitialized),
              "the statuses are passed through as numbers");

struct cImage::sImpl
{
    Platform::Image image;
};

cImage::cImage() : mImpl(new sImpl) {}

cImage::cImage(const cImage& pOther) : mImpl(new sImpl(*pOther.mImpl)) {}

// The moved-from image keeps an implementation of its own and is left invalid.
cImage::cImage(cImage&& pOther) : mImpl(new sImpl(std::move(*pOther.mImpl)))
{
    pOther.mImpl->image.Reset();
}

cImage& cImage::operator=(const cImage& pOther)
{
    if (this != &pOther)
        *mImpl = *pOther.mImpl;
    return *this;
}

cImage& cImage::operator=(cImage&& pOther)
{
    // Without this test, moving an image onto itself would end in the Reset below and lose its
    // pixels.
    if (this != &pOther)
    {
        *mImpl = std::move(*pOther.mImpl);
        pOther.mImpl->image.Reset();
    }
    return *this;
}

// Defined here because the unique_ptr can delete sImpl only where that type is complete.
cImage::~cImage() = default;

bool cImage::IsValid() const
{
    return mImpl->image.IsValid();
}

uint32_t cImage::Width() const
{
    return mImpl->image.Width();
}

uint32_t cImage::Height() const
{
    return mImpl->image.Height();
}

eImageStatus cImage::LastStatus() const
{
    return eImageStatus(uint32_t(mImpl->image.LastStatus()));
}

bool cImage::LoadPng(const cString& pFile)
{
    return Platform::LoadPngFile(pFile.View(), mImpl->image) == ImageStatus::Ok;
}

bool cImage::Draw(const cImage& pSource, int pX, int pY, int pWidth, int pHeight)
{
    const ImageStatus status = Platform::DrawImage(mImpl->image, pSource.mImpl->image, pX, pY, pWidth, pHeight);
    if (status == ImageStatus::Ok)
        return true;
    // The failure is recorded on the target, never on the const source, which other threads may be
    // reading.
    mImpl->image.SetLastStatus(status);
    return false;
}

bool cImage::SavePng(tArray<unsigned char>& pBytes)
{
    // Encoding goes to a local buffer first, so a failure returns before pBytes is touched.
    std::vector<uint8_t> bytes;
    const ImageStatus status = Platform::SaveImageToMemory(mImpl->image, bytes, Platform::ImageEncoderId::Png);
    if (status != ImageStatus::Ok)
    {
        mImpl->image.SetLastStatus(status);
        return false;
    }
    pBytes.SetCount(int(bytes.size()));
    std::memcpy(&pBytes.First(), bytes.data(), bytes.size());  // a PNG file is never empty
    return true;
}

void cImage::Reset()
{
    mImpl->image.Reset();
}

}  // namespace Quenstrel::Common
