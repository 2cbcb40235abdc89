#include "Platform/ImageCodec.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

namespace Quenstrel::Platform::ImageCodec
{

namespace
{

// Button images are flat artwork: a fast zlib level with one cheap filter keeps a 288 x 288
// encode well inside a frame while compressing them nearly as well as the slow settings.
constexpr int kPngCompressionLevel = 3;

// The state a libpng error may leave behind lives outside the frame that calls setjmp.
struct PngWriteState
{
    std::vector<uint8_t>* out;
    bool outOfMemory;
};

void PngWriteBytes(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    try
    {
        state->out->insert(state->out->end(), data, data + length);
        return;
    }
    catch (const std::bad_alloc&)
    {
        state->outOfMemory = true;
    }
    png_error(png, "out of memory");
}

void PngFlush(png_structp) {}

[[noreturn]] void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng leaves it with longjmp.
bool EncodePngRows(const Image& image, PngWriteState* state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, PngWriteBytes, PngFlush);
    png_set_IHDR(png, info, image.Width(), image.Height(), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kPngCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.Height(); ++y)
        png_write_row(png, image.Pixel(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct PngReadState
{
    const uint8_t* data;
    size_t size;
    size_t position;
    Image* image;
    ImageStatus status;  // the result when libpng gives up
};

void PngReadBytes(png_structp png, png_bytep out, size_t length)
{
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (length > state->size - state->position)
        png_error(png, "truncated");
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

// Every PNG form becomes 8-bit RGBA: palettes and grey expanded, 16 bits scaled, transparency
// chunks turned into alpha, opaque forms given alpha 255. Like the frame of EncodePngRows, this
// one holds no object with a destructor.
bool DecodePngRows(PngReadState* state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
    {
        state->status = ImageStatus::OutOfMemory;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        state->status = ImageStatus::OutOfMemory;
        return false;
    }
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, PngReadBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16)
        png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha yet
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");
    state->status = AllocateImage(*state->image, width, height);
    if (state->status != ImageStatus::Ok)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    state->status = ImageStatus::GenericError;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, state->image->Pixel(0, y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    state->status = ImageStatus::Ok;
    return true;
}

}  // namespace

ImageStatus EncodePng(const Image& image, std::vector<uint8_t>& out)
{
    PngWriteState state{&out, false};
    try
    {
        out.reserve(image.Height() * image.Stride() / 8 + 1024);
    }
    catch (const std::bad_alloc&)
    {
        return ImageStatus::OutOfMemory;
    }
    if (EncodePngRows(image, &state))
        return ImageStatus::Ok;
    out.clear();
    return state.outOfMemory ? ImageStatus::OutOfMemory : ImageStatus::GenericError;
}

ImageStatus DecodePng(const uint8_t* data, size_t size, Image& image)
{
    PngReadState state{data, size, 0, &image, ImageStatus::GenericError};
    DecodePngRows(&state);
    return state.status;
}

}  // namespace Quenstrel::Platform::ImageCodec
