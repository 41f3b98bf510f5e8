// Translating a message through the companion program of "apple".
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::ai {

struct Translation {
  std::string Text;
  std::string Source;  // the language the companion detected, as it names it
};

// Runs the companion program at helper with "--translate" and the text and
// target language (empty: its choice) as JSON on standard input, blocking
// until it ends. Refuses with the context's error, the companion's own error
// message (else "No se pudo traducir el mensaje."), "No se pudo ejecutar el
// traductor de Apple." when it failed without one, and "El traductor de
// Apple no devolvió una traducción." without a text and a source.
base::Result<Translation> Translate(const base::Context& ctx, const std::string& helper, std::string_view text,
                                    std::string_view target);

}  // namespace ostrel::ai
