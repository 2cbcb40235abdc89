// What the image module's portable part asks of the platform: the codecs, each working between
// an Image and bytes in memory, and reads and writes of whole files. Internal to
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

// Reads a whole regular file. False on failure, with the layer's last error set: 2 or 3 when
// the file or its folder is missing, 87 for a name that cannot be made native, 5 for a
// directory, another non-regular file or a file that may not be read, 8 when memory runs out.
bool ReadFile(std::u16string_view path, std::vector<uint8_t>& bytes);

// Writes a whole file, replacing one that exists. False on failure, with the layer's last error
// set: 5 for a directory or a read-only file (read-only is enforced here, not only by the
// system, since the tests run as root), else the failing call's error.
bool WriteFile(std::u16string_view path, const void* data, size_t size);

}  // namespace Quenstrel::Platform::ImageCodec
