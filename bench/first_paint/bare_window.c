// A bare WebKitGTK window (no host, no bridge, no embedded files) that shows a nearly empty page, timed
// the way the program's window probe times the program: process start → first contentful paint of
// the page, and → page loaded. Prints one JSON line and exits. The page holds one character, because
// a page with no content is never reported as painted.
#include <stdio.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static double start_epoch_ms;

static double now_epoch_ms(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static const char* kPaintScript =
    "return await new Promise((done) => {"
    "  const seen = () => performance.getEntriesByName('first-contentful-paint')[0];"
    "  const report = (entry) => done(entry ? performance.timeOrigin + entry.startTime : null);"
    "  if (seen()) return report(seen());"
    "  new PerformanceObserver(() => seen() && report(seen())).observe({ type: 'paint', buffered: true });"
    "  setTimeout(() => report(seen()), 3000);"
    "});";

static double loaded_ms;

static void on_paint(GObject* view, GAsyncResult* result, gpointer window) {
    GError* error = NULL;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        printf("{\"error\":\"%s\"}\n", error->message);
    } else {
        double paint = jsc_value_is_number(value) ? jsc_value_to_double(value) - start_epoch_ms : -1;
        printf("{\"firstPaintMs\":%.1f,\"loadedMs\":%.1f}\n", paint, loaded_ms);
        g_object_unref(value);
    }
    fflush(stdout);
    gtk_widget_destroy(GTK_WIDGET(window));
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    loaded_ms = now_epoch_ms() - start_epoch_ms;
    webkit_web_view_call_async_javascript_function(view, kPaintScript, -1, NULL, NULL, NULL, NULL, on_paint,
                                                   window);
}

int main(int argc, char** argv) {
    start_epoch_ms = now_epoch_ms();
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body>.</body></html>", "about:blank");
    gtk_main();
    return 0;
}
