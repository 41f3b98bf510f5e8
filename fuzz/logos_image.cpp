// Icons from web sites: reading dimensions, our ICO reader and the PNG
// re-encoding never crash, never decode past the size bound, and what comes
// out is a PNG of the dimensions the header promised.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <stb_image.h>

#include "logos/image.h"

using namespace ostrel::logos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& e : readICODirectory(in)) {
    if (e.offset > in.size() || e.size > in.size() - e.offset) std::abort();
    if (auto img = decodeICOEntry(in, e)) {
      if (img->width > kMaxSide || img->height > kMaxSide) std::abort();
      if (img->pixels.size() != static_cast<size_t>(img->width) * img->height * 4) std::abort();
    }
  }
  ImageInfo info = imageInfo(in);
  auto png = toPNG(in, false);
  if (!png) return 0;
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png->data()), static_cast<int>(png->size()), &w, &h,
                             &comp)) {
    std::abort();
  }
  if (w > kMaxSide || h > kMaxSide) std::abort();
  if (info.type == ImageType::ICO && (w != info.width || h != info.height)) std::abort();
  return 0;
}
