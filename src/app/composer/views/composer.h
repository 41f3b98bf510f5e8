// The composer window's content: its toolbar and title, the error banner,
// the address rows, the application's slots, the attached files, the
// schedule dialog, the send and save shortcuts and the window-wide drop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/model/message.h"
#include "base/time.h"
#include "ui/core/reactive.h"
#include "ui/element.h"
#include "ui/window.h"

namespace ostrel::render {

// The address part of a composer. The arrays are indexed 0 To, 1 Cc, 2 Bcc.
struct ComposerHeader {
  ui::Signal<std::string> Subject;
  ui::Signal<bool> ShowCc;
  std::array<ui::Signal<std::vector<std::string>>, 3> Lists;
  std::array<ui::Signal<std::string>, 3> Queries;
  std::array<ui::Signal<std::vector<std::string>>, 3> Suggestions;
  ui::Signal<std::string> Sender;
  OptionsFn<std::string> Senders;
  std::function<void(const std::string&)> ChangeSender;
  std::function<void()> ChangeSubject;  // Subject already holds the new text
};

// What a composer window shows and where its actions go. Send gets the zero
// time for "now"; it must refuse a send itself while sending is not
// possible, as the shortcut and the arrow menu stay active.
struct ComposerView {
  ComposerHeader Header;
  float Height = 52;
  ui::Signal<std::string> Error;
  ui::Getter<bool> Disabled;
  ui::Getter<bool> SendDisabled;
  ui::Signal<bool> ScheduleOpen;
  ui::Signal<base::Time> SendDate;
  ui::Signal<base::Time> SendTime;
  ui::Getter<std::vector<model::Attachment>> Files;
  ui::Svg Alert, Clip, Draft, Trash, Close;
  std::function<void(base::Time)> Send;
  std::function<void()> SaveDraft;
  std::function<void()> PickFiles;
  std::function<void()> Discard;
  ui::Builder AIButton;
  ui::Builder AIBar;
  ui::Builder FormatBar;
  ui::Builder Body;
  std::function<void(const std::vector<std::string>&)> Drop;
  std::function<void(int)> OpenFile;
  std::function<void(int)> RemoveFile;
  std::function<const ui::Svg&(std::string_view)> FileIcon;
  ui::NowFunc Now;  // the local calendar time ("tomorrow", the refusal of a past time)

  // Registers the two shortcuts on the content's root and builds it.
  ui::Element& Build() const;

  ui::Element& toolbar() const;
  void scheduleDialog() const;
  ui::Element& addressFields() const;
  ui::Element& recipients(int index, const std::string& label) const;
  void Attachments() const;
};

// One labelled row of the address area, keyed by its label.
ui::Element& composerField(const std::string& label, const ui::Builder& content);

// 08:00:00 local time of the day after now's local date.
base::Time TomorrowAtEight(base::Time now);
// The day of date and the hour and minute of time, seconds 0, local.
base::Time ScheduledTime(base::Time date, base::Time time);

}  // namespace ostrel::render
