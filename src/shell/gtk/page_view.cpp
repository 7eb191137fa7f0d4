/*
 * Hosts the page in a WebKitGTK view whose content comes only from embedded assets served through
 * a custom URI scheme, and carries the two-way channel between page and program. Page messages
 * arrive on the main thread through the script-message handler, are parsed by read_page_call and
 * handed to Handlers::on_call with a Reply whose delivery closure queues an answer frame. Answers
 * and emitted events go into a mutex-guarded outbox from any thread; a single flush posted to the
 * MainQueue drains it into one script call on the main thread. Each committed load bumps a
 * generation counter, and answers tagged with an older generation are dropped at flush, while
 * events (tagged 0) reach whatever page is current.
 */
#include "shell/gtk/page_view.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "json/json.h"
#include "shell/assets.h"
#include "shell/desktop.h"
#include "shell/gtk/main_queue.h"
#include "shell/page_call.h"

namespace tw::shell::generated {
extern const Asset kGtkBridge[];
extern const size_t kGtkBridgeCount;
}  // namespace tw::shell::generated

namespace tw::shell::gtk {

namespace {

using json = nlohmann::json;

constexpr std::string_view kTarget = "tarnwick::shell";
constexpr const char* kScheme = "tarnwick";
constexpr std::string_view kOrigin = "tarnwick://app/";
constexpr const char* kHandler = "tarnwick";

// Compact output with non-ASCII text kept as is; invalid UTF-8 in a string is replaced instead of
// throwing, so a frame can always be built.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Besides the app origin, only about:blank, about:srcdoc and blobs created under the app origin
// may load inside the view; decide_policy turns everything else away.
bool allowed_in_view(std::string_view uri) {
  return uri.starts_with(kOrigin) || uri == "about:blank" || uri == "about:srcdoc" ||
         uri.starts_with("blob:tarnwick://app/");
}

// Serves the embedded page files; the page itself carries its security policy.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // The policy text is owned by the scheme registration in the constructor and deleted by its
  // destroy notify, so it lives as long as the web context keeps the handler.
  const std::string& csp = *static_cast<const std::string*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Only URIs under the app origin are looked up by path; any other URI of this scheme, or an
  // unknown path, is finished with a not-found error.
  const Asset* asset = uri.starts_with(kOrigin) ? find_page_asset(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s", static_cast<int>(uri.size()), uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // No destroy function is given: the stream reads the asset bytes in place and never frees them.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  const std::string_view mime = mime_type(asset->path);
  // The content type keeps the MIME text only up to any ';', e.g. "text/html; charset=utf-8" gives
  // "text/html"; the full text, parameters included, goes into the Content-Type header.
  webkit_uri_scheme_response_set_content_type(response, std::string(mime.substr(0, mime.find(';'))).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The security policy header is attached only to responses for .html assets.
  if (asset->path.ends_with(".html")) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Shared so that posted flushes, answer closures and ports can hold weak references: once PageView
// drops its reference they find nothing and do nothing.
struct PageView::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<MainQueue> queue;
  Handlers handlers;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* owned = nullptr;  // our reference to the widget
  WebKitWebView* view = nullptr;   // main thread; null once the widget is destroyed
  // Bumped on each committed load; answer_to tags its frames with the value current when the call
  // arrived.
  uint64_t generation = 1;        // main thread: one per document the view has shown

  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::string>> outbox;  // (document, frame); document 0: any
  // Set while a flush is posted but has not yet run, so a burst of enqueues posts only one task.
  bool flush_posted = false;

  // Any thread.
  void enqueue(uint64_t document, std::string frame) {
    {
      std::lock_guard lock(mutex);
      outbox.emplace_back(document, std::move(frame));
      // Three emits before the main thread runs: the first posts the flush, the next two only
      // append, and all three leave in one script call.
      if (flush_posted) return;
      flush_posted = true;
    }
    // Weak capture: a flush still queued after the view is destroyed finds no Impl and is skipped.
    queue->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->flush();
    });
  }

  // Main thread: every waiting frame in one script call.
  void flush() {
    std::vector<std::pair<uint64_t, std::string>> frames;
    {
      std::lock_guard lock(mutex);
      frames.swap(outbox);
      // Cleared under the same lock as the swap, so a frame enqueued after this point posts a
      // fresh flush instead of waiting in an outbox nobody will drain.
      flush_posted = false;
    }
    // With the widget destroyed, the drained frames are discarded.
    if (!view) return;
    // The && guard makes the call do nothing if the current page has not defined the deliver
    // function.
    std::string script = "window.__TARNWICK_SHELL_DELIVER__&&window.__TARNWICK_SHELL_DELIVER__([";
    bool any = false;
    for (auto& [document, frame] : frames) {
      // A call answered while generation was 3 is dropped if a reload committed in between and
      // generation is now 4.
      if (document != 0 && document != generation) continue;  // an answer for a page that is gone
      if (any) script += ',';
      script += frame;
      any = true;
    }
    // Nothing is evaluated when every drained frame was stale.
    if (!any) return;
    script += "])";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The generation is read now, on the main thread while the call is handled, so an answer given
  // later from any thread still targets the document that asked.
  Reply::Deliver answer_to(uint64_t id) {
    return [weak = weak_from_this(), document = generation, id](const json* value, std::string_view error) {
      auto self = weak.lock();
      if (!self) return;
      std::string frame = "{\"id\":" + std::to_string(id);
      // A value becomes {"id":N,"ok":...}; otherwise the error text is quoted, e.g. id 7 rejected
      // with "bad" gives {"id":7,"err":"bad"}.
      if (value) frame += ",\"ok\":" + dump(*value) + "}";
      else frame += ",\"err\":" + dump(json(std::string(error))) + "}";
      self->enqueue(document, std::move(frame));
    };
  }

  // Main thread: one message from the page.
  void on_message(std::string_view text) {
    // Messages are accepted only while the view shows a page under the app origin; a destroyed
    // view or one with no URI refuses too.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
      TW_LOG_WARN(kTarget, "page call refused: it came from {}", uri ? uri : "no page");
      return;
    }
    PageCall call = read_page_call(text);
    // The problem is logged even when the call has an id and is answered below.
    if (!call.problem.empty()) TW_LOG_WARN(kTarget, "page call refused: {}", call.problem);
    // Without an id there is nothing to answer, so the call ends here.
    if (!call.id) return;
    Reply reply(answer_to(*call.id));
    // A call that was read but refused is answered with its refusal and never reaches on_call.
    if (!call.refusal.empty()) return reply.reject(call.refusal);
    if (handlers.on_call) handlers.on_call(Call{std::move(call.name), std::move(call.args), std::move(reply)});
  }

  static void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything other than a string is refused before parsing.
    if (!jsc_value_is_string(value)) {
      TW_LOG_WARN(kTarget, "page call refused: not a text");
      return;
    }
    char* text = jsc_value_to_string(value);
    // A null conversion is passed on as empty text, which read_page_call refuses as not JSON.
    static_cast<Impl*>(data)->on_message(text ? text : "");
    g_free(text);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A commit marks a new document, making answers tagged with the old generation stale; a
    // finished load is reported to the embedder.
    if (event == WEBKIT_LOAD_COMMITTED) ++self->generation;
    if (event == WEBKIT_LOAD_FINISHED && self->handlers.on_loaded) self->handlers.on_loaded();
  }

  // Response decisions and other types return FALSE, leaving them to WebKit's default handling.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = raw ? raw : "";
    // Only in-view navigations to allowed URIs proceed; a new-window request never opens inside
    // the program, whatever its URI.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_in_view(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The page interface stays with our own page: anything else opens in the user's browser, if at all.
    const bool user_link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // Only user-initiated http or https targets go to the browser; other schemes and non-link
    // navigations are refused and logged at debug.
    if (user_link && (uri.starts_with("https://") || uri.starts_with("http://"))) {
      if (auto opened = open_in_browser(uri); !opened)
        TW_LOG_WARN(kTarget, "could not open {}: {}", uri, opened.error().message);
    } else {
      TW_LOG_DEBUG(kTarget, "navigation to {} refused", uri);
    }
    // Every path reaching here ignores the decision, including the one that opened a browser.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Clears view but keeps owned, so later calls treat the widget as gone while the object stays
  // referenced until the destructor.
  static void view_destroyed(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->view = nullptr; }
};

PageView::PageView(const Context& context, const std::filesystem::path& storage, std::shared_ptr<MainQueue> queue,
                   Handlers handlers)
    : impl_(std::make_shared<Impl>()) {
  impl_->queue = std::move(queue);
  impl_->handlers = std::move(handlers);

  WebKitWebsiteDataManager* data = nullptr;
  // Empty storage gives an ephemeral data manager that keeps nothing on disk; otherwise data lives
  // under storage and cache under storage/cache.
  if (storage.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    data = webkit_website_data_manager_new("base-data-directory", storage.c_str(), "base-cache-directory",
                                           (storage / "cache").c_str(), nullptr);
  }
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The page's channel is the script-message handler, which no policy governs: nothing else to connect to.
  auto* csp = new std::string(csp_text(context, "'none'"));
  // The heap string passed as user data is deleted by the lambda when the context drops the scheme
  // handler.
  webkit_web_context_register_uri_scheme(impl_->web_context, kScheme, serve_asset, csp,
                                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  // Marked secure and CORS-enabled so pages on this scheme count as a secure context and may make
  // CORS requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  impl_->content = webkit_user_content_manager_new();
  // Uses the first generated bridge asset, or an empty body if none was generated.
  const std::string bridge =
      bridge_script(generated::kGtkBridgeCount ? generated::kGtkBridge[0].text() : std::string_view());
  // Injected into the top frame only, at document start, so the bridge exists before any page
  // script runs.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message arrives without a receiver; the
  // destructor disconnects by the Impl pointer passed here.
  g_signal_connect(impl_->content, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(&Impl::message_received), impl_.get());
  webkit_user_content_manager_register_script_message_handler(impl_->content, kHandler);

  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                             "user-content-manager", impl_->content, nullptr));
  // ref_sink takes the floating reference, so the object outlives gtk_widget_destroy until the
  // destructor's unref; widget() returns this reference.
  impl_->owned = WEBKIT_WEB_VIEW(g_object_ref_sink(impl_->view));
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(&Impl::load_changed), impl_.get());
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(&Impl::decide_policy), impl_.get());
  // All three signals carry the raw Impl pointer, which the destructor's disconnect-by-data
  // matches.
  g_signal_connect(impl_->view, "destroy", G_CALLBACK(&Impl::view_destroyed), impl_.get());
}

PageView::~PageView() {
  // The widget object may outlive us by a moment (pending script calls hold it): no calls back.
  g_signal_handlers_disconnect_by_data(impl_->owned, impl_.get());
  // Skipped when the widget was already destroyed and view cleared by view_destroyed.
  if (impl_->view) gtk_widget_destroy(GTK_WIDGET(impl_->view));
  impl_->view = nullptr;
  g_object_unref(impl_->owned);
  // The message handler is disconnected too, so a message arriving later cannot call into Impl.
  g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
  g_object_unref(impl_->content);
  g_object_unref(impl_->web_context);
}

GtkWidget* PageView::widget() const { return GTK_WIDGET(impl_->owned); }

void PageView::load() {
  // Does nothing once the widget is destroyed.
  if (impl_->view) webkit_web_view_load_uri(impl_->view, kPageUrl);
}

namespace {
std::string event_frame(std::string_view event, const json& payload) {
  return "{\"event\":" + dump(json(std::string(event))) + ",\"payload\":" + dump(payload) + "}";
}
}  // namespace

// Document 0: the event goes to whichever page is current when the flush runs, even one loaded
// after the emit.
void PageView::emit(std::string_view event, const nlohmann::json& payload) { impl_->enqueue(0, event_frame(event, payload)); }

PageView::Port PageView::port() const {
  // Holds a weak reference, so calls after the PageView is gone find nothing and return.
  return [weak = std::weak_ptr<Impl>(impl_)](std::string_view event, const json& payload) {
    if (auto impl = weak.lock()) impl->enqueue(0, event_frame(event, payload));
  };
}

void PageView::run_script(std::string body, std::function<void(tw::Result<std::string>)> done) {
  // With the widget gone, done is called at once, synchronously, with a failure.
  if (!impl_->view) return done(tw::fail("the page is gone"));
  using Done = std::function<void(tw::Result<std::string>)>;
  // The callback moves to the heap as user data; the completion takes it back in a unique_ptr,
  // freeing it on every exit path.
  auto* pending = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          return (*callback)(tw::fail(message));
        }
        // An undefined result becomes the text null; anything else is serialized as JSON, and a
        // failed conversion also leaves null.
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
          char* j = jsc_value_to_json(value, 0);
          if (j) text = j;
          g_free(j);
        }
        g_object_unref(value);
        (*callback)(std::move(text));
      },
      pending);
}

void PageView::snapshot(std::filesystem::path png, std::function<void(tw::Result<void>)> done) {
  if (!impl_->view) return done(tw::fail("the page is gone"));
  struct Pending {
    std::filesystem::path png;
    std::function<void(tw::Result<void>)> done;
  };
  // Captures the visible region only; the target path and done travel in a heap Pending that the
  // completion takes back.
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string message = error ? error->message : "no snapshot";
          if (error) g_error_free(error);
          return p->done(tw::fail("snapshot failed: " + message));
        }
        // done reports success only after the PNG has been written; a cairo error is reported with
        // the file path.
        const cairo_status_t status = cairo_surface_write_to_png(surface, p->png.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
          return p->done(tw::fail("could not write " + p->png.string() + ": " + cairo_status_to_string(status)));
        p->done({});
      },
      new Pending{std::move(png), std::move(done)});
}

}  // namespace tw::shell::gtk
