// The floor under the application's memory: a bare GTK 3 window with one
// WebKitWebView, set up as the application sets up its own (default web
// context, document-viewer cache model, CPU painting, transparent
// undecorated 356 x 516 window), whose page holds a state document in one
// of a few shapes and then does nothing. No React, no stores, no bridge.
//
//   vantor_bench_page_floor MODE [STATE_TEXT_FILE]
//
// The page fetches vantor://floor/state (the file's bytes as the body of a
// custom-scheme answer, as the application hands load_state's text over)
// and keeps, in window globals:
//   blank    nothing (no fetch at all)
//   text     the answer's text as one string
//   parsed   JSON.parse of it; the text is dropped
//   texts    parsed, plus each task's JSON.stringify text in a WeakMap keyed
//            by the task object (what a save reusing unchanged tasks' texts
//            keeps)
//   dedup    parsed, with every task's id and every day's taskIds entry
//            replaced by the tasks map's own key string
// When the page is done it sets its title; the program prints "held" and
// the page's string lengths on stdout, and idles until it is ended. The
// measuring is done from outside (page-floor.py).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string g_state_path;

// Each mode ends in `done(summary)`; the summary shows the shapes really
// exist (lengths and counts), so a failed fetch cannot pass as a small page.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><div id="root">floor</div>
<script>
(async () => {
  const mode = new URLSearchParams(location.search).get('mode');
  const done = (summary) => { document.title = 'held ' + mode + ' ' + summary; };
  try {
    if (mode === 'blank') return done('-');
    const r = await fetch('vantor://floor/state', { method: 'GET', cache: 'no-store' });
    if (!r.ok) throw new Error('state answer ' + r.status);
    if (mode === 'text') {
      window.held = await r.text();
      return done('chars=' + window.held.length);
    }
    let doc = JSON.parse(await r.text());
    window.held = doc;
    const tasks = Object.entries(doc.tasks);
    if (mode === 'parsed') return done('tasks=' + tasks.length);
    if (mode === 'texts') {
      const texts = new WeakMap();
      let chars = 0;
      for (const [, t] of tasks) {
        const s = JSON.stringify(t);
        texts.set(t, s);
        chars += s.length;
      }
      window.heldTexts = texts;
      return done('tasks=' + tasks.length + ' textChars=' + chars);
    }
    if (mode === 'dedup') {
      const keyOf = new Map();
      for (const [key, t] of tasks) {
        keyOf.set(key, key);
        t.id = key;
      }
      let entries = 0;
      for (const day of Object.values(doc.days)) {
        const ids = day.taskIds;
        for (let i = 0; i < ids.length; ++i) {
          const k = keyOf.get(ids[i]);
          if (k !== undefined) { ids[i] = k; ++entries; }
        }
      }
      return done('tasks=' + tasks.length + ' dayEntries=' + entries);
    }
    throw new Error('unknown mode ' + mode);
  } catch (e) {
    document.title = 'failed ' + e.message;
  }
})();
</script></body></html>
)HTML";

void answer(WebKitURISchemeRequest* request, std::string* body, const char* type) {
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The view reads the type from here, fetch() from the headers.
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path == "/state" && !g_state_path.empty()) {
    // Read per request and released with the answer: the UI process keeps
    // no copy, as the application keeps none once it has answered. Read
    // with the standard library, not libs/io: the floor links nothing of
    // the application.
    std::ifstream in(g_state_path, std::ios::binary);
    auto* body = new std::string(std::istreambuf_iterator<char>(in), {});
    answer(request, body, "text/plain; charset=utf-8");
    return;
  }
  if (path == "/" || path.empty()) {
    answer(request, new std::string(kPage), "text/html; charset=utf-8");
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title) return;
  if (std::strncmp(title, "held ", 5) == 0 || std::strncmp(title, "failed ", 7) == 0) {
    std::printf("%s\n", title);
    std::fflush(stdout);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::printf("failed %s: %s\n", uri, error->message);
  std::fflush(stdout);
  return FALSE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  std::printf("failed the web process ended\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s blank|text|parsed|texts|dedup [STATE_TEXT_FILE]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "blank") {
    if (argc < 3) {
      std::fprintf(stderr, "%s: mode %s needs a state text file\n", argv[0], mode.c_str());
      return 2;
    }
    g_state_path = argv[2];
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "page floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 356, 516);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "vantor", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vantor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vantor");

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  const std::string url = "vantor://floor/?mode=" + mode;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_main();
  return 0;
}
