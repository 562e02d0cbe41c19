// The shared web context, the web views, the bridge script, navigation, events into pages,
// browsing data, and web views for WebDriver.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

namespace {

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] { shell->on_app_request(request); });
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] { shell->on_ipc_request(request); });
}

// A navigation to a scheme the engine cannot fetch (mailto:, tel:, ...) never gets a response,
// so it is decided when it starts: the page stays, and the system's handler gets the link
// only when the user asked for it (a click, a key), never because a page's script did.
bool decide_unfetchable(GtkShell& shell, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A URL we cannot read is left to the engine like any foreign one: it loads in place or fails.
  auto url = net::Url::parse(uri ? uri : "");
  if (!url || net::is_fetch_scheme(url->scheme()) || url->scheme() == shell.context().app_scheme ||
      url->scheme() == shell.context().ipc_scheme)
    return false;
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && shell.context().open_allowed &&
      shell.context().open_allowed(url->text()))
    (void)shell.open_url(url->text());
  return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  gboolean handled = FALSE;
  shell->guarded([&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      handled = decide_unfetchable(*shell, decision) ? TRUE : FALSE;
      return;
    }
    // Only a response tells whether the load is the main frame's document; a navigation
    // action cannot, and frames must not reach the window's navigation handler.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return;
    WindowEntry* entry = shell->entry_for_view(view);
    if (!entry || !entry->on_navigation) return;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!entry->on_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
    }
  });
  return handled;
}

// A page that does not load (a host that does not resolve, a refused connection, a scheme the
// engine lacks) keeps the window on the page it had: the engine's error page would leave the
// user with neither the interface nor a way back.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] {
    // Cancelled loads (a refused navigation, a newer load) are no failure worth a line.
    if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR)
      return;
    WindowEntry* entry = shell->entry_for_view(view);
    std::fprintf(stderr, "[workers] window %s: a page did not load: %s\n", entry ? entry->label.c_str() : "?",
                 error->message);
  });
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    WindowEntry* entry = shell->entry_for_view(view);
    const char* uri = webkit_web_view_get_uri(view);
    if (entry) entry->committed_uri = uri ? uri : "";
  });
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitWebView* view = nullptr;
  shell->guarded([&] { view = shell->create_automation_view(); });
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->guarded([&] {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell->context().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), shell);
  });
}

std::filesystem::path user_dir(const gchar* base, const std::string& identifier) {
  return std::filesystem::path(base) / identifier / "webview";
}

bool has_render_node() {
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
    if (node.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

// Lets a page keep its timers and animations at their pace while its window is hidden: the
// engine otherwise runs a hidden page's timers about once a second and stops its animations.
// These switches must be set before the view loads anything.
void keep_pace_when_hidden(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  static constexpr std::string_view kThrottling[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling",
                                                     "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && std::find(std::begin(kThrottling), std::end(kThrottling), id) != std::end(kThrottling))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
#endif
}

}  // namespace

Status GtkShell::init_web_context() {
  const std::string data_dir = user_dir(g_get_user_data_dir(), context().identifier).string();
  const std::string cache_dir = user_dir(g_get_user_cache_dir(), context().identifier).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // One context for every window: one network session, one local storage, shared storage events.
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!web_context_) return fail("cannot create the web context");

  webkit_web_context_register_uri_scheme(web_context_, context().app_scheme.c_str(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, context().ipc_scheme.c_str(), on_ipc_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const std::string& scheme : {context().app_scheme, context().ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  gpu_available_ = has_render_node();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

WebKitWebView* GtkShell::create_web_view(const WindowOptions& options) {
  // The bridge is for our own pages only: allow-listed to the app origin, top frame only;
  // the script checks the origin again before it offers anything.
  Json config = {{"label", options.label},
                 {"origin", context().app_origin()},
                 {"ipc", context().ipc_scheme + "://localhost/"}};
  if (!context().test_services.is_null()) config["testServices"] = context().test_services;
  std::string source =
      std::string(kBridgeScript) + "(" + config.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  std::string pattern = context().app_origin() + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  // Without a GPU the engine draws in software anyway; there, compositing off was measured to
  // paint the first frame about a quarter sooner with about a fifth less memory (under Xvfb).
  if (!gpu_available_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Each view has settings of its own, so this holds for its page alone, though the process is shared.
  if (!options.background_throttling) keep_pace_when_hidden(settings);
  // Every later view shares the first one's web process: one process fewer, and a window
  // created after main (the hidden palette) no longer delays main's first paint.
  // A related view takes its context and its automation from the first one.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                      "user-content-manager", content, "settings", settings,
                                                      "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                                      nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  return view;
}

WindowEntry* GtkShell::entry_for_view(WebKitWebView* view) {
  for (auto& [label, entry] : windows_)
    if (entry->view == view) return entry.get();
  return nullptr;
}

bool GtkShell::shows_app_page(const WindowEntry& entry) const {
  const char* current = webkit_web_view_get_uri(entry.view);
  return context().is_app_page(entry.committed_uri) && context().is_app_page(current ? current : "");
}

std::string GtkShell::delivery_script(const std::string& event, const Json& payload) const {
  // Payload and name travel as one JSON literal; the page's own origin is checked again inside,
  // in case the view navigated away after the check here.
  Json message = {{"event", event}, {"payload", payload}};
  return "window.location.origin===" + Json(context().app_origin()).dump() +
         "&&window.__WORKERS__&&window.__WORKERS__.__deliver(" +
         message.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
}

Status GtkShell::deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) {
  std::string script = delivery_script(event, payload) + ";";
  for (auto& [window_label, entry] : windows_) {
    if (!label.empty() && window_label != label) continue;
    if (!shows_app_page(*entry)) continue;
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return {};
}

namespace {

struct AwaitedDelivery {
  GtkShell* shell;
  std::string label;
  std::function<void(const std::string&)> handled;
};

// The page's answer, or the engine's word that none can come (the page went, its process
// ended): either way there is nothing more to wait for from this page.
void on_delivery_handled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AwaitedDelivery> delivery(static_cast<AwaitedDelivery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);
  delivery->shell->guarded([&] { delivery->handled(delivery->label); });
}

}  // namespace

std::vector<std::string> GtkShell::deliver_awaited_event_impl(const std::string& event, const Json& payload,
                                                              std::function<void(const std::string&)> handled) {
  // A function body, so the bridge's answer (a promise) is what the engine waits for.
  const std::string body = "return " + delivery_script(event, payload) + ";";
  std::vector<std::string> reached;
  for (auto& [label, entry] : windows_) {
    if (!shows_app_page(*entry)) continue;
    webkit_web_view_call_async_javascript_function(entry->view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_delivery_handled,
                                                   new AwaitedDelivery{this, label, handled});
    reached.push_back(label);
  }
  return reached;
}

void GtkShell::clear_browsing_data_impl(const std::string& label, UniqueFunction<void(Status)> done) {
  if (!windows_.count(label)) return done(fail("window not found"));
  // Every view shares the one data manager. The engine clears on after the call returns, and
  // a page that writes again once told the clear is done (a setting of this computer kept
  // across a sign-out) must not see its write cleared too: `done` waits for the engine.
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(web_context_);
  struct Pending {
    GtkShell* shell;
    UniqueFunction<void(Status)> done;
  };
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        const std::string why = error ? error->message : "no reason given";
        g_clear_error(&error);
        pending->shell->guarded([&] {
          pending->done(ok ? Status{} : fail("the web engine could not clear browsing data: " + why));
        });
      },
      new Pending{this, std::move(done)});
}

// A browsing context WebDriver asked for: a plain window of our own, driven by the session.
WebKitWebView* GtkShell::create_automation_view() {
  std::string label;
  do {
    label = "webdriver-" + std::to_string(++automation_views_);
  } while (windows_.count(label));
  WindowOptions options;
  options.label = label;
  options.title = label;
  // Never shown: it would stand over the program's own windows in every screenshot.
  options.visible = false;
  options.skip_taskbar = true;
  if (!create_window(std::move(options)).ok()) return nullptr;
  // The session browses where it is told; the interface running here too would act as a
  // second main window (taking deep links meant for the real one).
  WebKitWebView* view = windows_.at(label)->view;
  webkit_web_view_load_uri(view, "about:blank");
  return view;
}

}  // namespace workers::shell::gtk
