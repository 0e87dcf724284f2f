/*
 * Runs work on the thread that owns the default main context. run_on_main runs inline when already
 * there, while post_to_main always defers to a later turn of the loop. A posted task is
 * heap-allocated and freed by the source's destroy callback once the task has run.
 */
#include "gtk_internal.hpp"

namespace mv::webview {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    gtk::post_to_main(std::move(fn));
}

void gtk::post_to_main(std::function<void()> fn) {
    // Posted as an idle-priority-free source of the default context, which the loop's thread owns.
    auto* task = new Task(std::move(fn));
    GSource* source = g_idle_source_new();
    // Default priority, rather than the idle default, lets posted tasks run alongside ordinary
    // events instead of after them.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, task, free_task);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace mv::webview
