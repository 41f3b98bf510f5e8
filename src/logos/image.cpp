/*
 * Recognises image data by its first bytes, reads dimensions without decoding pixels, and turns
 * what it can decode into PNG. PNG, GIF, JPEG and BMP go through stb_image. ICO files are read
 * here: readICODirectory lists the usable entries, chooseICOEntry picks one and decodeICOEntry
 * turns it into RGBA. imageInfo and toPNG make the same pick, so the dimensions reported for an
 * ICO are those of the image converted. Both decoding paths check kMaxSide before they allocate
 * pixels.
 */
#include "logos/image.h"

#include <algorithm>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

namespace ostrel::logos {

namespace {

// Goes through uint8_t because char may be signed, and a byte of 0xFF would otherwise spread its
// sign over the result. Bytes 00 01 give 256. There is no bounds check: callers make sure that at
// + 1 is inside d.
uint32_t le16(std::string_view d, size_t at) {
  return static_cast<uint8_t>(d[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8);
}
uint32_t le32(std::string_view d, size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }

bool startsWith(std::string_view d, std::string_view sig) { return d.substr(0, sig.size()) == sig; }

// ICO has no distinctive signature, so its header fields are tested after the real signatures. SVG
// comes last, as a search of the first 1024 bytes.
ImageType typeOf(std::string_view d) {
  if (startsWith(d, "\x89PNG\r\n\x1a\n")) return ImageType::PNG;
  if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) return ImageType::GIF;
  if (startsWith(d, "\xFF\xD8\xFF")) return ImageType::JPEG;
  if (startsWith(d, "BM")) return ImageType::BMP;
  if (d.size() >= 6 && le16(d, 0) == 0 && le16(d, 2) == 1 && le16(d, 4) > 0) return ImageType::ICO;
  std::string_view head = d.substr(0, 1024);
  if (head.find("<svg") != std::string_view::npos) return ImageType::SVG;
  return ImageType::Unknown;
}

bool stbInfo(std::string_view d, int& w, int& h) {
  int comp = 0;
  // stb takes the length as an int, so larger data is refused before the cast could change its
  // value.
  if (d.size() > static_cast<size_t>(INT32_MAX)) return false;
  return stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(d.data()), static_cast<int>(d.size()), &w, &h,
                               &comp) == 1;
}

bool withinBound(int w, int h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

std::optional<RGBA> stbDecode(std::string_view d) {
  int w = 0, h = 0;
  // The header is checked before decoding: a tiny file that claims 30000 by 30000 pixels would
  // otherwise ask for 3.6 GB.
  if (!stbInfo(d, w, h) || !withinBound(w, h)) return std::nullopt;
  int comp = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(d.data()), static_cast<int>(d.size()), &w, &h,
                                      &comp, 4);
  if (!px) return std::nullopt;
  RGBA img;
  img.width = w;
  img.height = h;
  img.pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

void appendTo(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string> encodePNG(const RGBA& img) {
  std::string out;
  if (!stbi_write_png_to_func(appendTo, &out, img.width, img.height, 4, img.pixels.data(), img.width * 4)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

// A directory is 6 bytes plus 16 for each entry, so two entries need 38. An entry that fails a
// check is left out and the others are kept.
std::vector<ICOEntry> readICODirectory(std::string_view d) {
  std::vector<ICOEntry> out;
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) return out;
  size_t count = le16(d, 4);
  if (count == 0 || 6 + count * 16 > d.size()) return out;
  for (size_t i = 0; i < count; i++) {
    size_t at = 6 + i * 16;
    ICOEntry e;
    e.size = le32(d, at + 8);
    e.offset = le32(d, at + 12);
    // The offset is tested first so that the subtraction cannot wrap. In 1000 bytes, an entry at
    // 990 of size 20 is dropped, as only 10 remain.
    if (e.offset > d.size() || e.size > d.size() - e.offset || e.size < 8) continue;
    std::string_view img = d.substr(e.offset, e.size);
    // The directory's own sizes may lie (and say 0 for 256): trust the image.
    if (typeOf(img) == ImageType::PNG) {
      e.png = true;
      if (!stbInfo(img, e.width, e.height)) continue;
    } else {
      // decodeICOEntry reads header fields up to byte 35 without checking again, and relies on
      // these 40 bytes.
      if (img.size() < 40 || le32(img, 0) < 40) continue;
      int32_t w = static_cast<int32_t>(le32(img, 4));
      int32_t h2 = static_cast<int32_t>(le32(img, 8));
      if (w <= 0 || h2 <= 0) continue;
      e.width = w;
      // A bitmap in an ICO states the height of colours and mask together: 64 means an image of 32
      // rows.
      e.height = h2 / 2;
    }
    out.push_back(e);
  }
  return out;
}

// Both sides must lie in the range, and the longer one is compared. Of 64, 128 and 256 the first
// pass takes 128; of 16, 48 and 64 the second takes 64. Equal sizes keep the earlier index.
int chooseSize(const std::vector<std::pair<int, int>>& sizes) {
  int best = -1;
  int n = static_cast<int>(sizes.size());
  auto side = [&](int i) { return std::max(sizes[i].first, sizes[i].second); };
  auto within = [&](int i, int lo, int hi) {
    return sizes[i].first >= lo && sizes[i].second >= lo && sizes[i].first <= hi && sizes[i].second <= hi;
  };
  for (int i = 0; i < n; i++) {
    if (within(i, 128, 512) && (best < 0 || side(i) < side(best))) best = i;
  }
  if (best >= 0) return best;
  for (int i = 0; i < n; i++) {
    if (within(i, 32, 128) && (best < 0 || side(i) > side(best))) best = i;
  }
  return best;
}

int chooseICOEntry(const std::vector<ICOEntry>& entries) {
  std::vector<std::pair<int, int>> sizes;
  for (const auto& e : entries) sizes.emplace_back(e.width, e.height);
  int best = chooseSize(sizes);
  if (best >= 0) return best;
  // Too small or too large: the largest, which the logo's own rule then judges.
  for (int i = 0; i < static_cast<int>(sizes.size()); i++) {
    if (best < 0 || std::max(sizes[i].first, sizes[i].second) > std::max(sizes[best].first, sizes[best].second)) {
      best = i;
    }
  }
  return best;
}

// e must come from readICODirectory on the same data, which has already checked its offset, size
// and header length.
std::optional<RGBA> decodeICOEntry(std::string_view data, const ICOEntry& e) {
  if (!withinBound(e.width, e.height)) return std::nullopt;
  std::string_view d = data.substr(e.offset, e.size);
  if (e.png) return stbDecode(d);
  size_t headerSize = le32(d, 0);
  uint32_t bpp = le16(d, 14);
  uint32_t compression = le32(d, 16);
  uint32_t colours = le32(d, 32);
  // BI_RGB, or BI_BITFIELDS with the usual BGRA masks of 32-bit icons.
  if (compression != 0 && !(compression == 3 && bpp == 32)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  size_t w = static_cast<size_t>(e.width), h = static_cast<size_t>(e.height);
  // The three 4-byte masks follow a 40-byte header, so the pixels start at 52; larger headers hold
  // the masks themselves.
  size_t pos = headerSize + (compression == 3 && headerSize == 40 ? 12 : 0);
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A colour count of 0 means the full palette: at 4 bits, 16 colours in 64 bytes.
    size_t n = colours ? colours : (size_t{1} << bpp);
    if (n > 256 || pos + n * 4 > d.size()) return std::nullopt;
    for (size_t i = 0; i < n; i++) palette.push_back(le32(d, pos + i * 4));
    pos += n * 4;
  }
  // Rows are padded to 4 bytes. At 17 pixels of 24 bits, 408 bits round up to 52 bytes, and the
  // mask row takes 4.
  size_t xorStride = ((w * bpp + 31) / 32) * 4;
  size_t andStride = ((w + 31) / 32) * 4;
  if (pos + xorStride * h > d.size()) return std::nullopt;
  // Some writers leave the mask out; then every pixel is opaque.
  bool haveMask = pos + xorStride * h + andStride * h <= d.size();
  RGBA img;
  img.width = e.width;
  img.height = e.height;
  img.pixels.resize(w * h * 4);
  bool anyAlpha = false;
  for (size_t y = 0; y < h; y++) {
    // Rows are stored bottom first: with 32 rows, y = 0 reads stored row 31.
    const auto* row = reinterpret_cast<const uint8_t*>(d.data() + pos + (h - 1 - y) * xorStride);
    for (size_t x = 0; x < w; x++) {
      uint8_t* px = &img.pixels[(y * w + x) * 4];
      uint32_t bgra = 0;
      if (bpp == 32) {
        bgra = row[x * 4] | (row[x * 4 + 1] << 8) | (row[x * 4 + 2] << 16) | (static_cast<uint32_t>(row[x * 4 + 3]) << 24);
      } else if (bpp == 24) {
        bgra = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16) | 0xFF000000u;
      } else {
        size_t bit = x * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 starts at bit 4, so the
        // shift is 0 and the low half of the byte is taken.
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A palette may have fewer colours than the bits can index, so an index past its end
        // rejects the image.
        if (idx >= palette.size()) return std::nullopt;
        bgra = (palette[idx] & 0x00FFFFFFu) | 0xFF000000u;
      }
      px[0] = static_cast<uint8_t>(bgra >> 16);
      px[1] = static_cast<uint8_t>(bgra >> 8);
      px[2] = static_cast<uint8_t>(bgra);
      px[3] = static_cast<uint8_t>(bgra >> 24);
      if (bpp == 32 && px[3] != 0) anyAlpha = true;
    }
  }
  // 32-bit images carry their own alpha; the rest (and 32-bit ones whose
  // alpha is all zero, as old writers made them) take the mask.
  if (haveMask && !(bpp == 32 && anyAlpha)) {
    size_t maskPos = pos + xorStride * h;
    for (size_t y = 0; y < h; y++) {
      const auto* row = reinterpret_cast<const uint8_t*>(d.data() + maskPos + (h - 1 - y) * andStride);
      for (size_t x = 0; x < w; x++) {
        // A set mask bit means transparent. For x = 10 it is in byte 1, shifted down by 5.
        bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        img.pixels[(y * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  } else if (bpp == 32 && !anyAlpha) {
    // With no mask and an alpha of zero throughout, the image would be invisible, so it is made
    // opaque.
    for (size_t i = 0; i < w * h; i++) img.pixels[i * 4 + 3] = 255;
  }
  return img;
}

ImageInfo imageInfo(std::string_view data) {
  ImageInfo info;
  info.type = typeOf(data);
  switch (info.type) {
    case ImageType::PNG:
    case ImageType::GIF:
    case ImageType::JPEG:
    case ImageType::BMP:
      // A matching signature is not enough: "BM" is just two letters that a text could begin with,
      // so the header must be readable too.
      if (!stbInfo(data, info.width, info.height)) info.type = ImageType::Unknown;
      break;
    case ImageType::ICO: {
      auto entries = readICODirectory(data);
      int i = chooseICOEntry(entries);
      if (i < 0) {
        info.type = ImageType::Unknown;
      } else {
        info.width = entries[i].width;
        info.height = entries[i].height;
      }
      break;
    }
    default:
      break;
  }
  return info;
}

// Kept PNG data returns before any decoding, so kMaxSide is not applied to it. SVG and unknown
// data leave img empty and give nullopt.
std::optional<std::string> toPNG(std::string_view data, bool keepPNG) {
  ImageType t = typeOf(data);
  if (t == ImageType::PNG && keepPNG) return std::string(data);
  std::optional<RGBA> img;
  if (t == ImageType::ICO) {
    auto entries = readICODirectory(data);
    int i = chooseICOEntry(entries);
    if (i < 0) return std::nullopt;
    img = decodeICOEntry(data, entries[i]);
  } else if (t == ImageType::PNG || t == ImageType::GIF || t == ImageType::JPEG || t == ImageType::BMP) {
    img = stbDecode(data);
  }
  if (!img) return std::nullopt;
  return encodePNG(*img);
}

}  // namespace ostrel::logos
