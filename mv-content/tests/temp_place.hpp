#pragma once
// A content place of its own for each test: a fresh cache folder and the content server at a fake.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mv/content/refresh.hpp"

namespace mv::content::testing {

struct TempPlace {
    std::filesystem::path root;
    content::ContentPlace place;

    explicit TempPlace(std::string base) {
        char tmpl[] = "/tmp/mv-content-XXXXXX";
        root = ::mkdtemp(tmpl);
        place.cache_dir = root / "data" / "cache";
        place.base = std::move(base);
        place.call_limit = std::chrono::milliseconds(5000);
    }
    ~TempPlace() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace mv::content::testing
