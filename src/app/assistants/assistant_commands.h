// The assistant's commands in the reader: the toolbar's assistant button and
// its menu, and a reply written in a composer with its assistant bar open.
#pragma once

namespace ostrel::app {

class Services;
class AssistantHost;
class SettingsWindow;
class SummaryCard;
class Translator;
struct Reader;
enum class ComposeKind;

class AssistantCommands {
 public:
  AssistantCommands(Services& s, AssistantHost& host, SettingsWindow& settings, Reader& reader, SummaryCard& summary,
                    Translator& translator);

  // The menu command: replyWithAI for a reply, through update.
  void ReplyWithAI();
  // A reply (or reply to all) to the open conversation's latest message,
  // in a composer with its assistant bar open; nothing while the assistants
  // are off or no conversation is open.
  void replyWithAI(ComposeKind kind);
  // The reader toolbar's assistant button and menu, while the assistants are on.
  void menu();

 private:
  Services& s_;
  AssistantHost& host_;
  SettingsWindow& settings_;
  Reader& reader_;
  SummaryCard& summary_;
  Translator& translator_;
};

}  // namespace ostrel::app
