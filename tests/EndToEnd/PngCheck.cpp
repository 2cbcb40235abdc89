/*
 * Turns a PNG from a file, a string or a Base64 data URL into RGBA pixels. Every route ends in
 * DecodePng, where libpng converts the image's own format, and a failure at any step returns false
 * with the reason in error.
 */
#include "PngCheck.h"

#include <fstream>
#include <iterator>

#include <png.h>

namespace EndToEnd
{

bool DecodeBase64(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 4)
    {
        bool last = i + 4 == text.size();
        // Padding is accepted in the last group only; elsewhere '=' has no value and the text is
        // refused.
        int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return false;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k)
        {
            // Padded places count as zero bits. "TWE=" has the values 19, 22, 4 and 0, so group is
            // 0x4D6100 and the two bytes "Ma" come out.
            int v = k >= 4 - pad ? 0 : value(text[i + k]);
            if (v < 0)
                return false;
            group = group << 6 | uint32_t(v);
        }
        bytes += char(group >> 16);
        if (pad < 2) bytes += char(group >> 8 & 0xFF);
        if (pad < 1) bytes += char(group & 0xFF);
    }
    return true;
}

bool DecodePng(const std::string& bytes, Rgba& image, std::string& error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    {
        error = png.message;
        return false;
    }
    // The format has to be set before PNG_IMAGE_SIZE, which is computed from it: 2 by 3 pixels
    // need 24 bytes.
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    // A row stride of 0 means rows packed without gaps, as Rgba::At expects.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr))
    {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool LoadPng(const std::string& file, Rgba& image, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        error = "cannot read " + file;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodePng(bytes, image, error);
}

bool DecodePngDataUrl(const std::string& url, Rgba& image, std::string& error)
{
    static const std::string prefix = "data:image/png;base64,";
    if (url.compare(0, prefix.size(), prefix) != 0)
    {
        error = "not a PNG data URL";
        return false;
    }
    std::string bytes;
    if (!DecodeBase64(url.substr(prefix.size()), bytes))
    {
        error = "bad Base64";
        return false;
    }
    return DecodePng(bytes, image, error);
}

}  // namespace EndToEnd
