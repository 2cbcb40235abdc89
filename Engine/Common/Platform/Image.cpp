/*
 * Tracks which starts are in force, allocates pixel buffers, and puts the status checks around the
 * platform codecs. A load reads the whole file, tests the PNG signature and only then decodes; a
 * save encodes completely in memory before it touches the file. Failed loads go through Fail,
 * which empties the image and records the status on it, while saves take a const image and report
 * by return value alone. The token set is the shared state, and its lock is released before any
 * file access or codec work begins.
 */
#include "Platform/Image.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "Platform/FileSystem.h"
#include "Platform/ImageCodec.h"
#include "Platform/LastError.h"

namespace Quenstrel::Platform
{

namespace
{

// The limit itself is allowed: 16384 x 16384 pixels of 4 bytes are exactly 1 << 30.
constexpr size_t kMaxImageBytes = size_t(1) << 30;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Guards both sTokens and sNextToken.
std::mutex sStartLock;
// A set rather than a counter, so stopping one token twice cannot end a start that belongs to
// another caller.
std::set<uint64_t> sTokens;
uint64_t sNextToken = 1;

// Takes sStartLock itself, and std::mutex is not recursive, so it must not be called with the lock
// held. The answer is a snapshot: a later stop does not interrupt an operation that has already
// passed this check.
bool Started()
{
    std::lock_guard<std::mutex> lock(sStartLock);
    return !sTokens.empty();
}

// Records hold only an id and pointers to literals, which is what lets GetImageEncoders copy the
// table bytewise.
const ImageEncoderInfo kEncoders[] = {
    {ImageEncoderId::Png, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"},
    {ImageEncoderId::Jpeg, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
    {ImageEncoderId::Tiff, u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"},
};
constexpr uint32_t kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);

ImageStatus Fail(Image& image, ImageStatus status)
{
    image.Reset();
    image.SetLastStatus(status);
    return status;
}

// A failed read as an image status, from the last error the read left.
ImageStatus ReadFailure(uint32_t error)
{
    switch (error)
    {
        case 2:   // file not found
        case 3:   // path not found
        case 87:  // a name that cannot be a path names no file either
            return ImageStatus::FileNotFound;
        case 5: return ImageStatus::AccessDenied;
        case 8:
        case 14: return ImageStatus::OutOfMemory;
        default: return ImageStatus::Win32Error;
    }
}

// A failed write: only a refusal has a status of its own; a missing folder or a full disk is a
// failing system call.
ImageStatus WriteFailure(uint32_t error)
{
    return error == 5 ? ImageStatus::AccessDenied : ImageStatus::Win32Error;
}

// The whole-file read reports running out of memory as error 8; it throws nothing.
ImageStatus ReadImageFile(std::u16string_view path, std::vector<uint8_t>& bytes)
{
    if (ReadWholeFile(path, bytes))
        return ImageStatus::Ok;
    return ReadFailure(LastError());
}

ImageStatus WriteImageFile(std::u16string_view path, const std::vector<uint8_t>& bytes)
{
    if (WriteWholeFile(path, bytes.data(), bytes.size()))
        return ImageStatus::Ok;
    return WriteFailure(LastError());
}

}  // namespace

ImageStatus StartImaging(uint64_t& token)
{
    std::lock_guard<std::mutex> lock(sStartLock);
    try
    {
        // The number is used up even when the insert throws, so tokens may have gaps but are not
        // handed out twice.
        token = sNextToken++;
        sTokens.insert(token);
    }
    catch (const std::bad_alloc&)
    {
        // A throwing insert leaves the set unchanged, and 0 is never in it, so passing this token
        // to StopImaging does nothing.
        token = 0;
        return ImageStatus::OutOfMemory;
    }
    return ImageStatus::Ok;
}

void StopImaging(uint64_t token)
{
    std::lock_guard<std::mutex> lock(sStartLock);
    sTokens.erase(token);
}

bool ImagingStarted()
{
    return Started();
}

Image::Image(uint32_t width, uint32_t height)
{
    // AllocateImage only returns its status, so it is recorded here: Image(0, 5) is invalid and
    // its LastStatus() is InvalidParameter.
    const ImageStatus status = AllocateImage(*this, width, height);
    if (status != ImageStatus::Ok)
        mLastStatus = status;
}

void Image::Reset()
{
    // Swapping with a temporary frees the memory; clear() would keep the capacity. The last status
    // is left alone.
    std::vector<uint8_t>().swap(mPixels);
    mWidth = 0;
    mHeight = 0;
}

ImageStatus AllocateImage(Image& image, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
    {
        image.Reset();
        return ImageStatus::InvalidParameter;
    }
    if (uint64_t(width) * height * 4 > kMaxImageBytes)
    {
        image.Reset();
        return ImageStatus::OutOfMemory;
    }
    const size_t bytes = size_t(width) * height * 4;
    // Compares bytes, not shape: a 200 x 100 image becomes 100 x 200 in the same 80000 bytes. The
    // old pixels are still there, hence the memset.
    if (image.mPixels.size() == bytes)
    {
        std::memset(image.mPixels.data(), 0, bytes);
    }
    else
    {
        image.Reset();  // a buffer of another size is given back before the new one is taken
        try
        {
            image.mPixels.assign(bytes, 0);
        }
        catch (const std::bad_alloc&)
        {
            return ImageStatus::OutOfMemory;
        }
    }
    // Set last, so a failed allocation leaves both sizes at the 0 that Reset gave them.
    image.mWidth = width;
    image.mHeight = height;
    return ImageStatus::Ok;
}

ImageStatus DecodePng(const void* data, size_t size, Image& image)
{
    if (!Started())
        return Fail(image, ImageStatus::NotInitialized);
    // The null and length tests must come before memcmp reads 8 bytes. An empty file ends here
    // too, as UnknownImageFormat.
    if (!data || size < sizeof(kPngSignature) || std::memcmp(data, kPngSignature, sizeof(kPngSignature)) != 0)
        return Fail(image, ImageStatus::UnknownImageFormat);
    const ImageStatus status = ImageCodec::DecodePng(static_cast<const uint8_t*>(data), size, image);
    // The codec may have sized and partly filled the image before it met the damage, so Fail
    // empties it.
    if (status != ImageStatus::Ok)
        return Fail(image, status);
    image.SetLastStatus(ImageStatus::Ok);
    return ImageStatus::Ok;
}

ImageStatus LoadPngFile(std::u16string_view path, Image& image)
{
    // Tested before the file is read, so without a start even a missing file gives NotInitialized.
    if (!Started())
        return Fail(image, ImageStatus::NotInitialized);
    std::vector<uint8_t> bytes;
    const ImageStatus status = ReadImageFile(path, bytes);
    if (status != ImageStatus::Ok)
        return Fail(image, status);
    return DecodePng(bytes.data(), bytes.size(), image);
}

ImageStatus GetImageEncodersSize(uint32_t& count, uint32_t& size)
{
    if (!Started())
        return ImageStatus::NotInitialized;
    count = kEncoderCount;
    size = uint32_t(sizeof(kEncoders));
    return ImageStatus::Ok;
}

ImageStatus GetImageEncoders(uint32_t count, uint32_t size, ImageEncoderInfo* encoders)
{
    if (!Started())
        return ImageStatus::NotInitialized;
    // Both values must match exactly. With 8-byte pointers a record takes 40 bytes, so the
    // accepted pair is 3 and 120.
    if (count != kEncoderCount || size != sizeof(kEncoders) || !encoders)
        return ImageStatus::InvalidParameter;
    std::memcpy(encoders, kEncoders, sizeof(kEncoders));
    return ImageStatus::Ok;
}

ImageStatus SaveImageToMemory(const Image& image, std::vector<uint8_t>& bytes, ImageEncoderId encoder,
                              const EncoderParameter* parameters, size_t parameterCount)
{
    // Cleared ahead of every check, so the early returns also leave no stale bytes.
    bytes.clear();
    if (!Started())
        return ImageStatus::NotInitialized;
    if (!image.IsValid() || (parameterCount && !parameters))
        return ImageStatus::InvalidParameter;
    int quality = 75;
    for (size_t i = 0; i < parameterCount; ++i)
    {
        const EncoderParameter& parameter = parameters[i];
        // The value is unsigned, so only the upper bound needs a test. If Quality is given twice,
        // the last one wins.
        if (encoder == ImageEncoderId::Jpeg && parameter.kind == EncoderParameterKind::Quality && parameter.value <= 100)
            quality = int(parameter.value);
        else if (encoder == ImageEncoderId::Tiff && parameter.kind == EncoderParameterKind::Compression &&
                 parameter.value == kCompressionLzw)
            continue;
        else
            return ImageStatus::InvalidParameter;
    }
    switch (encoder)
    {
        case ImageEncoderId::Png: return ImageCodec::EncodePng(image, bytes);
        case ImageEncoderId::Jpeg: return ImageCodec::EncodeJpeg(image, quality, bytes);
        case ImageEncoderId::Tiff: return ImageCodec::EncodeTiff(image, bytes);
    }
    // Reached when the caller cast a number that is no ImageEncoderId.
    return ImageStatus::InvalidParameter;
}

ImageStatus SaveImageToFile(const Image& image, std::u16string_view path, ImageEncoderId encoder,
                            const EncoderParameter* parameters, size_t parameterCount)
{
    std::vector<uint8_t> bytes;
    const ImageStatus status = SaveImageToMemory(image, bytes, encoder, parameters, parameterCount);
    if (status != ImageStatus::Ok)
        return status;
    // Encoding has succeeded by now, so a failed encode leaves an existing file as it was.
    return WriteImageFile(path, bytes);
}

}  // namespace Quenstrel::Platform
