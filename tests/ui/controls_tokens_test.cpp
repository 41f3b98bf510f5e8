// Token field and autocomplete: tokens from typed text and suggestions,
// keyboard over the list, and the focus staying in the field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "ui/controls.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

using Strings = std::vector<std::string>;

TEST(Tokens, TypedTextAndSuggestionsBecomeTokens) {
  Harness h;
  Signal<Strings> to{{"ana@example.org"}};
  Signal<std::string> query;
  Signal<Strings> offered;
  h.Mount([&] {
    TokenField({.tokens = to, .suggestions = offered.Reader(), .query = query, .placeholder = "Nombre o dirección",
                .label = "Para"})
        .Key("to");
  });
  EXPECT_EQ(h.Text("to/token-0"), "ana@example.org");
  EXPECT_EQ(h.AccessibleName("to/input"), "Para");
  h.Type("to/input", " luis@example.org ,");
  EXPECT_EQ(to.Peek(), (Strings{"ana@example.org", "luis@example.org"}));
  EXPECT_EQ(query.Peek(), "");
  // A repeated or blank entry adds nothing.
  h.Type("to/input", "ana@example.org;");
  h.Type("to/input", "  ;");
  EXPECT_EQ(to.Peek().size(), 2u);

  h.Type("to/input", "ev");
  EXPECT_EQ(query.Peek(), "ev");
  EXPECT_FALSE(h.Exists("suggestions"));
  offered.Set({"eva@example.org", "evaristo@example.org"});
  h.Flush();
  ASSERT_TRUE(h.Exists("suggestions/suggestion-1"));
  h.Press("to/input", 0, kKeyDown);
  h.Press("to/input", 0, kKeyDown);
  h.Press("to/input", 0, kKeyEnter);
  EXPECT_EQ(to.Peek().back(), "evaristo@example.org");
  EXPECT_FALSE(h.Exists("suggestions"));
  // A click takes an entry and leaves the focus in the input.
  h.Type("to/input", "e");
  h.Click("suggestions/suggestion-0");
  EXPECT_EQ(to.Peek().back(), "eva@example.org");
  EXPECT_EQ(h.Focused(), "to/input");
  // Backspace in the empty input removes the last; a chip's button its own.
  h.Press("to/input", 0, kKeyBackspace);
  EXPECT_EQ(to.Peek().size(), 3u);
  h.Click("to/token-0/remove");
  EXPECT_EQ(to.Peek(), (Strings{"luis@example.org", "evaristo@example.org"}));
}

TEST(Tokens, EscapeClosesTheListUntilTheNextEdit) {
  Harness h;
  Signal<Strings> to;
  Signal<std::string> query;
  h.Mount([&] {
    TokenField({.tokens = to, .suggestions = [] { return Strings{"x@example.org"}; }, .query = query}).Key("to");
  });
  h.Type("to/input", "x");
  ASSERT_TRUE(h.Exists("suggestions"));
  h.Press("to/input", 0, kKeyEscape);
  EXPECT_FALSE(h.Exists("suggestions"));
  h.Type("to/input", "@");
  EXPECT_TRUE(h.Exists("suggestions"));
  // Enter with no highlight takes the typed text.
  h.Press("to/input", 0, kKeyEnter);
  EXPECT_EQ(to.Peek(), (Strings{"x@"}));
}

TEST(Tokens, AutocompletePicksAndSubmits) {
  Harness h;
  Signal<std::string> person;
  Calls calls;
  h.Mount([&] {
    Autocomplete({.text = person,
                  .suggestions = [person] {
                    return person.Get().empty() ? Strings{} : Strings{"ana@example.org", "@example.org"};
                  },
                  .input = {.placeholder = "Remitente · Intro para filtrar",
                            .onChange = calls.Arg<std::string>("change"),
                            .onSubmit = calls.Arg<std::string>("submit")}})
        .Key("person");
  });
  h.Type("person", "an");
  ASSERT_TRUE(h.Exists("suggestions"));
  h.Click("suggestions/suggestion-0");
  EXPECT_EQ(person.Peek(), "ana@example.org");
  EXPECT_FALSE(h.Exists("suggestions"));
  EXPECT_EQ(h.Focused(), "person");
  h.Press("person", 0, kKeyEnter);
  EXPECT_EQ(calls.Log(), (Strings{"change:a", "change:an", "change:ana@example.org", "submit:ana@example.org"}));
}

}  // namespace
}  // namespace ostrel::ui
