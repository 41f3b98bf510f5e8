/*
 * Gives Qt's key names the words of a fixed table. InstallKeyNames puts a translator in front of
 * those already installed, and its translate uses the same ShownKeyName lookup that other code can
 * call directly. A name outside the table gives a null result, and Qt then asks its next
 * translator.
 */
#include "ui/controls/key_names.h"

#include <QCoreApplication>
#include <QTranslator>

#include <array>
#include <cstring>
#include <utility>

namespace ostrel::ui {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNames = {{
    {"Ctrl", "Ctrl"},        {"Shift", "Mayús"},    {"Alt", "Alt"},       {"Meta", "Win"},
    {"Backspace", "Retroceso"}, {"Del", "Supr"},    {"Ins", "Insert"},    {"Esc", "Esc"},
    {"Return", "Intro"},     {"Enter", "Intro"},    {"Space", "Espacio"}, {"Tab", "Tab"},
    {"Home", "Inicio"},      {"End", "Fin"},        {"PgUp", "RePág"},    {"PgDown", "AvPág"},
    {"Left", "Izquierda"},   {"Right", "Derecha"},  {"Up", "Arriba"},     {"Down", "Abajo"},
}};

// Qt writes a sequence's names through the "QShortcut" context; the last
// translator installed is asked first.
class KeyNames : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // No translation file is loaded, so the base class would report itself empty, and Qt sends no
  // LanguageChange event for an empty translator.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    (void)disambiguation;
    (void)n;
    if (!context || !source || std::strcmp(context, "QShortcut") != 0) return {};
    std::string_view shown = ShownKeyName(source);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
  }
};

}  // namespace

std::string_view ShownKeyName(std::string_view qtName) {
  for (const auto& [qt, shown] : kNames)
    if (qt == qtName) return shown;
  // A view with null data, not "": translate turns it into a null QString, which Qt reads as "no
  // translation".
  return {};
}

void InstallKeyNames() {
  static QCoreApplication* doneFor = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  // Returning without a mark lets a call made too early be repeated once the application exists.
  // The mark is the application's address, so a different application object gets its own
  // translator.
  if (!app || doneFor == app) return;
  doneFor = app;
  QCoreApplication::installTranslator(new KeyNames(app));
}

}  // namespace ostrel::ui
