#include "automation.hpp"

#include <charconv>
#include <string>

#include <webkit2/webkit2.h>

#include "app_config.hpp"

namespace sondrel::host {

namespace {

// The one view and whether a session already holds it; lives as long as the web context.
struct AutomatedView {
    WebKitWebView* view = nullptr;
    bool handed_out = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& automated = *static_cast<AutomatedView*>(data);
    // The program has one window: a second browsing context cannot be made.
    if (automated.handed_out) return nullptr;
    automated.handed_out = true;
    return automated.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string{config::kProductName}.c_str());
    const VersionNumbers version = version_numbers(config::kVersion);
    webkit_application_info_set_version(info, version.major, version.minor, version.micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// Without this the driver's Close Window / Delete Session leaves the program running.
void on_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

}  // namespace

VersionNumbers version_numbers(std::string_view version) {
    unsigned parts[3] = {0, 0, 0};
    for (unsigned& part : parts) {
        const auto dot = version.find('.');
        const std::string_view field = version.substr(0, dot);
        std::from_chars(field.data(), field.data() + field.size(), part);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto* automated = new AutomatedView{view};
    g_object_set_data_full(G_OBJECT(context), "sondrel-automated-view", automated,
                           [](gpointer p) { delete static_cast<AutomatedView*>(p); });
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automated);
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
}

}  // namespace sondrel::host
