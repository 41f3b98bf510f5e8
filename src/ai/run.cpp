/*
 * Runs assistant programs as child processes: it turns a request into a streamed answer, checks
 * that an assistant responds and lists its models. Run finds the program, prepares the working
 * folder, takes arguments and input from command and hands them to run. There the process's I/O
 * thread queues output lines in a bounded channel, while the calling thread parses them and
 * reports the text so far. Check and Models, when they start a program, wait through waitAgent and
 * read the output after it has ended. A context that ends while a program runs stops its whole
 * tree before the call returns.
 */
#include "ai/run.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ai/find.h"
#include "ai/stream.h"
#include "base/channel.h"
#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/strings.h"

namespace ostrel::ai {

namespace {

using namespace std::chrono_literals;

// Shared by every launch here, including those Check and Models set up without agentProcess.
constexpr size_t kStderrKept = 16384;
constexpr size_t kMaxLine = 16 << 20;

// Fits a system message into the middle of an error text: "No such file" becomes "no such file",
// but "IO error" stays, because a second capital suggests an acronym. Only ASCII letters are
// considered.
std::string lowerFirst(std::string s) {
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Creates dir and its missing parents with permissions 0755.
base::Status makeDirs(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path at;
  // Iterating a path yields its root and then each component, so "/a/b" is tried as "/", "/a" and
  // "/a/b". Levels that already exist are skipped and keep their permissions.
  for (const fs::path& part : dir) {
    at /= part;
    if (fs::is_directory(at, ec)) continue;
    if (fs::exists(at, ec)) return base::Fail(base::Errorf("mkdir %s: not a directory", at.string()));
    // create_directory also returns false, without an error, when the folder appeared since the
    // check above; only a set ec is a failure.
    if (!fs::create_directory(at, ec) && ec) {
      return base::Fail(base::Errorf("mkdir %s: %s", at.string(), lowerFirst(ec.message())));
    }
    // Creation is subject to the umask, so the mode is set explicitly afterwards. A failure to set
    // it is not reported, since the folder itself exists.
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec, ec);
  }
  return {};
}

// The system prompt before the prompt, for the tools that have no option for it.
std::string joined(std::string_view system, std::string_view prompt) {
  if (system.empty()) return std::string(prompt);
  return std::string(system) + "\n\n" + std::string(prompt);
}

}  // namespace

// The prompt travels on standard input for every kind, so its length does not run into
// command-line limits. The system prompt travels differently: a JSON member for "apple", an option
// for "claude", and text ahead of the prompt for "codex" and "opencode".
commandLine command(const Config& cfg, std::string_view system, std::string_view prompt) {
  commandLine c;
  auto& a = c.args;
  if (cfg.Kind == "apple") {
    base::OrderedJson in = base::OrderedJson::object();
    in["system"] = std::string(system);
    in["prompt"] = std::string(prompt);
    c.input = base::Dump(in);
    return c;
  }
  if (cfg.Kind == "claude") {
    // The output options must match what parser::line reads: stream-json gives one event per line,
    // and the partial messages are the "stream_event" deltas that let the answer grow before the
    // final "result".
    a = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", "",
         "--no-session-persistence", "--strict-mcp-config", "--disable-slash-commands", "--setting-sources", ""};
    // Options with an empty value are left out altogether, so the tool falls back to its own
    // default instead of receiving an empty name.
    if (!system.empty()) a.insert(a.end(), {"--system-prompt", std::string(system)});
    if (!cfg.Model.empty()) a.insert(a.end(), {"--model", cfg.Model});
    if (!cfg.Effort.empty()) a.insert(a.end(), {"--effort", cfg.Effort});
    c.input = std::string(prompt);
    return c;
  }
  if (cfg.Kind == "codex") {
    a = {"exec", "--json", "--sandbox", "read-only", "--skip-git-repo-check", "--ephemeral", "--color", "never"};
    if (!cfg.Model.empty()) a.insert(a.end(), {"--model", cfg.Model});
    // Codex reads the value after "=" as TOML, so it is quoted to arrive as a string: high becomes
    // model_reasoning_effort="high".
    if (!cfg.Effort.empty()) a.insert(a.end(), {"-c", "model_reasoning_effort=" + base::Quote(cfg.Effort)});
    // The "-" stands in the place of the prompt and makes codex read it from standard input.
    a.emplace_back("-");
    c.input = joined(system, prompt);
    return c;
  }
  if (cfg.Kind == "opencode") {
    a = {"run", "--format", "json", "--archived", "--title", "Ostrel"};
    if (!cfg.Model.empty()) a.insert(a.end(), {"--model", cfg.Model});
    c.input = joined(system, prompt);
    return c;
  }
  c.input = std::string(prompt);
  return c;
}

base::ProcessOptions agentProcess(std::string program, std::vector<std::string> args, std::string input,
                                  std::string dir) {
  base::ProcessOptions o;
  // The environment is derived from the program's path, so this must come before the path is moved
  // away on the next line.
  o.Env = env(program);
  o.Program = std::move(program);
  o.Args = std::move(args);
  o.Dir = std::move(dir);
  o.Stdin = std::move(input);
  o.MaxStderr = kStderrKept;
  o.MaxLine = kMaxLine;
  o.Grace = 2s;
  o.StreamGrace = 2s;
  o.HideWindow = true;
  return o;
}

// The process layer ends the tool's whole tree: its process group here, its
// job object on Windows; a polite request first, the kill after the grace.
void killTree(base::Process& p) { p.Stop(); }

// The exit is listed first, so a program that has already ended gives its result even if the
// context ended too. On a cancel the second wait lets the tree finish going down before the caller
// lets go of the process.
base::Result<base::ProcessResult> waitAgent(const base::Context& ctx, base::Process& p) {
  if (base::Select(base::WhenSet(p.Exited()), base::WhenDone(ctx)) != 0) {
    killTree(p);
    p.Exited().Wait();
    return base::Fail(*ctx.Err());
  }
  return p.Wait();
}

base::Result<std::string> run(const base::Context& ctx, std::string_view kind, std::string program,
                              std::vector<std::string> args, std::string input, std::string dir,
                              const TextFunc& onText) {
  const std::string name = Name(kind);
  // Lines are read on the process's I/O thread and parsed here, so the
  // caller's callback runs on its own thread and never after we return.
  base::Channel<std::string> lines(64);
  auto opts = agentProcess(std::move(program), std::move(args), std::move(input), std::move(dir));
  // Runs on the I/O thread. The line is copied because the view belongs to the process layer, and
  // Send holds that thread back while 64 lines are waiting. The channel is declared before the
  // process, so it outlives it.
  opts.OnStdoutLine = [&lines](std::string_view l) { (void)lines.Send(std::string(l)); };
  // A context that has already ended starts no program at all.
  if (auto e = ctx.Err()) return base::Fail(*e);
  auto started = base::Process::Start(std::move(opts));
  if (!started) return base::Fail(base::Errorf("%s: %w", name, started.error()));
  base::Process& proc = **started;

  parser p{std::string(kind), {}, {}, {}, {}};
  bool cancelled = false;
  // Nothing more reaches the caller once its context has ended.
  auto take = [&](const std::string& l) {
    // The order of the tests matters: after a cancel the line is not even parsed, and onText is
    // called only when the parser reports a change.
    if (!cancelled && !ctx.Ended() && p.line(l) && onText) onText(p.text());
  };
  while (true) {
    std::string l;
    bool ok = false;
    if (!cancelled) {
      // The context comes first: a tool that floods its output must not
      // keep the cancel from being seen.
      int got = base::Select(base::WhenDone(ctx), base::Recv(lines, &l, &ok), base::WhenSet(proc.Exited()));
      if (got == 0) {
        // Stopping does not leave the loop. The rounds that follow discard lines until the exit is
        // seen, so a blocked Send cannot hold up the end of the process.
        killTree(proc);
        cancelled = true;
      } else if (got == 1) {
        take(l);
      } else {
        // Leaves the outer loop. Lines may still be queued when the exit is noticed, which is why
        // the channel is emptied below.
        break;
      }
      continue;
    }
    // Lines keep being received after a cancel: the I/O thread may be
    // waiting to hand one over.
    if (base::Select(base::Recv(lines, &l, &ok), base::WhenSet(proc.Exited())) == 1) break;
  }
  while (auto l = lines.TryRecv()) take(*l);
  auto res = proc.Wait();
  // The context's error goes first and without the tool's name; otherwise a program stopped by the
  // cancel would be reported as having failed by itself.
  if (auto e = ctx.Err()) return base::Fail(*e);
  if (!res) return base::Fail(base::Errorf("%s: %w", name, res.error()));
  // An error event outranks both the exit status and any text already streamed.
  if (!p.err.empty()) return base::Fail(base::Errorf("%s: %s", name, p.err));
  auto exitErr = res->ExitError();
  // A reading failure is reported only after a clean exit; with a failing one, the standard error
  // or exit status below explains more.
  if (!exitErr && res->StdoutErr) return base::Fail(base::Errorf("%s: %w", name, *res->StdoutErr));
  std::string answer(base::TrimSpace(p.text()));
  // Text alone is not enough: an answer from a program that exits with a failure is dropped in
  // favour of the reason.
  if (!exitErr && !answer.empty()) return answer;
  // With "warning\nquota exceeded\n" on standard error, a failing "claude" gives "Claude Code:
  // quota exceeded". The repair is needed because a tool may write any bytes there.
  std::string detail = base::ToValidUTF8(lastLine(res->Stderr));
  if (detail.empty() && exitErr) detail = exitErr->Text();
  if (detail.empty()) detail = "no ha respondido nada";
  return base::Fail(base::Errorf("%s: %s", name, detail));
}

base::Result<std::string> Run(const base::Context& ctx, const Config& cfg, std::string_view system,
                              std::string_view prompt, const TextFunc& onText) {
  // Finding the program first means a missing tool is refused before any folder is created.
  auto path = Find(cfg.Kind);
  if (!path) return base::Fail(path.error());
  std::string dir = cfg.Dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) return base::Fail(base::Errorf("temporary folder: %s", lowerFirst(ec.message())));
  }
  if (auto made = makeDirs(dir); !made) return base::Fail(made.error());
  auto c = command(cfg, system, prompt);
  return run(ctx, cfg.Kind, *path, std::move(c.args), std::move(c.input), dir, onText);
}

base::Status Check(const base::Context& ctx, std::string_view kind) {
  auto path = Find(kind);
  if (!path) return base::Fail(path.error());
  // For the other kinds, finding the program is the whole check; nothing is started.
  if (kind != "apple") return {};
  base::ProcessOptions o;
  o.Program = *path;
  o.Args = {"--check"};
  o.MaxStderr = kStderrKept;
  o.HideWindow = true;
  // Whether the companion failed is not looked at: only what it said counts.
  std::string out;
  if (auto started = base::Process::Start(std::move(o))) {
    if (auto r = waitAgent(ctx, **started)) out = std::move(r->Stdout);
  }
  // The parser is used here only for its handling of "error" events, whose text is returned
  // without the assistant's name in front.
  parser p{"apple", {}, {}, {}, {}};
  for (std::string_view l : base::Split(out, "\n")) p.line(l);
  if (!p.err.empty()) return base::Fail(base::Error(p.err));
  // The quotes are part of the search, so "unavailable" does not match. A companion that did not
  // start, was cancelled or printed nothing leaves out empty and ends in the refusal below.
  if (out.find("\"available\"") != std::string::npos) return {};
  return base::Fail(base::Errorf("%s no responde", Name(kind)));
}

base::Result<std::vector<std::string>> parseModels(std::string_view kind, std::string_view out) {
  std::vector<std::string> names;
  if (kind == "codex") {
    auto bad = [](std::string why) { return base::Fail(base::Errorf("Codex: %w", base::Error(std::move(why)))); };
    auto j = base::ParseJson(out);
    if (!j) return base::Fail(base::Errorf("Codex: %w", j.error()));
    if (!j->is_array()) return bad("json: the model list is not an array");
    for (const auto& m : *j) {
      // Null entries are skipped, but an entry of another type, or a slug or visibility that is
      // not a string, refuses the whole list rather than returning part of it.
      if (m.is_null()) continue;
      if (!m.is_object()) return bad("json: a model entry is not an object");
      std::string slug, visibility;
      for (auto [key, into] : {std::pair<const char*, std::string*>{"slug", &slug}, {"visibility", &visibility}}) {
        auto it = m.find(key);
        if (it == m.end() || it->is_null()) continue;
        if (!it->is_string()) return bad(base::Sprintf("json: the model member %q is not a text", key));
        *into = it->get<std::string>();
      }
      // An entry needs a slug and must not be hidden:
      // [{"slug":"a"},{"slug":"b","visibility":"hide"}] gives just "a". A missing visibility
      // counts as visible.
      if (slug.empty() || visibility == "hide") continue;
      names.push_back(slug);
    }
    return names;
  }
  for (std::string_view l : base::Split(out, "\n")) {
    std::string_view t = base::TrimSpace(l);
    // A model line is one word with a slash, such as "provider/model". Headings without a slash
    // and sentences like "see a/b" are passed over.
    if (t.find('/') == std::string_view::npos) continue;
    if (t.find(' ') != std::string_view::npos || t.find('\t') != std::string_view::npos) continue;
    names.emplace_back(t);
  }
  return names;
}

base::Result<std::vector<std::string>> Models(const base::Context& ctx, std::string_view kind) {
  // Needed before the fixed answers, which return without calling Find; they therefore do not show
  // that the tool is installed.
  if (auto refused = checkKind(kind)) return base::Fail(*refused);
  if (kind == "apple") return std::vector<std::string>{};
  if (kind == "claude") return std::vector<std::string>{"haiku", "sonnet", "opus", "fable"};
  auto path = Find(kind);
  if (!path) return base::Fail(path.error());
  const std::string name = Name(kind);
  base::ProcessOptions o;
  o.Program = *path;
  o.Args = kind == "codex" ? std::vector<std::string>{"debug", "models"} : std::vector<std::string>{"models"};
  o.Env = env(*path);
  o.MaxStderr = kStderrKept;
  o.HideWindow = true;
  auto started = base::Process::Start(std::move(o));
  if (!started) return base::Fail(base::Errorf("%s: %w", name, started.error()));
  auto r = waitAgent(ctx, **started);
  // Unlike in run, a cancel also arrives here wrapped behind the assistant's name.
  if (!r) return base::Fail(base::Errorf("%s: %w", name, r.error()));
  if (auto e = r->ExitError()) return base::Fail(base::Errorf("%s: %w", name, *e));
  return parseModels(kind, r->Stdout);
}

}  // namespace ostrel::ai
