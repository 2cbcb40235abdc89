// cImage is a raster image for the library's users: it loads a PNG file, draws another image
// over itself scaled to a rectangle, and encodes itself as PNG bytes in memory. The plugin
// composes its button images with it: each state's base image loaded into one reused value, the
// icon drawn over it, the result encoded for the Stream Deck.
//
// Pixels are 32-bit RGBA with straight alpha. Operations report like a GDI+ image: true on
// success; on failure false, and LastStatus() says why; nothing throws. Loading, drawing and
// encoding need the imaging module started (cGdiUtils::Startup); before that they fail with
// NotInitialized.
//
// Threads: one thread changes an image at a time; several may read one at once, for instance
// draw the same icon over images of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "Base/Array.h"
#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// Why an image operation failed, in GDI+'s numbering.
enum class eImageStatus : uint32_t
{
    Ok = 0,
    GenericError = 1,      // damaged image data, or an encoder that gave up
    InvalidParameter = 2,  // an invalid image, or a negative size
    OutOfMemory = 3,
    Win32Error = 7,       // a failing system call
    FileNotFound = 10,
    AccessDenied = 12,  // a directory or a file that may not be read
    UnknownImageFormat = 13,
    NotInitialized = 18,  // the imaging module is not started
};

class QUENSTREL_COMMON_API cImage
{
public:
    // An image without pixels: invalid, 0 x 0, LastStatus() Ok.
    cImage();
    cImage(const cImage& pOther);
    cImage(cImage&& pOther);
    cImage& operator=(const cImage& pOther);
    cImage& operator=(cImage&& pOther);
    ~cImage();

    bool IsValid() const;
    uint32_t Width() const;
    uint32_t Height() const;
    // The status of the last failed operation; a successful load starts afresh with Ok.
    eImageStatus LastStatus() const;

    // Loads a PNG file of any bit depth and colour form. When the image already has the file's
    // size it keeps its pixel buffer, so that loading one state after another allocates once.
    // On failure the image is invalid.
    bool LoadPng(const cString& pFile);

    // Draws pSource over this image, scaled to the rectangle pWidth x pHeight whose top left
    // corner is (pX, pY), clipped to this image: bilinear filtering, source-over blending. A
    // rectangle of the source's size at whole offsets copies pixel for pixel; one outside the
    // image draws nothing and succeeds. Fails with InvalidParameter when either image is invalid
    // or a size is negative, leaving this image as it was.
    bool Draw(const cImage& pSource, int pX, int pY, int pWidth, int pHeight);

    // Encodes the image as PNG into pBytes, which then hold exactly the file. On failure (an
    // invalid image among them) pBytes is left as it was.
    bool SavePng(tArray<unsigned char>& pBytes);

    // Gives up the pixels: the image becomes invalid.
    void Reset();

private:
    struct sImpl;
    std::unique_ptr<sImpl> mImpl;
};

}  // namespace Quenstrel::Common
