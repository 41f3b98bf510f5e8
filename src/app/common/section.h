// The sections of the main window.
#pragma once

namespace ostrel::app {

// What the main window shows.
enum class Section { Mail = 0, Contacts = 1, Attachments = 2, Days = 3, Explore = 4 };

}  // namespace ostrel::app
