/*
 * Compresses an RGBA image to a JPEG in memory with libjpeg. EncodeJpeg owns the JpegState,
 * EncodeJpegRows feeds the rows to the library, which allocates the output buffer, and the result
 * is then copied into the caller's vector. A fatal library error comes back through JpegErrorExit
 * with longjmp, so the state sits in the frame above the one that calls setjmp.
 */
#include "Platform/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <jpeglib.h>

namespace Quenstrel::Platform::ImageCodec
{

namespace
{

struct JpegState
{
    // Must stay the first member: JpegErrorExit casts the address of this field back to JpegState.
    jpeg_error_mgr errors;
    jmp_buf jump;
    unsigned char* buffer;
    unsigned long size;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    auto* state = reinterpret_cast<JpegState*>(info->err);
    longjmp(state->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

bool EncodeJpegRows(const Image& image, int quality, JpegState* state)
{
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = JpegErrorExit;
    state->errors.output_message = JpegOutputMessage;
    if (setjmp(state->jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &state->buffer, &state->size);
    info.image_width = image.Width();
    info.image_height = image.Height();
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped
    // Depends on in_color_space and resets the quality, so it stands between the two.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(image.Pixel(0, info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

ImageStatus EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out)
{
    JpegState state;
    state.buffer = nullptr;
    state.size = 0;
    const bool ok = EncodeJpegRows(image, quality, &state);
    ImageStatus status = ok ? ImageStatus::Ok : ImageStatus::GenericError;
    if (ok)
    {
        try
        {
            out.assign(state.buffer, state.buffer + state.size);
        }
        catch (const std::bad_alloc&)
        {
            status = ImageStatus::OutOfMemory;
        }
    }
    // The library allocates with malloc; after an early failure the pointer may still be null,
    // which free accepts.
    std::free(state.buffer);
    return status;
}

}  // namespace Quenstrel::Platform::ImageCodec
