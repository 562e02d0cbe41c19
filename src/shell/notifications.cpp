/*
 * Carries the "notification" namespace: is_permission_granted answers a flag, and
 * request_permission and permission_state answer "granted" or "denied", each from whether a
 * notification service runs. notify reads {title, body?} from the call's options and hands it to
 * show. available and show reach the platform's available_impl and show_impl only through on_main,
 * so both run on the main thread. notification_body_text escapes body text for a service that
 * reads markup.
 */
#include "shell/notifications.h"

#include "shell/namespaces.h"

namespace workers::shell {

namespace {

constexpr const char* kNoService = "notifications are not available: no notification service is running";

std::string invalid_options(std::string_view what) {
  return "invalid args `options` for command `notification|notify`: " + std::string(what);
}

// {options: {title, body?}}; the page's other options (icon, sound, ...) have no meaning here.
Result<NotificationContent> read_notification(const NamespaceArgs& args) {
  Json options = args.value("options");
  if (!options.is_object()) return fail(invalid_options("expected an object"));
  auto title = options.find("title");
  if (title == options.end() || !title->is_string()) return fail(invalid_options("expected a string `title`"));
  NotificationContent content{title->get<std::string>(), {}};
  // A missing or null body leaves it empty; any other non-string value fails the call.
  if (auto body = options.find("body"); body != options.end() && !body->is_null()) {
    if (!body->is_string()) return fail(invalid_options("expected a string `body`"));
    content.body = body->get<std::string>();
  }
  return content;
}

}  // namespace

// Each of the five markup characters becomes its entity, so "a<b & c" is sent as "a&lt;b &amp; c";
// without markup the text goes unchanged.
std::string notification_body_text(const std::string& text, bool service_reads_markup) {
  if (!service_reads_markup) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Notifications::Notifications(Shell& shell) : Facility(shell) {
  auto permission = [this](Shell&, const NamespaceCall&) -> Result<Json> {
    return Json(available() ? "granted" : "denied");
  };
  shell.add_namespace("notification", {
      {"is_permission_granted", [this](Shell&, const NamespaceCall&) -> Result<Json> { return Json(available()); }},
      // Nothing to ask the user: the answer is the state.
      {"request_permission", permission},
      {"permission_state", permission},
      {"notify", [this](Shell&, const NamespaceCall& call) -> Result<Json> {
         auto content = read_notification(call.args);
         if (!content.ok()) return std::move(content).take_error();
         if (auto shown = show(std::move(*content)); !shown.ok()) return fail(shown.error());
         return Json(nullptr);
       }},
  });
}

bool Notifications::available() {
  return on_main([this] { return available_impl(); });
}

Status Notifications::show(NotificationContent content) {
  return on_main([this, content = std::move(content)]() mutable -> Status {
    // Checked again inside the same main-thread job as the send, so the check and the hand-over
    // happen in one visit.
    if (!available_impl()) return fail(kNoService);
    return show_impl(std::move(content));
  });
}

}  // namespace workers::shell
