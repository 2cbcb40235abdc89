// Raster images in memory and their file formats. An image is a plain block of 32-bit RGBA
// pixels. PNG files and PNG bytes decode into one (every PNG form becomes 8-bit RGBA); one image
// is drawn over another scaled to a rectangle, with bilinear filtering and source-over alpha
// blending; an image encodes as PNG, JPEG (quality 0 to 100) or TIFF (LZW), to memory or to a
// file. The library's cGdiUtils and cImage are built on it; nothing above the library calls it.
//
// Every result is a status in GDI+'s numbering; a failure never throws. The module is started
// before use and stopped after: every operation but the allocation of an image gives
// NotInitialized while no start is in force. Starts nest: each start hands out its own token
// and the module stays usable until every token has been stopped.
//
// Threads: the functions are thread-safe; an Image is a plain value that one thread changes at
// a time (several threads may read one image at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

enum class ImageStatus : uint32_t
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    Win32Error = 7,  // a failing system call; the layer's last error says which
    FileNotFound = 10,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    NotInitialized = 18,
};

// Starts the module and gives a token (never 0) for StopImaging. Ok, or OutOfMemory.
QUENSTREL_COMMON_API ImageStatus StartImaging(uint64_t& token);

// Stops one start; an unknown token does nothing.
QUENSTREL_COMMON_API void StopImaging(uint64_t token);

// True while at least one start is in force.
QUENSTREL_COMMON_API bool ImagingStarted();

class Image;

// Gives `image` the size width x height, all bytes 0. An image that already holds that many
// pixels keeps its buffer, so that images loaded one after another into one value allocate
// once. OutOfMemory for more than 1 GiB of pixels or when memory runs out; InvalidParameter for
// a size of 0; on failure the image is invalid.
QUENSTREL_COMMON_API ImageStatus AllocateImage(Image& image, uint32_t width, uint32_t height);

// An image: Width() x Height() pixels of 4 bytes, R, G, B, A, with straight (not premultiplied)
// alpha, rows top-down without padding. A default image has no pixels and is invalid: what a
// failed load leaves, and what every save refuses with InvalidParameter. LastStatus() is the
// status of the last failed operation on the image (Ok when none failed).
class QUENSTREL_COMMON_API Image
{
public:
    Image() = default;
    // A transparent image (all bytes 0); a size of 0 gives an invalid image.
    Image(uint32_t width, uint32_t height);

    bool IsValid() const { return mWidth != 0 && mHeight != 0; }
    uint32_t Width() const { return mWidth; }
    uint32_t Height() const { return mHeight; }
    size_t Stride() const { return size_t(mWidth) * 4; }
    uint8_t* Pixels() { return mPixels.data(); }
    const uint8_t* Pixels() const { return mPixels.data(); }
    uint8_t* Pixel(uint32_t x, uint32_t y) { return mPixels.data() + y * Stride() + size_t(x) * 4; }
    const uint8_t* Pixel(uint32_t x, uint32_t y) const { return mPixels.data() + y * Stride() + size_t(x) * 4; }

    ImageStatus LastStatus() const { return mLastStatus; }
    void SetLastStatus(ImageStatus status) { mLastStatus = status; }

    // Gives up the pixels: the image becomes invalid.
    void Reset();

private:
    friend ImageStatus AllocateImage(Image& image, uint32_t width, uint32_t height);
    std::vector<uint8_t> mPixels;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    ImageStatus mLastStatus = ImageStatus::Ok;
};

// Loads a PNG file (any bit depth, palette, grey or colour, interlaced or not) into `image`.
// FileNotFound for a missing file or folder, AccessDenied for a directory or a file that may
// not be read, UnknownImageFormat for a file that is not PNG, GenericError for a damaged one,
// Win32Error for another failing call. On success the image keeps its pixel buffer when its
// size matches the file's, and its last status is Ok; on failure the image is invalid and its
// last status is the result.
QUENSTREL_COMMON_API ImageStatus LoadPngFile(std::u16string_view path, Image& image);

// The same for PNG bytes in memory.
QUENSTREL_COMMON_API ImageStatus DecodePng(const void* data, size_t size, Image& image);

// Draws `source` over `target`, scaled to the rectangle of `width` x `height` pixels whose top
// left corner is (x, y) in the target, clipped to the target: bilinear filtering, source-over
// blending. A rectangle of the source's own size at whole offsets copies pixel for pixel.
// InvalidParameter for an invalid image or a negative size; a rectangle outside the target
// draws nothing and is Ok.
QUENSTREL_COMMON_API ImageStatus DrawImage(Image& target, const Image& source, int32_t x, int32_t y, int32_t width, int32_t height);

// The encoders and what they are called; the identifier names one in the save functions.
enum class ImageEncoderId : uint32_t
{
    Png = 1,
    Jpeg = 2,
    Tiff = 3,
};

struct ImageEncoderInfo
{
    ImageEncoderId id;
    const char16_t* codecName;
    const char16_t* formatDescription;
    const char16_t* filenameExtension;  // e.g. u"*.PNG"
    const char16_t* mimeType;           // e.g. u"image/png"
};

// The number of encoders and the bytes their records take (what GetImageEncoders needs).
QUENSTREL_COMMON_API ImageStatus GetImageEncodersSize(uint32_t& count, uint32_t& size);

// Copies the encoder records; InvalidParameter when count or size are not those of
// GetImageEncodersSize. The texts are static and never freed.
QUENSTREL_COMMON_API ImageStatus GetImageEncoders(uint32_t count, uint32_t size, ImageEncoderInfo* encoders);

// Encoder parameters: JPEG takes Quality (0 to 100, default 75), TIFF takes Compression
// (kCompressionLzw, its default). A parameter the encoder does not take, or a value out of
// range, is InvalidParameter.
enum class EncoderParameterKind : uint32_t
{
    Quality = 1,
    Compression = 2,
};

constexpr uint32_t kCompressionLzw = 2;

struct EncoderParameter
{
    EncoderParameterKind kind;
    uint32_t value;
};

// Encodes `image` into `bytes`, which then hold exactly the encoded file. On failure `bytes` is
// empty.
QUENSTREL_COMMON_API ImageStatus SaveImageToMemory(const Image& image, std::vector<uint8_t>& bytes, ImageEncoderId encoder,
                                                   const EncoderParameter* parameters = nullptr, size_t parameterCount = 0);

// Encodes `image` and writes it to a file, replacing one that exists. Nothing is written when
// encoding fails. AccessDenied for a read-only file or a directory; Win32Error when the file
// cannot be opened or written (the layer's last error says why).
QUENSTREL_COMMON_API ImageStatus SaveImageToFile(const Image& image, std::u16string_view path, ImageEncoderId encoder,
                                                 const EncoderParameter* parameters = nullptr, size_t parameterCount = 0);

}  // namespace Quenstrel::Platform
