#pragma once
// The system's side of the Discord connection: a Unix socket on Linux, a named pipe on Windows.

#include <filesystem>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/discord/ipc.hpp"

namespace mv::discord::detail {

// Opens one socket or pipe and gives it as two handles of one connection.
Result<IpcConnection> connect_one(const std::filesystem::path& path);
// Exactly `size` bytes, repeating short reads; an end of stream before that is an error.
Status read_exact(const IpcHandle& reader, char* out, std::size_t size);
// All of `bytes`, repeating short writes.
Status write_all(const IpcHandle& writer, std::string_view bytes);

}  // namespace mv::discord::detail
