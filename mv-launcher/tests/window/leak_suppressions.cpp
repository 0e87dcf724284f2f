// The toolkit keeps its type system, fonts, themes and the web views' shared contexts until the process
// ends; under LeakSanitizer those are reported as leaks of the window tests and of the sanitizer build of
// the launcher itself (its exit after a relaunch), which are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libcairo\n"
           "leak:libsoup-3.0.so\n"
           "leak:libdbus-1.so\n";
}
