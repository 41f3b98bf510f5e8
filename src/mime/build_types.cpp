/*
 * Finds a media type in two independent ways: a binary search in a compile-time table keyed by
 * extension, and a look at the leading bytes of the content. The sniffer runs its checks in a
 * fixed order, from byte-order marks over HTML and XML markup to magic numbers and container
 * headers, and the first match decides. Results are views of string literals, so callers may keep
 * them for as long as they like.
 */
#include "mime/build_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/strings.h"

namespace ostrel::mime {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension for the binary search below.
constexpr std::array kByExtension = std::to_array<Entry>({
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eml", "message/rfc822"},
    {".epub", "application/epub+zip"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ical", "text/calendar"},
    {".ics", "text/calendar"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".key", "application/vnd.apple.keynote"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".numbers", "application/vnd.apple.numbers"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pages", "application/vnd.apple.pages"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tgz", "application/gzip"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".vcf", "text/vcard"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
});
// A row out of order fails the build, because lower_bound would miss entries in an unsorted table.
// Order is by byte value, so digits precede letters and ".htm" precedes ".html". Two rows with the
// same extension would pass, and the upper one would answer.
static_assert(std::is_sorted(kByExtension.begin(), kByExtension.end(),
                             [](const Entry& a, const Entry& b) { return a.first < b.first; }));

constexpr size_t kSniffLen = 512;

// Vertical tab is left out on purpose of this set: hasBinary counts it as binary.
bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An HTML tag name at the start (case-insensitive) ended by a blank or ">".
bool htmlSig(std::string_view data, std::string_view sig) {
  // The extra byte is the terminator read below, so data that stops right after the tag name does
  // not match.
  if (data.size() < sig.size() + 1 || !base::HasPrefixFoldASCII(data, sig)) return false;
  char end = data[sig.size()];
  // Because of this test "<B" does not claim "<BODY>", where an "O" follows, and the order of the
  // tags in the caller's list does not matter.
  return end == ' ' || end == '>';
}

bool hasBinary(std::string_view data) {
  return std::any_of(data.begin(), data.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Tab, LF, FF, CR and ESC (0x1b) pass as text, and so does each byte from 0x20 up, so UTF-8
    // and Latin-1 letters are not binary.
    return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
  });
}

}  // namespace

std::string_view typeByExtension(std::string_view ext) {
  auto it = std::lower_bound(kByExtension.begin(), kByExtension.end(), ext,
                             [](const Entry& e, std::string_view k) { return e.first < k; });
  // For an unknown extension the search stops at a neighbour: ".jpe" lands on ".jpeg", and only
  // this comparison turns that into "".
  if (it != kByExtension.end() && it->first == ext) return it->second;
  return "";
}

std::string_view sniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  auto starts = [&](std::string_view sig) { return data.starts_with(sig); };
  // Byte-order marks first: they say text whatever follows.
  if (starts("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  // Markup may follow blanks, but the signatures further down must start at the first byte, so
  // data itself stays untrimmed.
  std::string_view text = data;
  while (!text.empty() && isWS(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
                               "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"}) {
    if (htmlSig(text, tag)) return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";

  struct Sig {
    std::string_view magic;
    std::string_view type;
  };
  // Signatures with a NUL carry an explicit length, since a string_view made from a plain literal
  // ends at the first NUL; the icon signature would then be empty and match everything. No
  // signature here is a prefix of another, so their order is free.
  static constexpr Sig kSigs[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {"ID3", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"PK\x03\x04", "application/zip"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"Rar!\x1A\x07", "application/x-rar-compressed"},
      {"7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00" "asm", 4), "application/wasm"},
      {"BEGIN:VCALENDAR", "text/calendar"},
  };
  for (const Sig& s : kSigs) {
    if (starts(s.magic)) return s.type;
  }
  // Bytes 4 to 7 hold a size and 8 to 11 the kind. A kind not listed falls through to the checks
  // below.
  if (data.size() >= 12 && starts("RIFF")) {
    std::string_view kind = data.substr(8, 4);
    if (kind == "WEBP") return "image/webp";
    if (kind == "WAVE") return "audio/wave";
    if (kind == "AVI ") return "video/avi";
  }
  // ISO media (MP4 and kin): a box size, then "ftyp" and a brand.
  if (data.size() >= 12 && data.substr(4, 4) == "ftyp") {
    // Brands have four characters, hence the blank in "M4A ". A brand not named here is reported
    // as MP4.
    std::string_view brand = data.substr(8, 4);
    if (brand == "avif") return "image/avif";
    if (brand == "heic" || brand == "heix") return "image/heic";
    if (brand == "M4A ") return "audio/mp4";
    return "video/mp4";
  }
  // Empty data ends here as text, because any_of over nothing is false.
  if (!hasBinary(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace ostrel::mime
