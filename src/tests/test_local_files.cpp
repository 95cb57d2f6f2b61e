// The local-file scope: only what was allowed, whatever the URL's spelling.
#include <gtest/gtest.h>

#include "local_files.h"

namespace {

// Checks that LocalFileScope serves a URL path only when its decoded form names a file that
// allow() accepted. allow() returns a false value when it accepts a path and a true value when it
// refuses one. resolve() percent-decodes the URL path and normalises it lexically before matching
// it against the accepted paths. The expected refusals include a different letter case, a trailing
// slash, an embedded NUL, broken escapes, and relative or empty paths.
TEST(LocalFileScope, ServesOnlyAllowedFilesAfterDecodingAndNormalising) {
    sorvane::LocalFileScope scope;
    // Nothing can be served before any path has been allowed.
    EXPECT_FALSE(scope.resolve("/%2Fhome%2Fann%2Fjan%20statement.pdf"));
    // The ./ segment is normalised away, so the stored path equals `allowed`.
    ASSERT_FALSE(scope.allow("/home/ann/./jan statement.pdf"));
    const std::filesystem::path allowed = "/home/ann/jan statement.pdf";
    struct Case {
        const char* url_path;
        bool served;
    } cases[] = {
        {"/%2Fhome%2Fann%2Fjan%20statement.pdf", true},
        {"/home/ann/jan%20statement.pdf", true},
        {"/%2fhome%2fann%2fother%2f..%2fjan%20statement.pdf", true},
        {"/%2Fhome%2Fann%2Ffeb.pdf", false},
        {"/%2Fhome%2Fann%2Fjan%20statement.pdf%2F..%2F..%2F..%2Fetc%2Fpasswd", false},
        {"/%2Fhome%2Fann%2Fjan%20statement.pdf%00.txt", false},
        {"/%2Fhome%2Fann%2Fjan%20statement.pdf%2F", false},
        {"/%2Fhome%2Fann%2Fjan%20statement.pd%6", false},
        {"/%2Fhome%2Fann%2Fjan%20statement.pd%zz", false},
        {"/%2FHOME%2Fann%2Fjan%20statement.pdf", false},
        {"home/ann/jan%20statement.pdf", false},
        {"", false},
        {"/", false},
    };
    for (auto& c : cases) {
        auto served = scope.resolve(c.url_path);
        EXPECT_EQ(served.has_value(), c.served) << c.url_path;
        if (served) {
            EXPECT_EQ(*served, allowed);
        }
    }
}

TEST(LocalFileScope, RefusesPathsNoFileCanHaveAndAnchorsRelativeOnes) {
    sorvane::LocalFileScope scope;
    EXPECT_TRUE(scope.allow(""));
    // The path with an embedded NUL is refused whole, so /a.pdf, the part before the NUL, is not
    // admitted either.
    EXPECT_TRUE(scope.allow(std::string("/a.pdf\0/etc/passwd", 18)));
    EXPECT_FALSE(scope.resolve("/%2Fa.pdf"));
    ASSERT_FALSE(scope.allow("rel/b.pdf"));
    // A relative path is anchored at the current directory when it is stored.
    EXPECT_TRUE(scope.allows(std::filesystem::current_path() / "rel/b.pdf"));
}

}  // namespace
