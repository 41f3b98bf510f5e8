/*
 * Shows the stored attachments as filtered cards, in two stages. requestGallery loads the full
 * list and wraps it in a source object; requestFilter joins that source and the current choices
 * into a key and asks the query cache for the result. show then spreads the result over the
 * signals that the cards and the option counts read. The choices are peeked when the key is made,
 * so setting a signal alone does not filter again: requestFilter has to run after it. Answers
 * whose key is no longer filterKey are dropped.
 */
#include "app/panes/gallery_pane.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/accounts/avatars.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/common/state.h"
#include "app/data/dates.h"
#include "app/mail/mail_menus.h"
#include "app/reader/attachments.h"
#include "app/panes/views/gallery.h"
#include "base/byte_size.h"
#include "base/strings.h"

namespace ostrel::app {

namespace {

// The views in exts point at string literals, which live as long as the program; text built at run
// time would leave them dangling.
struct KindRow {
  const char* icon;
  const char* color;
  std::vector<std::string_view> exts;
};

// Extensions are compared exactly with what AttachmentExt returns, so a new one should look like
// the rest: lower case, without a dot. The first matching row wins, so an extension belongs in one
// row only.
const std::vector<KindRow>& kindRows() {
  static const std::vector<KindRow> rows = {
      {"file-text", "#e5484d", {"pdf"}},
      {"file-text", "#3e7bfa", {"doc", "docx", "md", "odt", "pages", "rtf", "txt"}},
      {"file-spreadsheet", "#30a46c", {"csv", "numbers", "ods", "tsv", "xls", "xlsx"}},
      {"presentation", "#f76b15", {"key", "odp", "ppt", "pptx"}},
      {"file-image", "#8e4ec6", {"bmp", "gif", "heic", "jpeg", "jpg", "png", "svg", "tif", "tiff", "webp"}},
      {"file-archive", "#ad7f58", {"7z", "bz2", "gz", "rar", "tar", "tgz", "xz", "zip"}},
      {"file-music", "#d6409f", {"aac", "flac", "m4a", "mp3", "ogg", "opus", "wav"}},
      {"file-video-camera", "#d6409f", {"avi", "m4v", "mkv", "mov", "mp4", "webm"}},
      {"calendar", "#12a594", {"ics", "vcs"}},
      {"mail", "#3e7bfa", {"eml", "msg"}},
      {"file-code",
       "#8b8d98",
       {"css", "geojson", "go", "htm", "html", "ini", "js", "json", "log", "py", "sh", "sql", "ts", "xml", "yaml",
        "yml"}},
  };
  return rows;
}

// The icons are parsed once and shared by every card.
const ui::Svg& cachedIcon(const std::string& name) {
  // A map keeps its elements in place as it grows and nothing is erased here, so the returned
  // references stay valid. There is no lock: calls must stay on one thread.
  static std::map<std::string, ui::Svg> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, icon(name)).first;
  return it->second;
}

// The mail views' icon for a content type, for files of no known kind.
const ui::Svg& typeIcon(std::string_view contentType) {
  // Only the four file icons are filled, as FileIcon is all that is asked of this object. It is
  // static because the returned reference has to outlive the call.
  static const render::Mail m = [] {
    render::Mail icons;
    icons.File = cachedIcon("file");
    icons.FileImage = cachedIcon("file-image");
    icons.FileText = cachedIcon("file-text");
    icons.FileArchive = cachedIcon("file-archive");
    return icons;
  }();
  return m.FileIcon(contentType);
}

// The items and shown signals use this as their equality. A field left out would make a list that
// differs only there count as unchanged, and the view would keep the old data.
bool sameFile(const store::AttachmentInfo& a, const store::AttachmentInfo& b) {
  return a.MessageID == b.MessageID && a.PartID == b.PartID && a.Filename == b.Filename &&
         a.ContentType == b.ContentType && a.Size == b.Size && a.Subject == b.Subject && a.From.Name == b.From.Name &&
         a.From.Email == b.From.Email && a.Date == b.Date && a.AccountID == b.AccountID && a.ThreadID == b.ThreadID;
}

// The set is ordered, so the same types picked in any order give the same text and thus the same
// filter key: pdf then docx, or docx then pdf, both give docx, a NUL, pdf. The separator keeps
// neighbouring extensions from running together.
std::string joinExts(const std::set<std::string>& exts) {
  std::string out;
  for (const std::string& e : exts) {
    if (!out.empty()) out += '\0';
    out += e;
  }
  return out;
}

}  // namespace

// The sizes are compared first, which keeps b[i] in range. Position counts too: the same files in
// another order are a change, so a new sort reaches the view.
bool sameFiles(const std::vector<store::AttachmentInfo>& a, const std::vector<store::AttachmentInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameFile(a[i], b[i])) return false;
  return true;
}

// The extension outranks the content type: report.pdf gets the pdf icon and colour even if it was
// sent as application/octet-stream. Only an extension outside the table falls back to the type's
// icon, in grey.
FileKind kindOf(std::string_view filename, std::string_view contentType) {
  std::string ext = data::AttachmentExt(filename);
  for (const KindRow& r : kindRows()) {
    if (std::find(r.exts.begin(), r.exts.end(), ext) != r.exts.end())
      return {cachedIcon(r.icon), ui::Hex(r.color)};
  }
  return {typeIcon(contentType), ui::Hex("#8b8d98")};
}

// These numbers travel as the key's Sort, so they must keep their meaning if the labels are
// reordered; 0 is the initial choice.
std::vector<render::Option<int>> gallerySorts() {
  return {{0, "Más recientes"}, {1, "Más antiguos"}, {2, "Más grandes"}, {3, "Por nombre"}};
}

// Each option's value is its row index, which becomes the date or size choice in the key. Before
// the first result counts is empty, so there are no options; with n 4 and counts 12 and 5, only
// rows 0 and 1 are listed.
std::vector<render::Option<int>> counted(size_t n, const std::function<std::string(size_t)>& label,
                                         const std::vector<int>& counts) {
  std::vector<render::Option<int>> out;
  for (size_t i = 0; i < std::min(n, counts.size()); ++i)
    out.push_back({static_cast<int>(i), fmt::format("{} ({})", label(i), counts[i])});
  return out;
}

AttachmentsPane::AttachmentsPane(Services& s, MailMenus& menus, Attachments& attachments, ImageCache& images)
    : s_(s), menus_(menus), attachments_(attachments), images_(images) {
  // A null source means that no list has come yet, and a filterKey without a Source that no filter
  // was asked for; requestFilter tests both.
  source = nullptr;
  filterKey = {};
  items = ui::Signal<std::vector<store::AttachmentInfo>>({}, sameFiles);
  shown = ui::Signal<std::vector<store::AttachmentInfo>>({}, sameFiles);
  loaded = ui::Signal<bool>(false);
  query = ui::Signal<std::string>("");
  exts = ui::SignalSet<std::string>();
  account = ui::Signal<int64_t>(0);
  date = ui::Signal<int>(0);
  size = ui::Signal<int>(0);
  sort = ui::Signal<int>(0);
  extCounts = newState<std::map<std::string, int>>();
  accountCount = newState<std::map<int64_t, int>>();
  dateCounts = newState<std::vector<int>>();
  sizeCounts = newState<std::vector<int>>();
}

void AttachmentsPane::load() {
  s_.mailQueries.galleryQuery->Invalidate(data::Empty{});
  requestGallery();
}

void AttachmentsPane::requestGallery() {
  request<data::Empty, std::vector<store::AttachmentInfo>>(
      *s_.mailQueries.galleryQuery, data::Empty{},
      [this](const query::Result<std::vector<store::AttachmentInfo>>& r) {
        if (r.Err) {
          s_.Log().Printf("attachments: %s", r.Err->Text());
          retryGallery();
          return;
        }
        // Each load builds a new object instead of changing the old one, since keys already handed
        // out still share the earlier list. It replaces source before requestFilter runs, so the
        // new key carries the new files.
        auto next = std::make_shared<data::GalleryItems>();
        next->Files = *r.Data;
        source = std::move(next);
        items.Set(*r.Data);
        requestFilter();
      });
}

void AttachmentsPane::retryGallery() {
  retryFailed<data::Empty, std::vector<store::AttachmentInfo>>(s_, *s_.mailQueries.galleryQuery, data::Empty{},
                                                                [this] {
                                                                  if (s_.section.Peek() == Section::Attachments)
                                                                    load();
                                                                });
}

void AttachmentsPane::requestFilter() {
  // A choice made before the first list arrives still needs a source, so one is made from items.
  if (!source) {
    auto s = std::make_shared<data::GalleryItems>();
    s->Files = items.Peek();
    source = std::move(s);
  }
  data::GalleryKey k;
  k.Source = source;
  k.Query = query.Peek();
  // Items is a tracked read, so it is wrapped in Untrack; with the Peeks around it, a tracked
  // caller gains no dependency on the choices.
  k.Extensions = joinExts(ui::Untrack([&] { return exts.Items(); }));
  k.Account = account.Peek();
  k.Date = date.Peek();
  k.Size = size.Peek();
  k.Sort = sort.Peek();
  auto& ep = *s_.mailQueries.galleryResults;
  // The result of the previous choices is forgotten, or every text typed would leave one in the
  // cache. An equal key is spared, and this must come before filterKey is overwritten.
  if (!(k == filterKey) && filterKey.Source) ep.Forget(filterKey);
  filterKey = k;
  request<data::GalleryKey, data::GalleryResult>(ep, k, [this, k](const query::Result<data::GalleryResult>& r) {
    if (r.Err) {
      s_.Log().Printf("attachments filter: %s", r.Err->Text());
      // The retry checks the section and the key when it runs, so a failed filter is not asked
      // again once the choices have moved on.
      retryFailed<data::GalleryKey, data::GalleryResult>(s_, *s_.mailQueries.galleryResults, k, [this, k] {
        if (s_.section.Peek() == Section::Attachments && filterKey == k) requestFilter();
      });
      return;
    }
    // Answers can arrive late: if the query went from fac to fact, the answer for fac no longer
    // matches filterKey and must not replace the newer list.
    if (!(filterKey == k)) return;
    // Batched so that the cards, their counts and the loaded flag change together.
    ui::Batch([&] {
      loaded.Set(true);
      show(*r.Data);
    });
  });
}

void AttachmentsPane::show(const data::GalleryResult& r) {
  shown.Set(r.Shown);
  extCounts.Set(r.ExtCounts);
  accountCount.Set(r.AccountCount);
  dateCounts.Set(std::vector<int>(r.DateCounts.begin(), r.DateCounts.end()));
  sizeCounts.Set(std::vector<int>(r.SizeCounts.begin(), r.SizeCounts.end()));
}

// Zero stands for no restriction in account, date and size. The test stops at the first active
// choice, so only the signals read so far are tracked; that is enough, as a change in one of them
// runs it again.
bool AttachmentsPane::filtered() const {
  return !query.Get().empty() || exts.Size() > 0 || account.Get() != 0 || date.Get() != 0 || size.Get() != 0;
}

void AttachmentsPane::clearFilters() {
  ui::Batch([&] {
    query.Set("");
    exts.Clear();
    account.Set(0);
    date.Set(0);
    size.Set(0);
    sort.Set(0);
  });
}

void AttachmentsPane::toggleExt(const std::string& ext) { exts.Toggle(ext); }

std::vector<std::string> AttachmentsPane::types() const {
  return data::AttachmentTypes(extCounts.Get(), exts.Items());
}

std::vector<render::Option<int>> AttachmentsPane::dates() const {
  return counted(
      data::GalleryDates.size(), [](size_t i) { return std::string(data::GalleryDates[i].Label); }, dateCounts.Get());
}

std::vector<render::Option<int>> AttachmentsPane::sizes() const {
  return counted(
      data::GallerySizes.size(), [](size_t i) { return std::string(data::GallerySizes[i].Label); }, sizeCounts.Get());
}

// Count 0 is the entry for all accounts. An account missing from the map is still listed: with
// counts 0→12 and 3→12, account 5 shows (0) and can still be chosen.
std::vector<render::Option<int64_t>> AttachmentsPane::accounts() const {
  const std::map<int64_t, int>& counts = accountCount.Get();
  auto count = [&](int64_t id) {
    auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  };
  std::vector<render::Option<int64_t>> out;
  out.push_back({0, fmt::format("Todas las cuentas ({})", count(0))});
  for (const store::Account& a : s_.accounts.Get()) out.push_back({a.ID, fmt::format("{} ({})", a.Email, count(a.ID))});
  return out;
}

ui::Element& AttachmentsPane::card(const store::AttachmentInfo& a) {
  render::GalleryFile f;
  f.Key = fmt::format("{}/{}", a.MessageID, a.PartID);
  f.Name = a.Filename;
  f.Subject = a.Subject;
  f.Sender = a.From.Name.empty() ? a.From.Email : a.From.Name;
  f.Type = data::AttachmentTypeLabel(data::AttachmentExt(a.Filename));
  // A negative size is raised to 0 before the cast; -1 would otherwise turn into
  // 18446744073709551615 bytes.
  f.Detail = base::HumanBytes(static_cast<uint64_t>(std::max<int64_t>(a.Size, 0))) + " · " +
             data::ShortTime(a.Date, s_.mailQueries.mailData->now());
  FileKind k = kindOf(a.Filename, a.ContentType);
  f.Icon = k.icon;
  f.Color = k.color;
  f.Avatar = [this, name = a.From.Name, email = a.From.Email] { images_.senderAvatar(name, email, 22); };
  // The callbacks copy the record, since a refers to an element of the shown list, which may be
  // replaced before the user clicks.
  f.Open = [this, a] { menus_.openStoredAttachment(a); };
  f.Menu = [this, a](ui::Menu& m) { menus_.storedAttachmentMenu(m, a); };
  // Narrows by sender through the text query, replacing whatever was typed there.
  f.More = [this, email = a.From.Email] {
    query.Set(email);
    requestFilter();
  };
  return render::GalleryCard(f);
}

void AttachmentsPane::saveAll() {
  // A copy: filters changed during the save do not change what is saved.
  auto list = std::make_shared<const std::vector<store::AttachmentInfo>>(shown.Peek());
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  attachments_.saveFilesToFolder(static_cast<int>(list->size()), [list, mail](int i) {
    FileToSave f;
    const store::AttachmentInfo& a = (*list)[static_cast<size_t>(i)];
    // The listed name is set before the read, so a failed file still carries a name beside its
    // error; a successful read replaces it with the name that came with the data.
    f.Name = a.Filename;
    auto got = mail->Attachment(a.MessageID, a.PartID);
    if (!got) {
      f.Err = got.error();
      return f;
    }
    f.Name = std::move(got->Filename);
    f.Bytes = std::move(got->Data);
    return f;
  });
}

ui::Element& AttachmentsPane::build() {
  retryGallery();
  // A cell holds only a position and an identity; the record is looked up when its card is built.
  // The key has the same message/part form as the one in card.
  ui::Memo<std::vector<render::GalleryCell>> cells([this] {
    std::vector<render::GalleryCell> out;
    const auto& list = shown.Get();
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      out.push_back({static_cast<int>(i), fmt::format("{}/{}", list[i].MessageID, list[i].PartID)});
    return out;
  });
  render::GalleryView v;
  v.TitleHeight = 52;
  v.Query = query;
  v.Sort = sort.Reader();
  v.Date = date.Reader();
  v.Size = size.Reader();
  v.Account = account.Reader();
  v.Sorts = [] { return gallerySorts(); };
  v.Dates = [this] { return dates(); };
  v.Sizes = [this] { return sizes(); };
  v.Accounts = [this] { return accounts(); };
  // Set comes first, because requestFilter peeks at the signal and would otherwise ask with the
  // old choice.
  v.SetSort = [this](int s) {
    sort.Set(s);
    requestFilter();
  };
  v.SetDate = [this](int d) {
    date.Set(d);
    requestFilter();
  };
  v.SetSize = [this](int s) {
    size.Set(s);
    requestFilter();
  };
  v.SetAccount = [this](int64_t id) {
    account.Set(id);
    requestFilter();
  };
  v.Types = [this] { return types(); };
  v.TypeLabel = [](const std::string& t) { return data::AttachmentTypeLabel(t); };
  v.ExtCounts = extCounts.Reader();
  v.Exts = exts;
  v.Items = cells.Reader();
  v.Total = [this] { return static_cast<int>(items.Get().size()); };
  v.Shown = [this] { return static_cast<int>(shown.Get().size()); };
  v.Loaded = loaded.Reader();
  v.Filtered = [this] { return filtered(); };
  v.Clear = [this] { clearFilters(); };
  v.ClearTypes = [this] {
    exts.Clear();
    requestFilter();
  };
  v.FilterChanged = [this] { requestFilter(); };
  v.Save = [this] { saveAll(); };
  v.ToggleType = [this](const std::string& t) {
    toggleExt(t);
    requestFilter();
  };
  v.Card = [this](int i) {
    const auto& list = shown.Peek();
    // An index may come from a longer list than the one now shown: if 50 files shrink to 3, a
    // request for card 10 builds nothing instead of reading past the end.
    if (i < 0 || static_cast<size_t>(i) >= list.size()) return;
    card(list[static_cast<size_t>(i)]);
  };
  return render::Gallery(v);
}

}  // namespace ostrel::app
