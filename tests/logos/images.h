// Small images made by the tests: ICO files with bitmap entries of a given
// depth, and PNGs, so each fixture shows exactly the fault it is for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace ostrel::logos::testing {

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The colour of pixel (x, y) of the test pattern: red in the top-left
// quarter, blue elsewhere; the bottom-right pixel is transparent.
inline uint32_t patternRGB(int x, int y, int w, int h) { return (x < w / 2 && y < h / 2) ? 0xFF0000 : 0x0000FF; }
inline bool patternClear(int x, int y, int w, int h) { return x == w - 1 && y == h - 1; }

// A device-independent bitmap of the pattern with 32 (alpha), 24, 4 or 1
// bits per pixel (palette: 0 red, 1 blue) and its transparency mask.
inline std::string dib(int w, int h, int bpp) {
  std::string s;
  put32(s, 40);
  put32(s, static_cast<uint32_t>(w));
  put32(s, static_cast<uint32_t>(h * 2));
  put16(s, 1);
  put16(s, static_cast<uint32_t>(bpp));
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, bpp <= 8 ? 2 : 0);
  put32(s, 0);
  if (bpp <= 8) {
    put32(s, 0x00FF0000);  // red as BGRA
    put32(s, 0x000000FF);  // blue
  }
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; y--) {
    std::string row(stride, '\0');
    for (int x = 0; x < w; x++) {
      uint32_t rgb = patternRGB(x, y, w, h);
      bool clear = patternClear(x, y, w, h);
      if (bpp == 32 || bpp == 24) {
        size_t at = static_cast<size_t>(x) * (bpp / 8);
        row[at] = static_cast<char>(rgb & 0xFF);
        row[at + 1] = static_cast<char>((rgb >> 8) & 0xFF);
        row[at + 2] = static_cast<char>(rgb >> 16);
        if (bpp == 32) row[at + 3] = static_cast<char>(clear ? 0 : 255);
      } else {
        uint32_t idx = rgb == 0xFF0000 ? 0 : 1;
        size_t bit = static_cast<size_t>(x) * bpp;
        row[bit / 8] = static_cast<char>(row[bit / 8] | (idx << (8 - bpp - bit % 8)));
      }
    }
    s += row;
  }
  size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; y--) {
    std::string row(maskStride, '\0');
    for (int x = 0; x < w; x++) {
      if (patternClear(x, y, w, h)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    s += row;
  }
  return s;
}

// An ICO file of the given images (each a DIB or a PNG).
inline std::string ico(const std::vector<std::pair<int, std::string>>& images) {
  std::string s;
  put16(s, 0);
  put16(s, 1);
  put16(s, static_cast<uint32_t>(images.size()));
  size_t offset = 6 + 16 * images.size();
  for (const auto& [side, data] : images) {
    s.push_back(static_cast<char>(side >= 256 ? 0 : side));
    s.push_back(static_cast<char>(side >= 256 ? 0 : side));
    s.push_back(0);
    s.push_back(0);
    put16(s, 1);
    put16(s, 32);
    put32(s, static_cast<uint32_t>(data.size()));
    put32(s, static_cast<uint32_t>(offset));
    offset += data.size();
  }
  for (const auto& img : images) s += img.second;
  return s;
}

inline void appendTo(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A PNG of the pattern.
inline std::string png(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t rgb = patternRGB(x, y, w, h);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(rgb >> 16);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb);
      p[3] = patternClear(x, y, w, h) ? 0 : 255;
    }
  }
  std::string out;
  stbi_write_png_to_func(appendTo, &out, w, h, 4, px.data(), w * 4);
  return out;
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  uint8_t alpha(int x, int y) const { return px[(static_cast<size_t>(y) * w + x) * 4 + 3]; }
};

inline Decoded decode(const std::string& data) {
  Decoded d;
  int comp = 0;
  stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()), &d.w,
                                     &d.h, &comp, 4);
  if (p) {
    d.px.assign(p, p + static_cast<size_t>(d.w) * d.h * 4);
    stbi_image_free(p);
  }
  return d;
}

}  // namespace ostrel::logos::testing
