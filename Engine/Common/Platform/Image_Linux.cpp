/*
 * Decodes PNG into 8-bit RGBA images, draws one image onto another with scaling and alpha, and
 * encodes images as PNG, JPEG or TIFF. The functions that load, draw, list encoders or save first
 * need at least one live token from StartImaging, else they return NotInitialized. Loading runs
 * from ReadFile through DecodePng and DecodePngRows into pixels made by AllocateImage; saving runs
 * from SaveImageToFile through SaveImageToMemory and one encoder to WriteFile. Errors from libpng,
 * libjpeg and libtiff are turned into an ImageStatus. DrawImage samples through MakeTap and mixes
 * through BlendOver.
 */
#include "Platform/Image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "Platform/FileSystem.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

// AllocateImage compares width * height * 4 with this limit of 1 GiB. The comparison is strict, so
// 16384 x 16384 pixels, exactly 2^30 bytes, still pass.
constexpr size_t kMaxImageBytes = size_t(1) << 30;

// Button images are flat artwork: a fast zlib level with one cheap filter keeps a 288 x 288
// encode well inside a frame while compressing them nearly as well as the slow settings.
constexpr int kPngCompressionLevel = 3;

// Guards sTokens and sNextToken; hold it for every access to either.
std::mutex sStartLock;
std::set<uint64_t> sTokens;
// Starts at 1, which leaves 0 as the token of a failed StartImaging.
uint64_t sNextToken = 1;

// The lock covers only the look at the set. The answer can be outdated once it returns, if another
// thread calls StopImaging.
bool Started()
{
    std::lock_guard<std::mutex> lock(sStartLock);
    return !sTokens.empty();
}

// GetImageEncoders copies this table with memcpy, so ImageEncoderInfo has to stay trivially
// copyable. An encoder added here also needs a case in SaveImageToMemory.
const ImageEncoderInfo kEncoders[] = {
    {ImageEncoderId::Png, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"},
    {ImageEncoderId::Jpeg, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
    {ImageEncoderId::Tiff, u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"},
};
constexpr uint32_t kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);

// Common exit of the failing PNG loads: the image ends up empty and remembers the status, so no
// partly decoded pixels or earlier picture survive.
ImageStatus Fail(Image& image, ImageStatus status)
{
    image.Reset();
    image.SetLastStatus(status);
    return status;
}

// Reads a whole regular file. The status says why it could not.
ImageStatus ReadFile(std::u16string_view path, std::vector<uint8_t>& bytes)
{
    std::string native;
    if (!PathToNative(path, native))
        return ImageStatus::FileNotFound;
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        // Kept in a local because the next call may change errno, and the value is still needed to
        // choose the status.
        const int error = errno;
        SetLastErrorFromErrno(error);
        if (error == ENOENT || error == ENOTDIR)
            return ImageStatus::FileNotFound;
        if (error == EACCES || error == EPERM)
            return ImageStatus::AccessDenied;
        return ImageStatus::Win32Error;
    }
    ImageStatus status = ImageStatus::Ok;
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        status = ImageStatus::Win32Error;
    }
    else if (!S_ISREG(st.st_mode))
    {
        SetLastErrorFromErrno(EACCES);
        status = ImageStatus::AccessDenied;
    }
    else
    {
        try
        {
            // A read may return less than asked, so the loop goes on from done: for 10000 bytes, a
            // first read of 4096 leaves 5904 for the next.
            bytes.resize(size_t(st.st_size));
            size_t done = 0;
            while (done < bytes.size())
            {
                const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                {
                    SetLastErrorFromErrno(errno);
                    status = ImageStatus::Win32Error;
                    break;
                }
                if (n == 0)
                {
                    bytes.resize(done);  // the file shrank meanwhile
                    break;
                }
                done += size_t(n);
            }
        }
        catch (const std::bad_alloc&)
        {
            status = ImageStatus::OutOfMemory;
        }
    }
    close(fd);
    return status;
}

ImageStatus WriteFile(std::u16string_view path, const std::vector<uint8_t>& bytes)
{
    std::string native;
    if (!PathToNative(path, native))
        return ImageStatus::Win32Error;
    struct stat st;
    // Has to precede the open, whose O_TRUNC would already have emptied the file. For a regular
    // file only the owner's write bit counts: mode 0444 is refused, 0644 goes on.
    if (stat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))))
    {
        SetLastErrorFromErrno(EACCES);  // read-only is enforced here: the tests run as root
        return ImageStatus::AccessDenied;
    }
    // The old contents are gone from here on, so a failure in the loop leaves a shortened file.
    // The mode applies only to a newly created file and is reduced by the umask.
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        const int error = errno;
        SetLastErrorFromErrno(error);
        return (error == EACCES || error == EPERM) ? ImageStatus::AccessDenied : ImageStatus::Win32Error;
    }
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            close(fd);
            return ImageStatus::Win32Error;
        }
        done += size_t(n);
    }
    if (close(fd) != 0)
    {
        SetLastErrorFromErrno(errno);
        return ImageStatus::Win32Error;
    }
    return ImageStatus::Ok;
}

// ---- PNG ----------------------------------------------------------------------------------

// The state a libpng error may leave behind lives outside the frame that calls setjmp.
struct PngWriteState
{
    std::vector<uint8_t>* out;
    bool outOfMemory;
};

// Appends each piece libpng hands over. A C++ exception must not travel through the C library, so
// bad_alloc is turned into a flag and a libpng error.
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
    // Raised after the catch block has ended, since a longjmp out of the handler would skip the
    // cleanup of the caught exception.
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

ImageStatus EncodePng(const Image& image, std::vector<uint8_t>& out)
{
    PngWriteState state{&out, false};
    try
    {
        // A first guess at the compressed size, an eighth of the raw pixels plus 1024: 288 rows of
        // 1152 bytes reserve 41472 + 1024 = 42496 bytes. PngWriteBytes grows the vector if that is
        // too little.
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
    // Compares with what is left instead of adding to position, so a huge length cannot overflow.
    // png_error does not return, so the copy runs only with enough data.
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
    // The conversions are only registered here, chosen from the file's own colour type and depth.
    // They take effect in png_read_update_info, which must follow them for png_get_rowbytes to
    // give the converted row size.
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
    // The rows are decoded straight into the image, so a converted row must be exactly four bytes
    // per pixel; a longer one would run into the next row or past the buffer.
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");
    state->status = AllocateImage(*state->image, width, height);
    if (state->status != ImageStatus::Ok)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // AllocateImage has left Ok here. Without this line an error in png_read_row would make
    // DecodePng return Ok with an empty image.
    state->status = ImageStatus::GenericError;
    // An interlaced file takes seven passes, others one. Each pass adds pixels to the rows of the
    // earlier ones, so all passes must use the same buffer.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, state->image->Pixel(0, y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    state->status = ImageStatus::Ok;
    return true;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegState
{
    // libjpeg hands JpegErrorExit a pointer to this member, and the cast there works only at
    // offset zero.
    jpeg_error_mgr errors;
    jmp_buf jump;
    unsigned char* buffer;
    unsigned long size;
};

// Replaces libjpeg's default handler, which would end the whole process.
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
    std::free(state.buffer);
    return status;
}

// ---- TIFF ---------------------------------------------------------------------------------

struct TiffMemory
{
    std::vector<uint8_t>* data;
    size_t position;
    bool failed;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TiffMemory*>(handle);
    // Covers a position past the end too, where the subtraction below would wrap.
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
        // libtiff also goes back to fill in offsets, and such writes must not change the size.
        // After a seek beyond the end, resize fills the gap with zeros.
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
    return 0;
}

void TiffUnmap(thandle_t, void*, toff_t) {}

// user is the TiffMemory given when the handler is installed. Noting the error here also catches
// those that no return value reports.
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

ImageStatus EncodeTiff(const Image& image, std::vector<uint8_t>& out)
{
    out.clear();
    TiffMemory memory{&out, 0, false};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return ImageStatus::OutOfMemory;
    // Handlers set in the options serve this handle alone. memory is both client data and error
    // data, so it must outlive the handle.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuietHandler, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuietWarning, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", "w", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                   TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return ImageStatus::GenericError;
    // Says that the fourth sample is alpha not multiplied into the colours, as BlendOver stores it
    // too.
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
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row;
    try
    {
        row.resize(image.Stride());
    }
    catch (const std::bad_alloc&)
    {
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
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok || memory.failed)
    {
        out.clear();
        return ImageStatus::GenericError;
    }
    return ImageStatus::Ok;
}

// ---- Drawing ------------------------------------------------------------------------------

uint8_t ToByte(float value)
{
    // Clamping comes before the cast, as converting a float outside the range of uint8_t is
    // undefined. Adding 0.5 rounds to nearest: 127.5 becomes 128.
    if (value <= 0.0f)
        return 0;
    if (value >= 255.0f)
        return 255;
    return uint8_t(value + 0.5f);
}

// Source over destination, both with straight alpha. The source colour comes premultiplied
// (sr, sg, sb <= sa), everything in 0 to 255.
inline void BlendOver(uint8_t* d, float sr, float sg, float sb, float sa)
{
    // Besides saving work, this keeps oa above zero for the division below.
    if (sa <= 0.0f)
        return;
    const float keep = 1.0f - sa / 255.0f;
    const float da = float(d[3]) * keep;  // what shows of the destination
    const float oa = sa + da;
    // Turns the premultiplied sum back into straight colour. Source red 51 with alpha 51 over
    // opaque blue gives keep 0.8, da 204, oa 255, scale 1 and the pixel (51, 0, 204, 255). Over a
    // fully transparent pixel, scale is 255 / 51 = 5 and red returns to 255.
    const float scale = 255.0f / oa;
    const float dw = da / 255.0f;
    d[0] = ToByte((sr + float(d[0]) * dw) * scale);
    d[1] = ToByte((sg + float(d[1]) * dw) * scale);
    d[2] = ToByte((sb + float(d[2]) * dw) * scale);
    d[3] = ToByte(oa);
}

// Takes a source with straight alpha. Opaque pixels are copied and transparent ones leave the
// target as it is; only the rest is premultiplied for BlendOver.
inline void BlendPixel(uint8_t* d, const uint8_t* s)
{
    const uint8_t a = s[3];
    if (a == 255)
    {
        std::memcpy(d, s, 4);
        return;
    }
    if (a == 0)
        return;
    const float f = float(a) / 255.0f;
    BlendOver(d, float(s[0]) * f, float(s[1]) * f, float(s[2]) * f, float(a));
}

struct Tap
{
    uint32_t i0;
    uint32_t i1;
    float f;  // weight of i1
};

// Source coordinate of destination index d when `count` destination pixels cover `size` source
// pixels, pixel centres mapped onto each other.
Tap MakeTap(int64_t d, int64_t count, uint32_t size)
{
    // Doubling 2 pixels to 4 gives s = -0.25, 0.25, 0.75 and 1.25 for d = 0 to 3. The ends are
    // clamped to 0 and 1, so the border pixels repeat; d = 1 takes three quarters of pixel 0 and
    // one quarter of pixel 1.
    float s = (float(d) + 0.5f) * float(size) / float(count) - 0.5f;
    if (s < 0.0f)
        s = 0.0f;
    const float last = float(size - 1);
    if (s > last)
        s = last;
    Tap tap;
    tap.i0 = uint32_t(s);
    // At the last pixel both indices are the same, which keeps reads inside the source.
    tap.i1 = tap.i0 + 1 < size ? tap.i0 + 1 : tap.i0;
    tap.f = s - float(tap.i0);
    return tap;
}

}  // namespace

// ---- Public -------------------------------------------------------------------------------

ImageStatus StartImaging(uint64_t& token)
{
    std::lock_guard<std::mutex> lock(sStartLock);
    try
    {
        // The number advances even if the insert throws, so a token is not handed out twice.
        token = sNextToken++;
        sTokens.insert(token);
    }
    catch (const std::bad_alloc&)
    {
        token = 0;
        return ImageStatus::OutOfMemory;
    }
    return ImageStatus::Ok;
}

void StopImaging(uint64_t token)
{
    std::lock_guard<std::mutex> lock(sStartLock);
    // An unknown or already erased token changes nothing, so stopping twice cannot end another
    // caller's session.
    sTokens.erase(token);
}

bool ImagingStarted()
{
    return Started();
}

Image::Image(uint32_t width, uint32_t height)
{
    const ImageStatus status = AllocateImage(*this, width, height);
    if (status != ImageStatus::Ok)
        mLastStatus = status;
}

void Image::Reset()
{
    // Swapping with an empty vector releases the memory, where clear would keep the capacity.
    std::vector<uint8_t>().swap(mPixels);
    mWidth = 0;
    mHeight = 0;
}

ImageStatus AllocateImage(Image& image, uint32_t width, uint32_t height)
{
    // The old pixels go first, so every failure below leaves an empty image; width and height are
    // set only once the buffer exists.
    image.Reset();
    if (width == 0 || height == 0)
        return ImageStatus::InvalidParameter;
    if (uint64_t(width) * height * 4 > kMaxImageBytes)
        return ImageStatus::OutOfMemory;
    try
    {
        image.mPixels.assign(size_t(width) * height * 4, 0);
    }
    catch (const std::bad_alloc&)
    {
        return ImageStatus::OutOfMemory;
    }
    image.mWidth = width;
    image.mHeight = height;
    return ImageStatus::Ok;
}

ImageStatus DecodePng(const void* data, size_t size, Image& image)
{
    if (!Started())
        return Fail(image, ImageStatus::NotInitialized);
    // The size test comes first because png_sig_cmp reads eight bytes.
    if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return Fail(image, ImageStatus::UnknownImageFormat);
    PngReadState state{static_cast<const uint8_t*>(data), size, 0, &image, ImageStatus::GenericError};
    if (!DecodePngRows(&state))
        return Fail(image, state.status);
    image.SetLastStatus(ImageStatus::Ok);
    return ImageStatus::Ok;
}

ImageStatus LoadPngFile(std::u16string_view path, Image& image)
{
    if (!Started())
        return Fail(image, ImageStatus::NotInitialized);
    std::vector<uint8_t> bytes;
    const ImageStatus status = ReadFile(path, bytes);
    if (status != ImageStatus::Ok)
        return Fail(image, status);
    return DecodePng(bytes.data(), bytes.size(), image);
}

ImageStatus DrawImage(Image& target, const Image& source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Started())
        return ImageStatus::NotInitialized;
    if (!target.IsValid() || !source.IsValid() || width < 0 || height < 0)
        return ImageStatus::InvalidParameter;
    // Clips the rectangle to the target. The sums are done in 64 bits, as x + width can exceed
    // int32_t. With x = -10, width = 50 and a target 30 wide, x0 is 0 and x1 is min(40, 30) = 30.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, target.Width());
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, target.Height());
    if (x0 >= x1 || y0 >= y1)
        return ImageStatus::Ok;

    if (uint32_t(width) == source.Width() && uint32_t(height) == source.Height())
    {
        for (int64_t ty = y0; ty < y1; ++ty)
        {
            uint8_t* d = target.Pixel(uint32_t(x0), uint32_t(ty));
            const uint8_t* s = source.Pixel(uint32_t(x0 - x), uint32_t(ty - y));
            for (int64_t tx = x0; tx < x1; ++tx, d += 4, s += 4)
                BlendPixel(d, s);
        }
        return ImageStatus::Ok;
    }

    // The horizontal taps are the same for every row, so they are worked out once, for the visible
    // columns only.
    std::vector<Tap> columns;
    try
    {
        columns.resize(size_t(x1 - x0));
    }
    catch (const std::bad_alloc&)
    {
        return ImageStatus::OutOfMemory;
    }
    // Measured from the unclipped x with the full width, so that clipping does not shift or
    // stretch the picture.
    for (int64_t tx = x0; tx < x1; ++tx)
        columns[size_t(tx - x0)] = MakeTap(tx - x, width, source.Width());
    for (int64_t ty = y0; ty < y1; ++ty)
    {
        const Tap row = MakeTap(ty - y, height, source.Height());
        const uint8_t* r0 = source.Pixel(0, row.i0);
        const uint8_t* r1 = source.Pixel(0, row.i1);
        uint8_t* d = target.Pixel(uint32_t(x0), uint32_t(ty));
        for (const Tap& column : columns)
        {
            const uint8_t* p[4] = {r0 + column.i0 * 4, r0 + column.i1 * 4, r1 + column.i0 * 4, r1 + column.i1 * 4};
            // The order matches p: upper left, upper right, lower left, lower right. For column.f
            // 0.25 and row.f 0.5 the weights are 0.375, 0.125, 0.375 and 0.125, which add up to 1.
            const float w[4] = {(1.0f - column.f) * (1.0f - row.f), column.f * (1.0f - row.f), (1.0f - column.f) * row.f,
                                column.f * row.f};
            // Filtered in premultiplied form, so transparent neighbours lend no colour.
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0; k < 4; ++k)
            {
                const float wa = w[k] * float(p[k][3]);
                r += float(p[k][0]) * wa;
                g += float(p[k][1]) * wa;
                b += float(p[k][2]) * wa;
                a += wa;
            }
            // The sums hold colour times alpha, up to 255 * 255, so dividing by 255 gives the
            // premultiplied range BlendOver expects; a is already in it. Opaque red and
            // transparent green at half weight each give r = 127.5, g = 0 and a = 127.5.
            BlendOver(d, r / 255.0f, g / 255.0f, b / 255.0f, a);
            d += 4;
        }
    }
    return ImageStatus::Ok;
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
    // A larger buffer is refused as well: both values must equal those from GetImageEncodersSize.
    if (count != kEncoderCount || size != sizeof(kEncoders) || !encoders)
        return ImageStatus::InvalidParameter;
    std::memcpy(encoders, kEncoders, sizeof(kEncoders));
    return ImageStatus::Ok;
}

ImageStatus SaveImageToMemory(const Image& image, std::vector<uint8_t>& bytes, ImageEncoderId encoder,
                              const EncoderParameter* parameters, size_t parameterCount)
{
    // Emptied before the checks, so a refused call leaves no older data behind.
    bytes.clear();
    if (!Started())
        return ImageStatus::NotInitialized;
    if (!image.IsValid() || (parameterCount && !parameters))
        return ImageStatus::InvalidParameter;
    int quality = 75;
    // Each parameter must suit the chosen encoder, or the whole call fails: PNG takes none, JPEG a
    // quality up to 100, with the last one winning, and TIFF only LZW, which EncodeTiff uses
    // anyway.
    for (size_t i = 0; i < parameterCount; ++i)
    {
        const EncoderParameter& parameter = parameters[i];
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
        case ImageEncoderId::Png: return EncodePng(image, bytes);
        case ImageEncoderId::Jpeg: return EncodeJpeg(image, quality, bytes);
        case ImageEncoderId::Tiff: return EncodeTiff(image, bytes);
    }
    return ImageStatus::InvalidParameter;
}

ImageStatus SaveImageToFile(const Image& image, std::u16string_view path, ImageEncoderId encoder,
                            const EncoderParameter* parameters, size_t parameterCount)
{
    std::vector<uint8_t> bytes;
    // Encoding finishes in memory before the file is touched, so a failed encode leaves an
    // existing file as it was.
    const ImageStatus status = SaveImageToMemory(image, bytes, encoder, parameters, parameterCount);
    if (status != ImageStatus::Ok)
        return status;
    return WriteFile(path, bytes);
}

}  // namespace Quenstrel::Platform
