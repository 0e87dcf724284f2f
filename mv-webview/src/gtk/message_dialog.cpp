#include <cstdio>
#include <string>

#include "gtk_internal.hpp"

namespace mv::webview {

void GtkMessageDialog::show_error(std::string_view caption, std::string_view text) {
    platform::StreamMessageDialog(stderr).show_error(caption, text);
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string body(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    // With no parent window to stand over, it stands where the launcher's window would have.
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace mv::webview
