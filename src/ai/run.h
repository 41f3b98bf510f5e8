// Using an assistant: checking it, listing its models and running one
// request through its command-line program, with the answer streamed back.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/kind.h"
#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace ostrel::ai {

// Empty when the assistant can be used: its program is found, and for
// "apple" the companion program answers "--check" with "available". Refuses
// with Find's error, the error text the companion reported, or
// "Apple Intelligence no responde".
base::Status Check(const base::Context& ctx, std::string_view kind);

// The model names the assistant offers: none for "apple", a fixed list for
// "claude", the tool's own list for "codex" (hidden entries left out) and
// "opencode" (provider/model lines). Refuses with Find's error,
// "<Name>: <failure>" when the tool fails, "Codex: <why>" for a list it cannot read.
base::Result<std::vector<std::string>> Models(const base::Context& ctx, std::string_view kind);

// Receives the whole answer so far each time it grows.
using TextFunc = std::function<void(const std::string&)>;

// Runs one request and returns the answer, trimmed. onText runs on the
// calling thread, never after Run returns. Refuses with Find's error, a
// working folder that cannot be made, "<Name>: <reason>" for a program that
// cannot start, an error event, an unreadable output (a line over 16 MiB), no
// answer or a failing exit (the last line of the first 16 KiB of standard
// error, else the exit status, else "no ha respondido nada"), and with the
// context's own error once it ended (the tool's whole process tree is ended,
// given at most 2 s).
base::Result<std::string> Run(const base::Context& ctx, const Config& cfg, std::string_view system,
                              std::string_view prompt, const TextFunc& onText = {});

// The arguments and the standard input of a request to cfg's kind.
struct commandLine {
  std::vector<std::string> args;
  std::string input;
};
commandLine command(const Config& cfg, std::string_view system, std::string_view prompt);

// A tool's process: env's environment, input on standard input, the folder
// (empty keeps ours), no window, the first 16 KiB of standard error kept,
// lines of up to 16 MiB, and 2 s for the tree and its streams to end after a
// cancel or after the program exits.
base::ProcessOptions agentProcess(std::string program, std::vector<std::string> args, std::string input,
                                  std::string dir);

// Ends a tool with every process it started.
void killTree(base::Process& p);

// Waits for p to end; when ctx ends first, ends the tree with killTree,
// waits out the grace and returns ctx's error.
base::Result<base::ProcessResult> waitAgent(const base::Context& ctx, base::Process& p);

// Runs a prepared request to its end, parsing the output of kind's tool.
base::Result<std::string> run(const base::Context& ctx, std::string_view kind, std::string program,
                              std::vector<std::string> args, std::string input, std::string dir,
                              const TextFunc& onText);

// The model names in a tool's listing (see Models).
base::Result<std::vector<std::string>> parseModels(std::string_view kind, std::string_view out);

}  // namespace ostrel::ai
