/*
 * Checks the two written forms of a key combination: a Spanish display text such as "Ctrl+Mayús+R"
 * and an accelerator such as "CmdOrCtrl+Shift+R". The first test walks the named combinations, the
 * second builds its own from modifier bits and key codes to reach the edge cases, and the third
 * checks the labels that Hint makes out of the display text. An empty string is the expected
 * answer where a combination has no such form.
 */
#include "app/shell/views/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::render {
namespace {

// Rows whose key is not a letter, such as Ctrl+Intro or Supr, expect an empty accelerator even
// though they have a display text.
TEST(Keys, TableReadsInBothForms) {
  struct Case {
    const char* name;
    Keys keys;
    const char* text;
    const char* accelerator;
  };
  const std::vector<Case> cases = {
      {"KeyReply", KeyReply, "Ctrl+R", "CmdOrCtrl+R"},
      {"KeyReplyAll", KeyReplyAll, "Ctrl+Mayús+R", "CmdOrCtrl+Shift+R"},
      {"KeyForward", KeyForward, "Ctrl+Mayús+F", "CmdOrCtrl+Shift+F"},
      {"KeyPrint", KeyPrint, "Ctrl+P", "CmdOrCtrl+P"},
      {"KeyToggleContext", KeyToggleContext, "Ctrl+Alt+I", "CmdOrCtrl+Alt+I"},
      {"KeyViewSource", KeyViewSource, "Ctrl+Alt+U", "CmdOrCtrl+Alt+U"},
      {"KeySummarize", KeySummarize, "Ctrl+Alt+S", "CmdOrCtrl+Alt+S"},
      {"KeyReplyWithAI", KeyReplyWithAI, "Ctrl+Alt+R", "CmdOrCtrl+Alt+R"},
      {"KeyWriteWithAI", KeyWriteWithAI, "Ctrl+J", "CmdOrCtrl+J"},
      {"KeySend", KeySend, "Ctrl+Intro", ""},
      {"KeySaveDraft", KeySaveDraft, "Ctrl+S", "CmdOrCtrl+S"},
      {"KeyBold", KeyBold, "Ctrl+B", "CmdOrCtrl+B"},
      {"KeyItalic", KeyItalic, "Ctrl+I", "CmdOrCtrl+I"},
      {"KeyUnderline", KeyUnderline, "Ctrl+U", "CmdOrCtrl+U"},
      {"KeyLink", KeyLink, "Ctrl+K", "CmdOrCtrl+K"},
      {"KeyArchive", KeyArchive, "E", "E"},
      {"KeyStar", KeyStar, "S", "S"},
      {"KeyDelete", KeyDelete, "Retroceso", ""},
      {"KeyDeleteForward", KeyDeleteForward, "Supr", ""},
  };
  // A row added to or dropped from the table must be matched here, so the list cannot shrink
  // unnoticed.
  ASSERT_EQ(cases.size(), 19u);
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys.Text(), c.text) << c.name;
    EXPECT_EQ(c.keys.Accelerator(), c.accelerator) << c.name;
  }
  // The table follows the toolkit's command modifier.
  EXPECT_EQ(KeyReply.Mods, ui::kModPrimary);
}

// The order of the output does not depend on the order of the bits: Shift, Alt and primary with Q
// read "Ctrl+Alt+Mayús+Q", and Shift comes last in the accelerator too.
TEST(Keys, ModifiersAreWrittenInAFixedOrder) {
  struct Case {
    Keys keys;
    const char* text;
    const char* accelerator;
  };
  const uint8_t all = ui::kModShift | ui::kModAlt | ui::kModCtrl | ui::kModMeta;
  const std::vector<Case> cases = {
      {{ui::kModAlt | ui::kModPrimary, Letter('S')}, "Ctrl+Alt+S", "CmdOrCtrl+Alt+S"},
      {{ui::kModShift | ui::kModAlt | ui::kModPrimary, Letter('Q')}, "Ctrl+Alt+Mayús+Q", "CmdOrCtrl+Alt+Shift+Q"},
      // Meta is shown as the Windows key and never written as an accelerator.
      {{all, Letter('A')}, "Win+Ctrl+Alt+Mayús+A", "CmdOrCtrl+Alt+Shift+A"},
      {{ui::kModMeta, Letter('Z')}, "Win+Z", "Z"},
      {{ui::kModShift, ui::kKeyEnter}, "Mayús+Intro", ""},
      {{0, ui::kKeyEscape}, "Esc", ""},
      {{0, ui::kKeyTab}, "Tab", ""},
      {{0, ui::kKeySpace}, "Espacio", ""},
      {{0, ui::kKeyHome}, "Inicio", ""},
      {{0, ui::kKeyPageDown}, "AvPág", ""},
      {{0, ui::kKeyLeft}, "Izquierda", ""},
      {{0, ui::kKeyDown}, "Abajo", ""},
      {{0, ui::kKeyF1}, "F1", ""},
      {{ui::kModCtrl, ui::kKeyF1 + 11}, "Ctrl+F12", ""},
      {{ui::kModCtrl, ui::kKeyMinus}, "Ctrl+-", ""},
      {{0, ui::kKeyEqual}, "=", ""},
      {{0, ui::kKeyComma}, ",", ""},
      {{0, ui::kKeyPeriod}, ".", ""},
      {{0, ui::kKeySlash}, "/", ""},
      {{ui::kModCtrl, ui::kKey0}, "Ctrl+0", ""},
      {{0, ui::kKey0 + 9}, "9", ""},
      // Codes without a name give nothing, whatever the modifiers.
      {{ui::kModCtrl, 7}, "", ""},
      {{ui::kModCtrl, ui::kKeySlash + 1}, "", ""},
      {{ui::kModShift, 33}, "", ""},
      {{ui::kModCtrl, ui::kKeyZ + 1}, "", ""},
      {{ui::kModCtrl, 0}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    // The cast prints the modifier mask as a number; an eight-bit value would be streamed as a
    // character.
    EXPECT_EQ(c.keys.Text(), c.text) << int(c.keys.Mods) << "/" << c.keys.Key;
    EXPECT_EQ(c.keys.Accelerator(), c.accelerator) << int(c.keys.Mods) << "/" << c.keys.Key;
  }
}

TEST(Keys, HintsFollowTheDisplayForm) {
  EXPECT_EQ(Hint("Responder", KeyReply), "Responder (Ctrl+R)");
  EXPECT_EQ(Hint("Eliminar mensaje", KeyDelete), "Eliminar mensaje (Retroceso)");
  EXPECT_EQ(Hint("Archivar", KeyArchive), "Archivar (E)");
  // No combination, no parentheses.
  EXPECT_EQ(Hint("Mover", Keys{}), "Mover");
  // Emptiness is about the key, not the modifiers: a bare E without modifiers still counts as a
  // combination.
  EXPECT_TRUE(Keys{}.Empty());
  EXPECT_FALSE(KeyArchive.Empty());
}

}  // namespace
}  // namespace ostrel::render
