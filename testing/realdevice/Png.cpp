// PNG files through stb_image and stb_image_write; their implementations live here, private to
// this file.
#include "testing/realdevice/RealDevice.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cstdio>
#include <vector>

bool WritePng(const char* path, const Image& image) {
    if (image.Width == 0 || image.Height == 0 ||
        image.Rgba.size() != size_t(image.Width) * image.Height * 4) {
        fprintf(stderr, "WritePng: %s: image of %ux%u has %u bytes\n", path, image.Width,
                image.Height, unsigned(image.Rgba.size()));
        return false;
    }
    // The pictures are mostly flat colour: one fixed filter and a short match search compress
    // them nearly as well as the defaults, in a fraction of the time under emulation.
    stbi_write_force_png_filter = 1;
    stbi_write_png_compression_level = 2;
    // An opaque picture is written without its alpha channel.
    size_t pixels = size_t(image.Width) * image.Height;
    bool opaque = true;
    for (size_t i = 0; i < pixels && opaque; ++i)
        opaque = image.Rgba[i * 4 + 3] == 255;
    std::vector<uint8_t> rgb;
    if (opaque) {
        rgb.resize(pixels * 3);
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c)
                rgb[i * 3 + c] = image.Rgba[i * 4 + c];
    }
    int channels = opaque ? 3 : 4;
    const uint8_t* data = opaque ? rgb.data() : image.Rgba.data();
    if (!stbi_write_png(path, int(image.Width), int(image.Height), channels, data,
                        int(image.Width) * channels)) {
        fprintf(stderr, "WritePng: cannot write %s\n", path);
        return false;
    }
    return true;
}

bool ReadPng(const char* path, Image* image) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path, &width, &height, &channels, 4);
    if (!pixels) {
        fprintf(stderr, "ReadPng: cannot read %s: %s\n", path, stbi_failure_reason());
        return false;
    }
    image->Width = UINT(width);
    image->Height = UINT(height);
    image->Rgba.assign(pixels, pixels + size_t(width) * height * 4);
    stbi_image_free(pixels);
    return true;
}
