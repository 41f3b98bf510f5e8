// The context menus of mail items (conversation rows, people, messages,
// references to conversations, attachments, recipients, mailboxes) and what
// they share with the sections that open stored attachments. The items
// capture copies of what was clicked when the menu is built.
#pragma once

#include <string>
#include <string_view>

#include "mime/parse.h"

namespace ostrel::app {

// A message part made from a stored attachment: that file name, content
// type and bytes, the size counted from them; no part or content ID, not
// inline.
mime::Part partOf(std::string name, std::string contentType, std::string bytes);

}  // namespace ostrel::app
