/*
 * Feeds recorded forms of the assistants' output to a parser, one line at a time, and checks the
 * answer text, the error and whether each line reported a change. The parser keeps its state
 * between lines, so a case is a sequence and its order matters. The helpers that pick a readable
 * message out of JSON or plain text are then checked directly.
 */
#include "ai/stream.h"

#include <gtest/gtest.h>

namespace ostrel::ai {
namespace {

struct StreamCase {
  const char* name;
  const char* kind;
  std::vector<std::string> lines;
  // A change is not the same as new text: Claude's empty text delta reports "y" although the
  // answer stays empty, while an empty codex message reports "n".
  std::string changes;  // "y" or "n" per line: whether line() reported a change
  std::string text;
  std::string err;
};

TEST(Parser, EventFormsOfEachTool) {
  // Some of these do parse: an array, a string, and an object whose type is a number. They must be
  // passed over like broken JSON, an invalid UTF-8 text and the empty line.
  const std::string notJSON[] = {"no es json", "[1,2]", "\"texto\"", "{", "{\"type\":5}",
                                 "{\"type\":\"text\",\"text\":\"\xff\xfe\"}", ""};
  // How lines combine depends on the kind. Claude deltas are appended and the final result
  // replaces them; codex messages are joined by a blank line; an opencode part replaces the
  // earlier one with its id but keeps its place, so P, Q, P gives "P dos" before "Q"; apple text
  // replaces everything before it. Errors leave the text alone, and the latest one wins even when
  // it says nothing, falling back to "error".
  std::vector<StreamCase> cases = {
      {"claude deltas then result", "claude",
       {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hola"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":", qué tal"}}})",
        R"({"type":"result","is_error":false,"result":"  Hola, qué tal.\n"})"},
       "yyy", "  Hola, qué tal.\n", ""},
      {"claude other deltas and an empty text delta", "claude",
       {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","delta":{"type":"text_delta","text":"x"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
        R"({"type":"assistant","text":"x"})"},
       "nnyn", "", ""},
      {"claude error result without text", "claude", {R"({"type":"result","is_error":true,"result":""})"}, "n", "",
       "error"},
      {"claude error result with text", "claude",
       {R"({"type":"result","is_error":true,"result":"  Límite alcanzado \n"})"}, "n", "", "Límite alcanzado"},
      {"codex two messages", "codex",
       {R"({"type":"item.completed","item":{"type":"reasoning","text":"pienso"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"Primero"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":""}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"Segundo"}})"},
       "nyny", "Primero\n\nSegundo", ""},
      {"codex turn failed, object error", "codex",
       {R"({"type":"turn.failed","error":{"message":" cuota agotada "}})"}, "n", "", "cuota agotada"},
      {"codex turn failed, data message first", "codex",
       {R"({"type":"turn.failed","error":{"data":{"message":"interno"},"message":"externo"}})"}, "n", "", "interno"},
      {"codex turn failed, string error", "codex", {R"({"type":"turn.failed","error":"sin conexión"})"}, "n", "",
       "sin conexión"},
      {"codex turn failed, nothing usable", "codex", {R"({"type":"turn.failed","error":{"message":"  "}})"}, "n",
       "", "error"},
      {"codex error message before its error member", "codex",
       {R"({"type":"error","message":"arriba","error":{"message":"abajo"}})"}, "n", "", "arriba"},
      {"codex error member when no message", "codex", {R"({"type":"error","error":{"message":"abajo"}})"}, "n", "",
       "abajo"},
      {"codex later error replaces earlier", "codex",
       {R"({"type":"error","message":"uno"})", R"({"type":"error"})"}, "nn", "", "error"},
      {"opencode parts by id", "opencode",
       {R"({"type":"text","part":{"id":"P","type":"text","text":"P uno"}})",
        R"({"type":"text","part":{"id":"Q","type":"text","text":"Q"}})",
        R"({"type":"text","part":{"id":"P","type":"text","text":"P dos"}})"},
       "yyy", "P dos\n\nQ", ""},
      {"opencode parts without id each stand alone", "opencode",
       {R"({"type":"text","part":{"text":"a"}})", R"({"type":"text","part":{"text":"b"}})"}, "yy", "a\n\nb", ""},
      {"opencode error", "opencode", {R"({"type":"error","error":{"name":"X","data":{"message":"sin red"}}})"},
       "n", "", "sin red"},
      {"apple text carries the whole answer", "apple",
       {R"({"type":"text","text":"Ho"})", R"({"type":"text","text":"Hola"})"}, "yy", "Hola", ""},
      {"apple error", "apple", {R"({"type":"error","message":""})"}, "n", "", "error"},
  };
  // Each kind has its own handling of lines, so the same seven lines are tried on all four and
  // must leave text and error empty.
  for (const char* kind : {"claude", "codex", "opencode", "apple"}) {
    StreamCase c{"lines that are not JSON objects", kind, {}, "", "", ""};
    for (const auto& l : notJSON) {
      c.lines.push_back(l);
      c.changes += "n";
    }
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.name);
    // A fresh parser for each case, since text and err carry over from line to line.
    parser p{c.kind, {}, {}, {}, {}};
    std::string changes;
    for (const auto& l : c.lines) changes += p.line(l) ? "y" : "n";
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(p.text(), c.text);
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(Parser, Helpers) {
  EXPECT_EQ(errorMessage(""), "");
  // A bare JSON string comes back with its spaces, unlike a message member, which is trimmed.
  EXPECT_EQ(errorMessage("\"  tal cual \""), "  tal cual ");
  EXPECT_EQ(errorMessage(R"({"message":"m"})"), "m");
  // The message inside data is preferred, but a blank one gives way to the outer message. Input
  // that holds no message yields an empty string, and the "error" fallback is the parser's.
  EXPECT_EQ(errorMessage(R"({"data":{"message":" "},"message":" m "})"), "m");
  EXPECT_EQ(errorMessage("42"), "");
  EXPECT_EQ(errorMessage("{roto"), "");
  EXPECT_EQ(firstNonEmpty({"", " \n", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" "}), "");
  // Blank lines at the end are skipped before the last one is taken and trimmed.
  EXPECT_EQ(lastLine("uno\ndos\n  tres  \n\n"), "tres");
  EXPECT_EQ(lastLine("sola"), "sola");
  EXPECT_EQ(lastLine(" \n "), "");
}

}  // namespace
}  // namespace ostrel::ai
