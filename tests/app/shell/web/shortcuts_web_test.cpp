// The main window's single keys while a message body in a real web view
// has the focus: the page is read, not typed into, so the keys reach the
// window.
#include <gtest/gtest.h>

#include <QTest>

#include "app/mail_fixture_reader.h"
#include "app/reader/bodies.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app {
namespace {

using testing::ReaderMail;

TEST(ShortcutsWeb, JKAndEWorkWhileTheBodyHasTheFocus) {
  ReaderMail r({}, {}, true);
  App& a = *r.app;
  store::Message m = r.message("Reader redesign: final review");
  ASSERT_NE(m.ID, 0);
  ASSERT_TRUE(r.f.until([&] {
    r.f.advance(std::chrono::milliseconds(150));
    for (const auto& t : a.mailList->list.threads.Peek())
      if (t.Latest.ThreadID == m.ThreadID) return true;
    return false;
  }));
  const RowKey row = threadKey(m.ThreadID);
  a.mailList->list.selection.Assign({row});
  a.mailList->list.lead.Set(row);
  std::shared_ptr<MessageBody> b;
  ASSERT_TRUE(r.f.until([&] {
    auto& bodies = a.reader.bodies.Peek();
    auto it = bodies.find(m.ID);
    if (it != bodies.end() && it->second->web.Peek()) b = it->second;
    return b && b->web.Peek()->Widget()->focusProxy() != nullptr;
  }));
  QWidget* proxy = b->web.Peek()->Widget()->focusProxy();
  proxy->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(r.f.until([&] { return QApplication::focusWidget() == proxy; }));
  EXPECT_FALSE(ui::TakesText(proxy));

  QTest::keyClick(proxy, Qt::Key_J);
  r.f.h.Flush();
  EXPECT_NE(a.mailList->list.lead.Peek(), row);
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : proxy, Qt::Key_K);
  r.f.h.Flush();
  EXPECT_EQ(a.mailList->list.lead.Peek(), row);

  // The body of the row led again, focused, archives its conversation.
  ASSERT_TRUE(r.f.until([&] {
    auto& bodies = a.reader.bodies.Peek();
    auto it = bodies.find(m.ID);
    if (it == bodies.end() || !it->second->web.Peek()) return false;
    b = it->second;
    return b->web.Peek()->Widget()->focusProxy() != nullptr;
  }));
  proxy = b->web.Peek()->Widget()->focusProxy();
  proxy->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(r.f.until([&] { return QApplication::focusWidget() == proxy; }));
  auto before = r.f.srv->Count("Archive");
  ASSERT_TRUE(before);
  QTest::keyClick(proxy, Qt::Key_E);
  EXPECT_TRUE(r.f.until([&] {
    auto n = r.f.srv->Count("Archive");
    return n && *n == *before + 1;
  }));
}

}  // namespace
}  // namespace ostrel::app
