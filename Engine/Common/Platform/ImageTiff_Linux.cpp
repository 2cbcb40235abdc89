/*
 * Encodes an RGBA image as an LZW-compressed TIFF in a byte vector with libtiff. The library sees
 * the vector as a file: TiffRead, TiffWrite and TiffSeek move a shared position in TiffMemory, and
 * the handlers keep its messages off the standard error stream. EncodeTiff opens the handle, sets
 * the tags, writes row by row, then flushes and closes; the result counts only if neither a call
 * nor the failed flag reported an error.
 */
#include "Platform/ImageCodec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <tiffio.h>

namespace Quenstrel::Platform::ImageCodec
{

namespace
{

struct TiffMemory
{
    std::vector<uint8_t>* data;
    size_t position;
    // Set by TiffWrite when memory runs out and by TiffQuietHandler when libtiff reports an error.
    bool failed;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->position >= memory->data->size())
        return 0;
    const size_t n = std::min(size_t(size), memory->data->size() - memory->position);
    std::memcpy(buffer, memory->data->data() + memory->position, n);
    memory->position += n;
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    try
    {
        // Writing inside the existing data overwrites it without growing: with 100 bytes and
        // position 90, a 20-byte write resizes to 110, while a 4-byte write at position 4 leaves
        // the size at 100.
        if (memory->position + size_t(size) > memory->data->size())
            memory->data->resize(memory->position + size_t(size));
    }
    catch (const std::bad_alloc&)
    {
        memory->failed = true;
        return -1;
    }
    std::memcpy(memory->data->data() + memory->position, buffer, size_t(size));
    memory->position += size_t(size);
    return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    size_t base = 0;
    if (whence == SEEK_CUR)
        base = memory->position;
    else if (whence == SEEK_END)
        base = memory->data->size();
    memory->position = base + size_t(offset);
    return toff_t(memory->position);
}

int TiffClose(thandle_t)
{
    return 0;
}

toff_t TiffSize(thandle_t handle)
{
    return toff_t(static_cast<TiffMemory*>(handle)->data->size());
}

int TiffMap(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff that mapping is not available, so it uses TiffRead instead.
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffQuietHandler(TIFF*, void* user, const char*, const char*, va_list)
{
    if (user)
        static_cast<TiffMemory*>(user)->failed = true;
    return 1;  // handled: nothing goes to the standard error stream
}

int TiffQuietWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

}  // namespace

ImageStatus EncodeTiff(const Image& image, std::vector<uint8_t>& out)
{
    out.clear();
    TiffMemory memory{&out, 0, false};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return ImageStatus::OutOfMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuietHandler, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuietWarning, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", "w", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                   TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return ImageStatus::GenericError;
    const uint16_t extraSamples[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.Width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.Height());
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extraSamples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Computed from the row size, so the width, bits and samples must be set before.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row;
    try
    {
        row.resize(image.Stride());
    }
    catch (const std::bad_alloc&)
    {
        // Closing can still write to out, hence the clear comes after it.
        TIFFClose(tiff);
        out.clear();
        return ImageStatus::OutOfMemory;
    }
    bool ok = true;
    for (uint32_t y = 0; y < image.Height() && ok; ++y)
    {
        // libtiff may change the buffer it encodes, so it gets a copy of the row.
        std::memcpy(row.data(), image.Pixel(0, y), row.size());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // The flush stands first in the expression so that it runs even after a failed row.
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    // TIFFClose returns nothing, so an error while closing shows only in memory.failed.
    if (!ok || memory.failed)
    {
        out.clear();
        return ImageStatus::GenericError;
    }
    return ImageStatus::Ok;
}

}  // namespace Quenstrel::Platform::ImageCodec
