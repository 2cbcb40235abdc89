// Reading the images the plugin sends back, independently of the library: the data URL's Base64
// is decoded here and the PNG by libpng, into straight RGBA rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace EndToEnd
{

struct Rgba
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows top-down

    const uint8_t* At(uint32_t x, uint32_t y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
};

// Standard Base64 with padding; false for any other character or a bad length.
bool DecodeBase64(const std::string& text, std::string& bytes);

// PNG bytes to RGBA; false (with the reason in error) when libpng refuses them.
bool DecodePng(const std::string& bytes, Rgba& image, std::string& error);
bool LoadPng(const std::string& file, Rgba& image, std::string& error);

// "data:image/png;base64," followed by a PNG: decodes it. false with the reason otherwise.
bool DecodePngDataUrl(const std::string& url, Rgba& image, std::string& error);

}  // namespace EndToEnd
