/*
 * Answers requests for the app's own URI scheme from an asset table. A lookup that fails becomes a
 * 404 error for WebKit. A found asset is wrapped in a memory stream and answered with status 200,
 * its content type, no-cache, and a content security policy for HTML pages.
 */
#include <libsoup/soup.h>

#include <string>

#include "gtk_internal.hpp"
#include "mv/webview/asset_scheme.hpp"

namespace mv::webview {

// Answers one request of the app's scheme from the table the application handed over (`table`, an
// AssetTable that lives as long as the application).
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer table) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto served = serve_app_asset(*static_cast<const AssetTable*>(table), uri ? uri : "");
    if (!served) {
        GError* error =
            g_error_new_literal(g_quark_from_static_string("mv-app-scheme"), 404, served.error().display().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    // The body moves to the heap and the GBytes owns it, so it is freed only when the last
    // reference to the bytes drops.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream now holds its own reference to the bytes, so this one can go.
    g_bytes_unref(bytes);

    const MediaType& media = served->media_type;
    // A type "text/html" with charset "utf-8" gives "text/html; charset=utf-8", and an empty
    // charset leaves the type bare.
    const std::string full_type = media.charset.empty() ? media.type : media.type + "; charset=" + media.charset;
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, full_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", full_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (media.type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace mv::webview
