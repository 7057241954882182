/*
 * Checks how name patterns match and whether a call goes to the framework, goes to the application
 * or is refused. The decision tests start from sample_tables, which grants one plugin command to a
 * local origin and another to a web origin. The last test adds a denial and a stricter switch to
 * its own copy.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

namespace cartola::platform {
namespace {

TEST(GlobMatches, StarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A pattern must cover the whole text, and case counts. A star may stand for nothing, a
    // question mark for exactly one character, so "m?in" misses "min". "*a*b" fails on "ab-ba"
    // because that text ends in "a".
    const Case cases[] = {
        {"main", "main", true},   {"main", "main2", false},
        {"main", "Main", false},  {"*", "", true},
        {"*", "anything", true},  {"m*n", "main", true},
        {"m*n", "mainx", false},  {"m?in", "main", true},
        {"m?in", "min", false},   {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "ab-ba", false}, {"", "", true},
        {"", "main", false},      {"a**b", "ab", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

// The local grant is tied to the name "main"; the remote one takes any name but ties the address
// to a pattern. Neither covers the other's kind of origin.
AclTables sample_tables() {
    AclTables tables;
    tables.allowed.emplace_back("plugin:event|listen", std::vector<GrantEntry>{GrantEntry{
                                                           OriginKind::Local, {}, {"main"}, {}}});
    tables.allowed.emplace_back("plugin:remote|only",
                                std::vector<GrantEntry>{GrantEntry{
                                    OriginKind::Remote, "https://cartola.app/*", {"*"}, {}}});
    return tables;
}

TEST(DecideCall, TableOfDecisions) {
    const AclTables tables = sample_tables();
    // remote_main keeps the name "main", so a refusal can only come from where the call was made.
    const CallOrigin local_main{"main", "main", true, "cartola://localhost/"};
    const CallOrigin local_other{"other", "other", true, "cartola://localhost/"};
    const CallOrigin remote_main{"main", "main", false, "http://127.0.0.1:8000/"};
    const CallOrigin site_main{"main", "main", false, "https://cartola.app/x"};
    struct Case {
        const char* key;
        const CallOrigin* origin;
        Route route;
        const char* refusal;
    };
    // A "plugin:" command needs a matching grant even from a local page. Other names go to the
    // application for local pages, whether or not such a command exists, but are refused to a
    // remote page.
    const Case cases[] = {
        {"plugin:event|listen", &local_main, Route::Framework, ""},
        {"plugin:event|listen", &local_other, Route::Refused,
         "Command plugin:event|listen not allowed by ACL"},
        {"plugin:event|listen", &remote_main, Route::Refused,
         "Command plugin:event|listen not allowed by ACL"},
        {"plugin:dialog|open", &local_main, Route::Refused,
         "Command plugin:dialog|open not allowed by ACL"},
        {"plugin:remote|only", &site_main, Route::Framework, ""},
        {"plugin:remote|only", &local_main, Route::Refused,
         "Command plugin:remote|only not allowed by ACL"},
        {"scan", &local_main, Route::Application, ""},
        {"scan", &local_other, Route::Application, ""},
        {"no_such_command", &local_main, Route::Application, ""},
        {"scan", &remote_main, Route::Refused, "Command scan not allowed by ACL"},
    };
    for (const auto& c : cases) {
        const CallDecision decision = decide_call(tables, c.key, *c.origin);
        EXPECT_EQ(decision.route, c.route) << c.key << " from " << c.origin->url;
        // Calls that are let through must carry an empty refusal text, so it is compared for both
        // outcomes.
        EXPECT_EQ(decision.refusal, c.refusal) << c.key << " from " << c.origin->url;
    }
}

TEST(DecideCall, DeniedTableWinsAndAppCommandsCanNeedAGrant) {
    AclTables tables = sample_tables();
    // "ma*" covers "main", which the allowed table grants too, so both tables match this call and
    // the result shows which one wins.
    tables.denied.emplace_back("plugin:event|listen", std::vector<GrantEntry>{GrantEntry{
                                                          OriginKind::Local, {}, {"ma*"}, {}}});
    const CallOrigin local_main{"main", "main", true, "cartola://localhost/"};
    EXPECT_EQ(decide_call(tables, "plugin:event|listen", local_main).route, Route::Refused);

    // The same local "scan" reached the application in the test above; with the switch on it needs
    // a grant, and the tables hold none.
    tables.app_commands_need_grant = true;
    EXPECT_EQ(decide_call(tables, "scan", local_main).refusal, "Command scan not allowed by ACL");
}

}  // namespace
}  // namespace cartola::platform
