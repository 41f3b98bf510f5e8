/*
 * Covers signature labels, the merge of Gmail send-as lists and the details part of the account
 * dialog at three levels: plain functions on an in-memory store, calls on accountSetup without a
 * visible dialog, and the mounted dialog driven through element paths. At the last level a test
 * stores an account, opens the dialog on it, types and clicks, then compares the store with what
 * the dialog shows. Changes finish asynchronously, so results are read after loaded() or until().
 * Rows written straight to the store reach the dialog only after details.reload().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QAccessible>

#include "app/account_fixture.h"
#include "app/accounts/account_details.h"
#include "app/accounts/account_form.h"
#include "app/app_fixture.h"
#include "app/shell/app.h"
#include "store/fixture.h"
#include "store/store.h"
#include "ui/controls/choice.h"
#include "ui/controls/inputs.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::app::testing {
namespace {

// Labels have to be unique because the user tells the choices apart by text alone. An ID is
// appended only on a clash, so "Casa" stays bare between two "Trabajo", and it is appended again
// if the result clashes too: "A" with ID 3 meets the existing "A (3)" and ends as "A (3) (3)".
TEST(IdentitySignatureOptions, Labels) {
  using Opts = std::vector<render::Option<int64_t>>;
  // The first number of each signature is the ID that comes back as the option's value; name only
  // labels a failed row.
  struct Case {
    const char* name;
    std::vector<store::Signature> sigs;
    Opts want;
  } cases[] = {
      {"none", {}, {{0, "Firma de la cuenta"}}},
      {"two alike", {{3, 1, "Trabajo"}, {5, 1, "Casa"}, {7, 1, "Trabajo"}},
       {{0, "Firma de la cuenta"}, {3, "Trabajo (3)"}, {5, "Casa"}, {7, "Trabajo (7)"}}},
      {"named like the first choice", {{4, 1, "Firma de la cuenta"}},
       {{0, "Firma de la cuenta"}, {4, "Firma de la cuenta (4)"}}},
      // The appended label is itself taken by another signature's name.
      {"suffix already a name", {{3, 1, "A"}, {8, 1, "A (3)"}, {9, 1, "A"}},
       {{0, "Firma de la cuenta"}, {3, "A (3) (3)"}, {8, "A (3)"}, {9, "A (9)"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(identitySignatureOptions(c.sigs), c.want) << c.name;
}

class ApplySendAs : public ::testing::Test {
 protected:
  // Each test gets its own empty database with one account, so the rows of one test cannot reach
  // another.
  void SetUp() override {
    st = store::testing::mustOpen(":memory:");
    ASSERT_TRUE(st);
    acct = store::testing::addAccount(*st, "me@gmail.com");
  }
  static oauth::SendAs entry(std::string email, std::string name, bool primary = false) {
    oauth::SendAs s;
    s.SendAsEmail = std::move(email);
    s.DisplayName = std::move(name);
    s.IsPrimary = primary;
    s.VerificationStatus = "accepted";
    return s;
  }
  std::vector<std::string> emails() {
    std::vector<std::string> out;
    auto ids = st->Identities(acct);
    EXPECT_TRUE(ids);
    if (ids)
      for (const store::Identity& i : *ids) out.push_back(i.Email + "/" + i.Source);
    return out;
  }
  std::unique_ptr<store::Store> st;
  int64_t acct = 0;
};

// Each list given to applySendAs is the full truth for imported rows: those it lacks are removed,
// while manual ones are outside its reach. The primary address is in the first list too but yields
// no row, so three entries make two "gmail" identities.
TEST_F(ApplySendAs, FollowsTheListAndKeepsHandMadeOnes) {
  store::Identity manual;
  manual.AccountID = acct;
  manual.Email = "mano@example.com";
  ASSERT_TRUE(st->SaveIdentity(manual));

  oauth::SendAs alias = entry("alias@example.com", "Alias");
  alias.ReplyToAddress = "resp@example.com";
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true), alias, entry("otro@example.com", "Otro")}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "alias@example.com/gmail",
                                                "otro@example.com/gmail"}));
  // Index 1 is the alias, because the hand-made identity was stored first and is listed first.
  EXPECT_EQ(st->Identities(acct)->at(1).ReplyTo, "resp@example.com");

  // A dropped alias goes; the primary address alone leaves no imported one.
  ASSERT_TRUE(applySendAs(*st, acct, {entry("otro@example.com", "Otro")}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "otro@example.com/gmail"}));
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true)}));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual"}));
}

// Only an empty display name is filled from the primary entry, so a name already set survives
// later imports.
TEST_F(ApplySendAs, PrimaryNameOnlyWhileTheAccountHasNone) {
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "");
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "Ana Gil", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "Ana Gil");
  ASSERT_TRUE(applySendAs(*st, acct, {entry("me@gmail.com", "Otra", true)}));
  EXPECT_EQ(st->Account(acct)->DisplayName, "Ana Gil");
}

struct DetailsFixture : Fixture {
  App& start() { return start(options()); }
  App& start(Options o) {
    // The counting hook travels in the options, so it has to be set before make takes them. It
    // captures this, which ties it to the fixture's lifetime.
    o.AccountDetailsReloads = [this] { reloads++; };
    App& a = make(std::move(o));
    App* p = &a;
    h.Mount([p] { p->core()->attach(ui::PostTo(ui::CurrentScope())); });
    return a;
  }
  int reloads = 0;
};

// Runs four changes in turn: one refused because the form is busy, one that fails, one that
// succeeds, and one whose dialog is reopened before it ends.
TEST(ChangeAccountDetails, GuardsOutcomesAndOpenings) {
  DetailsFixture f;
  App& a = f.start();
  std::shared_ptr<AccountForm> form = a.accountSetup->dialog.form;
  std::atomic<int> ran{0};
  int done = 0;

  // Raising the flag by hand imitates a running change without starting one, so a count of zero
  // can only mean that the call was turned away.
  form->detailsBusy.Set(true);
  a.accountSetup->changeAccountDetails([&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  f.h.Flush();
  EXPECT_EQ(ran, 0) << "a change while one runs is ignored";
  form->detailsBusy.Set(false);

  a.accountSetup->changeAccountDetails([&]() -> base::Status { ran++; return base::Fail(base::Error("la firma pertenece a otra cuenta")); },
                       [&] { done++; });
  EXPECT_TRUE(form->detailsBusy.Peek());
  ASSERT_TRUE(f.until([&] { return !form->detailsBusy.Peek(); }));
  // A failure puts its text in the form's error line, and skips both the completion and the
  // reload.
  EXPECT_EQ(form->err.Peek(), "la firma pertenece a otra cuenta");
  EXPECT_EQ(done, 0);
  EXPECT_EQ(f.reloads, 0);

  a.accountSetup->changeAccountDetails([&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  ASSERT_TRUE(f.until([&] { return !form->detailsBusy.Peek(); }));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(f.reloads, 1);

  // The dialog reopened before the outcome: the old form stays as it was.
  a.accountSetup->changeAccountDetails([&]() -> base::Status { ran++; return {}; }, [&] { done++; });
  auto reopened = std::make_shared<AccountForm>();
  // A reopened dialog is a new form with a higher generation. With the form swapped before the UI
  // loop runs again, the outcome finds another opening in place.
  reopened->generation = form->generation + 1;
  a.accountSetup->dialog.form = reopened;
  // Three, because the refused call did not count: the failure, the success and this one did. The
  // Flush after it lets a posted outcome run before the counters are checked.
  ASSERT_TRUE(f.until([&] { return ran == 3; }));
  f.h.Flush();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(f.reloads, 1);
  EXPECT_TRUE(form->detailsBusy.Peek());
  EXPECT_FALSE(reopened->detailsBusy.Peek());
}

TEST(ImportIdentities, FollowsTheSendAsListAndWarnsOnceOfADisabledAPI) {
  DetailsFixture f;
  // The stand-in for Gmail's send-as list; asked on the import's thread.
  struct Source {
    // Guards the three fields below, which the test writes and reads while an import may be using
    // them on its own thread.
    std::mutex mu;
    std::vector<oauth::SendAs> list;
    std::vector<int64_t> asked;
    bool disabled = false;
  };
  // Shared with the callback in the options, so the source lives as long as the application can
  // still call it.
  auto src = std::make_shared<Source>();
  Options o = f.options();
  o.SendAs = [src](const base::Context&, int64_t account) -> base::Result<std::vector<oauth::SendAs>> {
    std::lock_guard l(src->mu);
    // Recorded before the disabled check, so refused requests are listed as well.
    src->asked.push_back(account);
    if (src->disabled) return base::Fail(base::Error("activa la Gmail API en el proyecto de Google Cloud de Ostrel"));
    return src->list;
  };
  App& a = f.start(std::move(o));
  store::Store& st = *a.core()->store;
  store::Account acc = store::testing::account("me@gmail.com");
  acc.Auth = "google";
  auto id = st.SaveAccount(acc);
  ASSERT_TRUE(id);
  acc.ID = *id;
  store::testing::addAccount(st, "ana@example.com");  // a password account is never asked
  // Puts the dialog's form on this account; without it the import would have no open details to
  // reload and the wait below would not end in success.
  a.accountSetup->dialog.form->acc = acc;
  store::Identity manual;
  manual.AccountID = acc.ID;
  manual.Email = "mano@example.com";
  ASSERT_TRUE(st.SaveIdentity(manual));

  auto answer = [&](std::vector<oauth::SendAs> list) {
    std::lock_guard l(src->mu);
    src->list = std::move(list);
  };
  auto entry = [](std::string email, std::string name, bool primary = false) {
    oauth::SendAs s;
    s.SendAsEmail = std::move(email);
    s.DisplayName = std::move(name);
    s.IsPrimary = primary;
    return s;
  };
  auto emails = [&] {
    std::vector<std::string> out;
    // A failed read becomes an empty list, which then shows up as a mismatch in the comparison.
    for (const store::Identity& i : st.Identities(acc.ID).value_or(std::vector<store::Identity>{}))
      out.push_back(i.Email + "/" + i.Source);
    return out;
  };

  // At start only the Google account is asked; its primary name fills the empty one.
  answer({entry("me@gmail.com", "Ana Gil", true), entry("alias@example.com", "Alias"),
          entry("otro@example.com", "Otro")});
  // This refresh works in the background, so the reload count serves as the signal that the list
  // was applied. The importIdentities calls further down are followed by store reads at once,
  // which relies on them having stored the list on return.
  a.accountSetup->refreshIdentities();
  ASSERT_TRUE(f.until([&] { return f.reloads == 1; })) << "the dialog on that account loads its details again";
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "alias@example.com/gmail",
                                                "otro@example.com/gmail"}));
  EXPECT_EQ(st.Account(acc.ID)->DisplayName, "Ana Gil");
  {
    std::lock_guard l(src->mu);
    // One entry means one request, and so that the password account was skipped. The braces build
    // a list holding the ID; parentheses would build a vector of that length.
    EXPECT_EQ(src->asked, std::vector<int64_t>{acc.ID});
  }

  // A dropped alias goes, then the primary alone leaves no imported one;
  // hand-made ones stay and a set display name is kept.
  answer({entry("me@gmail.com", "Otra", true), entry("otro@example.com", "Otro")});
  a.accountSetup->importIdentities(acc.ID);
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "otro@example.com/gmail"}));
  answer({entry("me@gmail.com", "Otra", true)});
  a.accountSetup->importIdentities(acc.ID);
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual"}));
  EXPECT_EQ(st.Account(acc.ID)->DisplayName, "Ana Gil");

  // Stores an imported alias again, so that the failures below have a row they could wrongly
  // remove.
  answer({entry("alias@example.com", "Alias")});
  a.accountSetup->importIdentities(acc.ID);
  {
    // The lock sits in a block of its own because the import takes the same mutex; holding it
    // across the call would block the import.
    std::lock_guard l(src->mu);
    src->disabled = true;
  }
  a.accountSetup->importIdentities(acc.ID);
  a.accountSetup->importIdentities(acc.ID);
  f.h.Flush();
  EXPECT_EQ(std::count(f.toasts.begin(), f.toasts.end(),
                       "activa la Gmail API en el proyecto de Google Cloud de Ostrel"),
            1);
  EXPECT_TRUE(f.logged("Gmail identities of account"));
  EXPECT_EQ(emails(), (std::vector<std::string>{"mano@example.com/manual", "alias@example.com/gmail"}))
      << "a failure keeps what was stored";
}

// The account dialog open on a stored account, its details loaded.
struct DetailsDialog : ::testing::Test {
  Fixture f;
  App* a = nullptr;
  // Filled in by open(), ID included. The helpers that read or add rows use that ID, so open()
  // comes first in each test.
  store::Account acc;

  void SetUp() override {
    // options() is virtual and is called from SetUp, not from a constructor, so a derived
    // fixture's version takes effect before the application is made.
    a = &f.make(options());
    mountDialog(f);
  }
  virtual Options options() { return f.options(); }
  // The account is saved first because the dialog needs its ID. An auth of "google" is what brings
  // up the import button. A failed ASSERT leaves this helper but not the calling test.
  void open(const std::string& email = "ana@example.com", const std::string& auth = "") {
    acc = store::testing::account(email);
    acc.Auth = auth;
    auto id = a->Store()->SaveAccount(acc);
    ASSERT_TRUE(id);
    acc.ID = *id;
    a->accountSetup->openAccount(acc);
    f.h.Flush();
    ASSERT_TRUE(loaded());
  }
  // Looks the form up on each call instead of keeping a reference, since dialog.form can be
  // replaced by another opening.
  AccountForm& form() { return *a->accountSetup->dialog.form; }
  // Waits for both the loading of the details and a running change, because either one can still
  // alter what the dialog shows.
  bool loaded() {
    return f.until([&] { return !form().details.Loading() && !form().detailsBusy.Peek(); });
  }
  std::vector<store::Signature> signatures() { return a->Store()->Signatures(acc.ID).value_or(std::vector<store::Signature>{}); }
  std::vector<store::Identity> identities() { return a->Store()->Identities(acc.ID).value_or(std::vector<store::Identity>{}); }
  // Goes round the dialog and writes to the store, so a reload is needed before the signature can
  // be picked. Returns 0 when saving fails.
  int64_t addSignature(const std::string& name, bool defaultNew = false) {
    store::Signature s;
    s.AccountID = acc.ID;
    s.Name = name;
    s.HTML = "<p>" + name + "</p>";
    s.DefaultNew = defaultNew;
    auto id = a->Store()->SaveSignature(s);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  // Types over what the input holds.
  void retype(const std::string& path, const std::string& text) {
    // With everything selected, typing replaces the old text. Typing an empty string would leave
    // it in place, hence the Backspace below.
    QMetaObject::invokeMethod(ui::EditorOf(*f.h.Find(path)), "selectAll");
    if (text.empty()) {
      f.h.Press(path, 0, ui::kKeyBackspace);
      f.h.Flush();
      return;
    }
    f.h.Type(path, text);
  }
  void pickSaved(const std::string& name) {
    EXPECT_TRUE(f.h.ContextMenu("signatures/saved").Activate(name)) << name;
    f.h.Flush();
  }
  // For clicks that start a change: returns once the change has settled and the view is redrawn.
  // Tests that need to act while it still runs use f.h.Click instead.
  void click(const std::string& path) {
    f.h.Click(path);
    ASSERT_TRUE(loaded());
    f.h.Flush();
  }
  // The dialog scrolled to the element at path.
  void shot(const std::string& name, const std::string& path) {
    f.h.Find(path)->ScrollIntoView();
    const std::string dir = OSTREL_APP_SHOT_DIR;
    std::filesystem::create_directories(dir);
    // Takes one picture per theme, such as "account-details-gmail-dark.png", then goes back to the
    // light theme so the rest of the test is unaffected.
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      EXPECT_TRUE(f.h.Screenshot(dir + "/account-" + name + (dark ? "-dark.png" : "-light.png")));
    }
    f.h.SetTheme(ui::Theme::Light());
    f.h.Flush();
  }
};

// Walks one editor through its states in order, each step building on the rows and the selection
// left by the one before.
TEST_F(DetailsDialog, SignaturesSaveUpdateTheDefaultsAndDelete) {
  open();
  // Starts as the default for new messages, so that the second signature has a mark to take over.
  const int64_t home = addSignature("Casa", true);
  a->accountSetup->details.reload();
  ASSERT_TRUE(loaded());
  f.h.Flush();

  // A new signature saved twice is one row, updated the second time.
  f.h.Click("signatures/new");
  f.h.Type("signatures/name", "Trabajo");
  f.h.Type("signatures/html", "<b>Ana</b>");
  f.h.Click("signatures/default-new");
  click("signatures/save");
  // The first save leaves the editor on the stored row, so the next save updates it; two rows in
  // total, "Casa" included, confirm that no third was inserted.
  retype("signatures/html", "<b>Ana Gil</b>");
  click("signatures/save");
  auto list = signatures();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Name, "Trabajo");
  EXPECT_EQ(list[1].HTML, "<b>Ana Gil</b>");
  // The new default took the mark off the other one.
  EXPECT_TRUE(list[1].DefaultNew);
  EXPECT_FALSE(list[0].DefaultNew);
  EXPECT_EQ(list[0].ID, home);
  EXPECT_EQ(f.h.ContextMenu("signatures/saved").Outline(), "Casa\nTrabajo\n");

  // A Save while another change runs does nothing.
  form().detailsBusy.Set(true);
  f.h.Flush();
  EXPECT_FALSE(f.h.Enabled("signatures/save"));
  // The new name stays in the editor only: the click on the disabled button stores nothing, and
  // picking "Casa" afterwards replaces the unsaved text.
  retype("signatures/name", "Otra");
  f.h.Click("signatures/save");
  form().detailsBusy.Set(false);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(signatures()[1].Name, "Trabajo");

  // Deleting the edited one leaves a blank editor.
  pickSaved("Casa");
  EXPECT_EQ(f.h.Text("signatures/html"), "<p>Casa</p>");
  shot("details-signature", "signatures/delete");
  EXPECT_TRUE(f.h.Enabled("signatures/delete"));
  click("signatures/delete");
  ASSERT_EQ(signatures().size(), 1u);
  EXPECT_EQ(f.h.Text("signatures/name"), "");
  EXPECT_FALSE(f.h.Enabled("signatures/delete"));

  // Another signature taken in while a delete runs stays in the editor.
  addSignature("Viajes");
  a->accountSetup->details.reload();
  ASSERT_TRUE(loaded());
  pickSaved("Trabajo");
  // Clicks without waiting, so that "Viajes" is picked while the delete of "Trabajo" may still be
  // running. Its completion must blank the editor only if the deleted signature is still in it.
  f.h.Click("signatures/delete");
  pickSaved("Viajes");
  ASSERT_TRUE(loaded());
  f.h.Flush();
  EXPECT_EQ(f.h.Text("signatures/name"), "Viajes");
  ASSERT_EQ(signatures().size(), 1u);
  EXPECT_EQ(signatures()[0].Name, "Viajes");
}

TEST_F(DetailsDialog, IdentitiesSaveTheirSignatureAndShowRefusalsInTheErrorLine) {
  open();
  // Two signatures share the name on purpose, which forces the ID into the label that is checked
  // when this one is picked.
  const int64_t work = addSignature("Trabajo");
  addSignature("Trabajo");
  a->accountSetup->details.reload();
  ASSERT_TRUE(loaded());
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("identities/import")) << "only for Google accounts";

  f.h.Click("identities/add/button");
  ASSERT_TRUE(f.h.Exists("identity-editor"));
  EXPECT_FALSE(f.h.Enabled("identity-editor/delete"));
  struct Refusal {
    const char* email;
    const char* replyTo;
    const char* want;
  } refusals[] = {
      {"no es correo", "", "escribe una dirección de correo válida"},
      {"alias@example.com", "nadie", "escribe una dirección de respuesta válida"},
      {"ANA@example.com", "", "la dirección principal ya está disponible"},
  };
  for (const Refusal& r : refusals) {
    // Both inputs are typed over in each round because the form stays open with the previous
    // round's values.
    retype("identity-editor/email", r.email);
    retype("identity-editor/reply-to", r.replyTo);
    click("identity-editor/save");
    EXPECT_EQ(f.h.Text("identity-editor/error"), r.want) << r.email;
    EXPECT_TRUE(f.h.Exists("identity-editor")) << "the form stays open";
  }
  shot("details-identity-refused", "identity-editor/error");
  EXPECT_TRUE(identities().empty());

  retype("identity-editor/email", "alias@example.com");
  retype("identity-editor/name", "Ana Alias");
  retype("identity-editor/reply-to", "");
  // Index 0 is the account's own signature, so index 1 is the first stored one, whose ID is in
  // work.
  ui::PickIndex(*f.h.Find("identity-editor/signature"), 1);
  EXPECT_EQ(f.h.Text("identity-editor/signature"), "Trabajo (" + std::to_string(work) + ")");
  click("identity-editor/save");
  EXPECT_FALSE(f.h.Exists("identity-editor"));
  EXPECT_FALSE(f.h.Exists("identity-editor/error")) << "a change clears the last refusal";
  auto ids = identities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].Source, "manual");
  EXPECT_EQ(ids[0].SignatureID, work);
  // Rows are addressed by the identity's ID, so the path can be built only after the save. The
  // text of the row includes its edit button, "Editar".
  const std::string row = "identities/" + std::to_string(ids[0].ID);
  EXPECT_EQ(f.h.Text(row), "Ana Alias <alias@example.com> Editar");

  // Editing takes its values in; deleting closes the form.
  f.h.Click(row + "/edit");
  EXPECT_EQ(f.h.Text("identity-editor/email"), "alias@example.com");
  EXPECT_TRUE(f.h.Enabled("identity-editor/delete"));
  click("identity-editor/delete");
  EXPECT_FALSE(f.h.Exists("identity-editor"));
  EXPECT_TRUE(identities().empty());
}

// The dialog over a send-as list of the primary address and one alias
// named by its own address.
struct GmailDetailsDialog : DetailsDialog {
  // Replaces the send-as source, so the import gets a fixed list whatever account it asks for.
  Options options() override {
    Options o = f.options();
    o.SendAs = [](const base::Context&, int64_t) -> base::Result<std::vector<oauth::SendAs>> {
      oauth::SendAs primary, alias;
      primary.SendAsEmail = "ana@gmail.com";
      primary.IsPrimary = true;
      alias.SendAsEmail = "ventas@example.com";
      alias.DisplayName = "ventas@example.com";
      return std::vector<oauth::SendAs>{primary, alias};
    };
    return o;
  }
};

TEST_F(GmailDetailsDialog, GmailIdentitiesAreImportedOnRequestAndLocked) {
  open("ana@gmail.com", "google");
  f.h.Click("identities/import");
  // Waits on the form's identities and not on the store, because the row is looked up in the
  // dialog next. The list has two addresses, but the primary one gives no row, so one is expected.
  ASSERT_TRUE(f.until([&] { return form().identities().size() == 1; }));
  f.h.Flush();
  const int64_t id = identities().at(0).ID;
  const std::string row = "identities/" + std::to_string(id);
  EXPECT_EQ(f.h.Text(row), "ventas@example.com de Gmail Editar") << "a name equal to the address is not repeated";

  f.h.Click(row + "/edit");
  EXPECT_FALSE(f.h.Enabled("identity-editor/delete"));
  // The read-only state is taken from the accessibility interface of the actual editor widget,
  // which is also what assistive tools are told.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(ui::EditorOf(*f.h.Find("identity-editor/email")))->state().readOnly);
  shot("details-gmail", "identity-editor/save");
  f.h.Click("identity-editor/cancel");
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("identity-editor"));
}

}  // namespace
}  // namespace ostrel::app::testing
