// What the image module's portable part asks of the platform: the codecs, each working between
// an Image and bytes in memory (whole files are read and written through the file system
// module). Internal to
// Engine/Common/Platform; Image.cpp checks the module's start, the arguments and the encoder
// parameters before it calls them, and turns a failed file access into an image status.
//
// Threads: each function touches only its arguments, so any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Image.h"

namespace Quenstrel::Platform::ImageCodec
{

// Decodes PNG bytes whose signature is already checked into `image`, sized with AllocateImage.
// OutOfMemory, or GenericError for damaged data; the caller then empties the image.
ImageStatus DecodePng(const uint8_t* data, size_t size, Image& image);

// The encoders take a valid image and an empty `out`, which then holds exactly the encoded
// file, or nothing when the status is not Ok (GenericError, or OutOfMemory).
ImageStatus EncodePng(const Image& image, std::vector<uint8_t>& out);
ImageStatus EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out);
ImageStatus EncodeTiff(const Image& image, std::vector<uint8_t>& out);

}  // namespace Quenstrel::Platform::ImageCodec
