// The one test of whether a URI is on the asset origin, which decides where
// the web view may go and whose page may call the host.
#include <gtest/gtest.h>

#include "gtk/bridge_script.h"

namespace lv::gtk {
namespace {

TEST(PageOrigin, OnlyTheOriginFollowedByASlash) {
    struct Case {
        const char* uri;
        bool on;
    };
    const Case cases[] = {
        {"lumaveil://app/", true},
        {"lumaveil://app/index.html", true},
        {"lumaveil://app/__host/book_end", true},
        {"lumaveil://app", false},             // no path at all
        {"lumaveil://app.example/x", false},   // another host that starts alike
        {"lumaveil://apps/x", false},
        {"lumaveil://app:80/x", false},
        {"lumaveil://ap/p/x", false},
        {"http://lumaveil://app/", false},
        {"http://127.0.0.1/lumaveil://app/", false},
        {"about:blank", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(on_page_origin(c.uri), c.on) << (c.uri ? c.uri : "(null)");
    }
}

}  // namespace
}  // namespace lv::gtk
