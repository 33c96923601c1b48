/*
 * The one platform call both systems share: a case-insensitive check that an address begins with
 * http or https.
 */
#include "launcher_ship/platform/platform.h"

#include <cctype>

namespace launcher_ship::platform {

bool is_web_address(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i)
            if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace launcher_ship::platform
