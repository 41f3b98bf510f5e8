// The image work of the logo finder: reading dimensions before any
// decoding, our ICO reader (stb_image has none) and re-encoding as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::logos {

// Nothing wider or taller is decoded: the largest logo kept is 512 pixels.
inline constexpr int kMaxSide = 1024;

enum class ImageType { Unknown, PNG, GIF, JPEG, BMP, ICO, SVG };

struct ImageInfo {
  ImageType type = ImageType::Unknown;
  int width = 0;
  int height = 0;
};

// The type by signature and the dimensions from the header alone; for an
// ICO those of the entry chooseICOEntry picks. Unknown when unreadable.
ImageInfo imageInfo(std::string_view data);

// One image of an ICO directory, as its own header states it.
struct ICOEntry {
  int width = 0;
  int height = 0;
  bool png = false;
  size_t offset = 0;
  size_t size = 0;
};
// The entries of an ICO (type 1) file, with dimensions read from each
// image's own header; empty when the directory is malformed.
std::vector<ICOEntry> readICODirectory(std::string_view data);
// The size a logo takes: the smallest of 128 to 512 pixels a side, else the
// largest of 32 to 128; -1 when none fits.
int chooseSize(const std::vector<std::pair<int, int>>& sizes);
// The entry the logo wants: the smallest of 128 to 512 pixels a side, else
// the largest of 32 to 128, else the largest of all; -1 when none.
int chooseICOEntry(const std::vector<ICOEntry>& entries);

struct RGBA {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, top row first
};
// Decodes one entry: an embedded PNG, or a device-independent bitmap of 1,
// 4, 8, 24 or 32 bits with its transparency mask. Nothing above kMaxSide.
std::optional<RGBA> decodeICOEntry(std::string_view data, const ICOEntry& e);

// The image as PNG: PNG data unchanged when keepPNG, otherwise decoded (PNG,
// GIF, JPEG, BMP or ICO, within kMaxSide) and encoded again; nullopt when it
// cannot be read.
std::optional<std::string> toPNG(std::string_view data, bool keepPNG = true);

}  // namespace ostrel::logos
