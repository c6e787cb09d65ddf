// The cookie list file beside the browser profile: any text read as the list,
// then written and read back. Input: the file's text.
#include "fuzz_check.h"
#include "platform/cookie_list.h"

#include <string>
#include <vector>

namespace {

bool sameCookies(const std::vector<clipvane::StoredCookie>& a, const std::vector<clipvane::StoredCookie>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].domain != b[i].domain ||
            a[i].path != b[i].path || a[i].secure != b[i].secure || a[i].expires != b[i].expires)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<clipvane::StoredCookie> cookies = clipvane::ParseCookieList(text);
    for (const clipvane::StoredCookie& c : cookies)
        FUZZ_CHECK(c.expires > 0); // a session cookie is never kept in the file
    // Whatever was read is written so that it reads back the same, fields
    // holding tabs, line breaks and "%" included.
    const std::string written = clipvane::SerializeCookieList(cookies, 0);
    FUZZ_CHECK(sameCookies(clipvane::ParseCookieList(written), cookies));
    FUZZ_CHECK(clipvane::SerializeCookieList(clipvane::ParseCookieList(written), 0) == written);
    return 0;
}
