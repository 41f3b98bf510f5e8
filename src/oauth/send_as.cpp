/*
 * Lists the addresses a Google account may send from, as Gmail's settings give them. SendAs reads
 * the provider under mu_, gets a token through AccessToken, and turns the JSON answer into a list
 * without the unverified entries. Other providers get an empty list with no request made.
 */
#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "oauth/source.h"

namespace ostrel::oauth {

base::Result<std::vector<oauth::SendAs>> Source::SendAs(const base::Context& ctx) {
  std::string provider;
  {
    // The lock ends with this block because AccessToken takes mu_ itself.
    std::lock_guard lock(mu_);
    provider = grant_.Provider;
  }
  if (provider != "google") return std::vector<oauth::SendAs>{};
  auto token = AccessToken();
  if (!token) return base::Fail(token.error());
  auto r = getWithBearer(ctx, GmailAPI() + "/gmail/v1/users/me/settings/sendAs", *token);
  if (!r) return base::Fail(r.error());
  if (r->status != 200) {
    std::string_view body(r->body);
    // A 403 has several causes. These two texts mark the Gmail API being switched off in the Cloud
    // project, which signing in again would not cure, so it gets its own message.
    if (r->status == 403 && (body.find("SERVICE_DISABLED") != std::string_view::npos ||
                             body.find("has not been used in project") != std::string_view::npos)) {
      return base::Fail(base::Error("activa la Gmail API en el proyecto de Google Cloud de Ostrel"));
    }
    return base::Fail(base::Errorf("Gmail send-as: %s", r->statusText));
  }
  auto j = base::ParseJson(r->body);
  if (!j) return base::Fail(j.error());
  std::vector<oauth::SendAs> out;
  try {
    if (!j->is_object()) return base::Fail(base::Error("json: the send-as answer is not an object"));
    auto list = j->find("sendAs");
    if (list == j->end() || list->is_null()) return out;
    for (const auto& e : list->get<std::vector<base::Json>>()) {
      oauth::SendAs s;
      // Missing and null fields are caught before get, so they read as "" here and as false in
      // flag.
      auto str = [&](const char* key) { return e.contains(key) && !e[key].is_null() ? e[key].get<std::string>() : ""; };
      auto flag = [&](const char* key) { return e.contains(key) && !e[key].is_null() && e[key].get<bool>(); };
      s.SendAsEmail = str("sendAsEmail");
      s.DisplayName = str("displayName");
      s.ReplyToAddress = str("replyToAddress");
      s.IsPrimary = flag("isPrimary");
      s.IsDefault = flag("isDefault");
      s.VerificationStatus = str("verificationStatus");
      // The primary address passes whatever its status; another one needs "accepted", so a
      // "pending" alias is left out.
      if (s.IsPrimary || s.VerificationStatus == "accepted") out.push_back(std::move(s));
    }
  } catch (const std::exception& e) {
    // One unreadable entry fails the whole call; the entries gathered so far are not returned.
    return base::Fail(base::Errorf("json: %s", e.what()));
  }
  return out;
}

}  // namespace ostrel::oauth
