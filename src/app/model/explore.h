// The records of the explore section: one result row of either search, and
// the state of the local search model and of the vector index.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::model {

// One result row. Every field is plain text, shown as it is.
struct ExploreHit {
  int64_t ThreadID = 0;
  std::string Subject;   // "(Sin asunto)" when the message has none
  std::string Sender;    // the sender's name, else the address
  std::string Date;      // "05/01/2026", local date
  std::string Fragment;  // the passage around the match, or the preview; may be empty
  bool operator==(const ExploreHit&) const = default;
};

// The local search model.
struct ExploreModel {
  std::string Model;  // the chosen quantisation, "Q4" or "Q8"
  bool Installed = false;
  bool Downloading = false;
  bool Removing = false;  // model and vectors are being removed
  bool Failed = false;    // the last download or removal failed
  bool Activated = false;
  int64_t Bytes = 0;  // downloaded so far
  bool operator==(const ExploreModel&) const = default;
};

// The indexer's progress over its window of mail.
struct ExploreProgress {
  int Done = 0;   // messages of the window with a vector
  int Total = 0;  // messages in the window
  bool Ready = false;  // the window has been measured
  bool More = false;   // older mail lies beyond the window
  bool Running = false;
  bool Failed = false;  // the last pass failed
  bool OnBattery = false;
  std::string Coverage;  // "Tramo indexado del 1/2/2025 al 3/4/2026", or empty
  bool operator==(const ExploreProgress&) const = default;
};

struct ExploreStatus {
  ExploreModel Model;
  ExploreProgress Progress;
  bool Enabled = false;    // "explore.embeddings" is "on"
  bool Paused = false;     // it is "paused"
  bool Available = false;  // the embedding runtime is available
  bool operator==(const ExploreStatus&) const = default;
};

}  // namespace ostrel::model
