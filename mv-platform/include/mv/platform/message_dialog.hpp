#pragma once
// Telling the user about a failure that happens before (or without) any window. Called by the program's
// entry on its main thread, the one that runs (or would have run) the window's event loop.

#include <cstdio>
#include <string_view>

namespace mv::platform {

class MessageDialog {
public:
    virtual ~MessageDialog() = default;
    // Blocks until the user has seen it, where there is a dialog to close.
    virtual void show_error(std::string_view caption, std::string_view text) = 0;
};

// Writes "{caption}: {text}" and a line feed to a stream (standard error unless told). The windowed
// shell puts a dialog of its own in front of this one.
class StreamMessageDialog final : public MessageDialog {
public:
    explicit StreamMessageDialog(std::FILE* out = stderr) : out_(out) {}
    void show_error(std::string_view caption, std::string_view text) override;

private:
    std::FILE* out_;
};

#ifdef _WIN32

// A message box (MessageBoxW, no owner window, the error icon and one OK button), with the same line on
// standard error for a console that may be watching.
class MessageBoxDialog final : public MessageDialog {
public:
    void show_error(std::string_view caption, std::string_view text) override;
};

#endif

}  // namespace mv::platform
