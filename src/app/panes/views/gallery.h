// The attachments section: every stored attachment as a card in a virtual
// grid, with search, sort, type chips and account, date and size choices.
// Stateless: the application owns the filters and the shown list and gets
// every action back through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/menu.h"

namespace ostrel::render {

// One cell of the grid: the attachment's place in the shown list and its identity.
struct GalleryCell {
  int Index = 0;
  std::string Key;
  bool operator==(const GalleryCell&) const = default;
};

struct GalleryView {
  float TitleHeight = 52;
  ui::Signal<std::string> Query;
  ui::Getter<int> Sort;
  ui::Getter<int> Date;
  ui::Getter<int> Size;
  ui::Getter<int64_t> Account;  // 0: all
  OptionsFn<int> Sorts;
  OptionsFn<int> Dates;
  OptionsFn<int> Sizes;
  OptionsFn<int64_t> Accounts;
  std::function<void(int)> SetSort;
  std::function<void(int)> SetDate;
  std::function<void(int)> SetSize;
  std::function<void(int64_t)> SetAccount;
  ui::Getter<std::vector<std::string>> Types;  // extensions offered as chips, in order
  std::function<std::string(const std::string&)> TypeLabel;
  ui::Getter<std::map<std::string, int>> ExtCounts;
  ui::SignalSet<std::string> Exts;  // chosen types; empty: all
  ui::Getter<std::vector<GalleryCell>> Items;
  ui::Getter<int> Total;
  ui::Getter<int> Shown;
  ui::Getter<bool> Loaded;
  ui::Getter<bool> Filtered;
  std::function<void()> Clear;
  std::function<void()> ClearTypes;
  std::function<void()> FilterChanged;
  std::function<void(const std::string&)> ToggleType;
  std::function<void()> Save;
  std::function<void(int)> Card;  // builds the card of the shown attachment at that index
};

// Props of one card.
struct GalleryFile {
  std::string Key;
  std::string Name;
  std::string Subject;
  std::string Sender;
  std::string Type;    // the type label shown on the card
  std::string Detail;  // size and date
  ui::Svg Icon;
  ui::ColorRef Color;
  ui::Builder Avatar;
  std::function<void()> Open;
  std::function<void()> More;
  std::function<void(ui::Menu&)> Menu;
};

ui::Element& Gallery(const GalleryView& v);
ui::Element& GalleryCard(const GalleryFile& f);

// The types shown as chips: all of up to ten, else the first ten unless one
// after the tenth is chosen.
std::vector<std::string> GalleryVisibleTypes(const std::vector<std::string>& types,
                                             const std::function<bool(const std::string&)>& chosen);

}  // namespace ostrel::render
