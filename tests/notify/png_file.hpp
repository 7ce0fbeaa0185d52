// Writes an RGBA image as a PNG file, so that a person can look at it.
#pragma once

#include "platform/types.hpp"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

// Returns true only when every libpng step and fclose succeed; img.rgba must hold width*height*4
// bytes, with rows stored top to bottom.
inline bool write_png(const std::filesystem::path& path, const plat::Image& img) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports an error by jumping back here, which makes setjmp return nonzero and sends
  // control to the else branch.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < img.height; ++y)
      png_write_row(png, const_cast<png_bytep>(&img.rgba[static_cast<size_t>(y) * img.width * 4]));
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  // The file is closed on every path, and a failed close also makes the result false.
  return std::fclose(f) == 0 && ok;
}
