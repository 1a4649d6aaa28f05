// The one mapping from an account word to what the Service Control Manager is given:
// the launcher registers with it, the pack tool refuses with it.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "serviceaccount.h"

namespace {

using K = ServiceAccountKind;

struct Case {
    const char* word;
    K kind;
    const char* registered;  // prefix and name together
};

TEST(ServiceAccount, EachWordMapsToItsRegisteredNameAndType) {
    const Case cases[] = {
        {"LocalSystem", K::LocalSystem, ""},
        {"LocalService", K::LocalService, "NT AUTHORITY\\LocalService"},
        {"NetworkService", K::NetworkService, "NT AUTHORITY\\NetworkService"},
        {"virtual", K::Virtual, "NT SERVICE\\Quendro Server"},
        {"CORP\\quendro$", K::ManagedGroup, "CORP\\quendro$"},
        {"corp.example.com\\q-1$", K::ManagedGroup, "corp.example.com\\q-1$"},
        {"CORP\\svc", K::User, "CORP\\svc"},
        {".\\svc", K::User, ".\\svc"},
        {"svc@corp.example", K::User, "svc@corp.example"},
        {"corp.example.com\\svc one", K::User, "corp.example.com\\svc one"},
        {"CORP\\", K::Unknown, ""},
        {"\\svc", K::Unknown, ""},
        {"CORP\\a\\b", K::Unknown, ""},
        {"svc@", K::Unknown, ""},
        {"@corp", K::Unknown, ""},
        {"svc@corp@x", K::Unknown, ""},
        {"svc@corp_x", K::Unknown, ""},
        {"CORP\\svc@x", K::Unknown, ""},
        {"svc", K::Unknown, ""},
        {"localservice", K::Unknown, ""},
        {"Virtual", K::Unknown, ""},
        {"", K::Unknown, ""},
        {"$", K::Unknown, ""},
        {"svc$", K::Unknown, ""},
        {"\\svc$", K::Unknown, ""},
        {"CORP\\$", K::Unknown, ""},
        {"CORP\\a\\b$", K::Unknown, ""},
        {"CORP\\svc@x$", K::Unknown, ""},
        {"CO:RP\\svc$", K::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ServiceAccount account = serviceAccount(c.word, "Quendro Server");
        EXPECT_EQ(account.kind, c.kind);
        EXPECT_EQ(std::string(account.prefix) + std::string(account.name), c.registered);
        bool registers = c.kind != K::LocalSystem && c.kind != K::Unknown;
        EXPECT_EQ(registersAccount(account), registers);
        // Only LocalSystem stays interactive when asked; nothing is interactive unasked.
        EXPECT_EQ(serviceTypeFor(account, true), c.kind == K::LocalSystem ? 0x110u : 0x10u);
        EXPECT_EQ(serviceTypeFor(account, false), 0x10u);
    }
}

// Only a user account has a password to change; the names are as QueryServiceConfig
// returns them.
TEST(ServiceAccount, OnlyAUserAccountHasAPassword) {
    const std::pair<const char*, bool> cases[] = {
        {"CORP\\svc", true},        {".\\svc", true},           {"svc@corp.example", true},
        {"LocalSystem", false},      {"NT AUTHORITY\\LocalService", false}, {"nt authority\\NetworkService", false},
        {"NT SERVICE\\Quendro", false}, {"CORP\\quendro$", false}, {"", false},
    };
    for (const auto& [name, has] : cases) EXPECT_EQ(hasPassword(name), has) << name;
}

// Usable where the pack tool's checks run: at compile time.
static_assert(serviceAccount("virtual", "svc").kind == ServiceAccountKind::Virtual);
static_assert(serviceAccount("NetworkService", "").name == "NetworkService");

}  // namespace
