// The attachments section: the stored attachments as cards, narrowed by
// text, types, account, date and size, with the count each choice would
// give; its state, its loads and its view; the kind (icon and colour) of a
// file. UI thread only, but for the loads of the query cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/data/gallery.h"
#include "store/records.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::app {

class Attachments;
class ImageCache;
class MailMenus;
class Services;

// Element by element, every field: the rows have no equality of their own.
bool sameFiles(const std::vector<store::AttachmentInfo>& a, const std::vector<store::AttachmentInfo>& b);

class AttachmentsPane {
 public:
  // menus: a file's menu and its opening; attachments: saving the files
  // shown into a folder; images: the senders' pictures.
  AttachmentsPane(Services& s, MailMenus& menus, Attachments& attachments, ImageCache& images);

  std::shared_ptr<const data::GalleryItems> source;
  data::GalleryKey filterKey;
  ui::Signal<std::vector<store::AttachmentInfo>> items{{}, sameFiles};
  ui::Signal<bool> loaded;
  ui::Signal<std::string> query;
  ui::SignalSet<std::string> exts;
  ui::Signal<int64_t> account;
  ui::Signal<int> date;
  ui::Signal<int> size;
  ui::Signal<int> sort;
  ui::Signal<std::vector<store::AttachmentInfo>> shown{{}, sameFiles};
  ui::Signal<std::map<std::string, int>> extCounts;
  ui::Signal<std::map<int64_t, int>> accountCount;
  ui::Signal<std::vector<int>> dateCounts;
  ui::Signal<std::vector<int>> sizeCounts;

  // Reads the attachment list again, then filters it.
  void load();
  void requestGallery();
  // After a failed list load, load again once its back-off ends, if the
  // section still shows then.
  void retryGallery();
  // Asks for the result of the current choices; only the newest key's
  // answer is shown.
  void requestFilter();
  void show(const data::GalleryResult& r);
  // Tracked: any choice but the order narrows the list.
  bool filtered() const;
  void clearFilters();
  void toggleExt(const std::string& ext);
  std::vector<std::string> types() const;
  std::vector<render::Option<int>> dates() const;
  std::vector<render::Option<int>> sizes() const;
  std::vector<render::Option<int64_t>> accounts() const;
  ui::Element& card(const store::AttachmentInfo& a);
  // Every shown attachment into a folder the user picks.
  void saveAll();

  // The section (UI thread, while it shows).
  ui::Element& build();

 private:
  Services& s_;
  MailMenus& menus_;
  Attachments& attachments_;
  ImageCache& images_;
};

// The options "label (count)" of the first min(n, counts) rows.
std::vector<render::Option<int>> counted(size_t n, const std::function<std::string(size_t)>& label,
                                         const std::vector<int>& counts);

// A file's kind: its icon and colour, by extension.
struct FileKind {
  ui::Svg icon;
  ui::ColorRef color;
};
FileKind kindOf(std::string_view filename, std::string_view contentType);

// The sort choices of the gallery, in order.
std::vector<render::Option<int>> gallerySorts();

}  // namespace ostrel::app
