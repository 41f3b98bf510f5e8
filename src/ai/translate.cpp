/*
 * Translates a text by running the helper program once, with the text and target language as JSON
 * on standard input, and reading the events it prints. The process is set up by agentProcess and
 * awaited by waitAgent, then its output is decoded line by line.
 */
#include "ai/translate.h"

#include "ai/run.h"
#include "ai/stream.h"
#include "base/json.h"
#include "base/strings.h"

namespace ostrel::ai {

base::Result<Translation> Translate(const base::Context& ctx, const std::string& helper, std::string_view text,
                                    std::string_view target) {
  base::OrderedJson in = base::OrderedJson::object();
  in["text"] = std::string(text);
  in["target"] = std::string(target);
  std::string out;
  // Stays true when the helper cannot start or the wait fails, not only after a bad exit.
  bool failed = true;
  if (auto started = base::Process::Start(agentProcess(helper, {"--translate"}, base::Dump(in), ""))) {
    if (auto r = waitAgent(ctx, **started)) {
      failed = !r->Success();
      out = std::move(r->Stdout);
    }
  }
  if (auto e = ctx.Err()) return base::Fail(*e);
  Translation t;
  for (std::string_view l : base::Split(out, "\n")) {
    event ev;
    if (!decodeEvent(l, ev)) continue;
    if (ev.type == "error") {
      return base::Fail(base::Error(firstNonEmpty({ev.message, "No se pudo traducir el mensaje."})));
    }
    if (ev.type == "translation") t = {ev.text, ev.source};
  }
  // Checked after the events, so an error the helper explained itself is preferred to this general
  // one.
  if (failed) return base::Fail(base::Error("No se pudo ejecutar el traductor de Apple."));
  if (base::TrimSpace(t.Text).empty() || base::TrimSpace(t.Source).empty()) {
    return base::Fail(base::Error("El traductor de Apple no devolvió una traducción."));
  }
  return t;
}

}  // namespace ostrel::ai
