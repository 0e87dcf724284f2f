#include "mv/content/feed.hpp"

namespace mv::content {

// content_to_json_value is written by the record tables of feed_reader.cpp, which read the same keys.

std::string content_feed_to_json(const Content& content) { return to_compact_json(content_to_json_value(content)); }

}  // namespace mv::content
