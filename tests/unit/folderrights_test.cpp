#include "folderrights.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sid {
    alignas(DWORD) BYTE bytes[SECURITY_MAX_SID_SIZE];
    explicit Sid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof bytes;
        EXPECT_TRUE(CreateWellKnownSid(type, nullptr, bytes, &size));
    }
    // A local user who is not an administrator: S-1-5-21-1-2-3-1001.
    Sid() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID sid = nullptr;
        EXPECT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1001, 0, 0, 0, &sid));
        CopySid(sizeof bytes, bytes, sid);
        FreeSid(sid);
    }
    PSID get() { return bytes; }
};

struct Ace {
    Sid* sid;
    ACCESS_MASK mask;
    BYTE flags;
};

// A security descriptor built in memory, as a folder's would read.
class Descriptor {
public:
    Descriptor(Sid& owner, const std::vector<Ace>& entries) {
        auto* list = reinterpret_cast<ACL*>(acl_);
        EXPECT_TRUE(InitializeAcl(list, sizeof acl_, ACL_REVISION));
        for (const Ace& e : entries) EXPECT_TRUE(AddAccessAllowedAceEx(list, ACL_REVISION, e.flags, e.mask, e.sid->get()));
        EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
        EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE));
        EXPECT_TRUE(SetSecurityDescriptorOwner(&descriptor_, owner.get(), FALSE));
    }
    PSECURITY_DESCRIPTOR get() { return &descriptor_; }

private:
    SECURITY_DESCRIPTOR descriptor_;
    alignas(DWORD) BYTE acl_[1024];
};

TEST(FolderRights, WriteRightsOfUsersWhoAreNotAdministratorsAreFound) {
    Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), users(WinBuiltinUsersSid),
        authenticated(WinAuthenticatedUserSid), everyone(WinWorldSid), creatorOwner(WinCreatorOwnerSid),
        networkService(WinNetworkServiceSid), someone, installer;
    // The installer stands for the administrator running /install: another local user.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admin = nullptr;
    AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 500, 0, 0, 0, &admin);
    CopySid(sizeof installer.bytes, installer.bytes, admin);
    FreeSid(admin);

    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<Ace> safeBase = {{&system, FILE_ALL_ACCESS, inherit},
                                       {&admins, FILE_ALL_ACCESS, inherit},
                                       {&users, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, inherit}};
    auto with = [&](Ace extra) {
        std::vector<Ace> entries = safeBase;
        entries.push_back(extra);
        return entries;
    };
    const struct {
        const char* what;
        Sid* owner;
        std::vector<Ace> entries;
        bool unsafe;
        const char* how;
    } cases[] = {
        {"administrators and SYSTEM only, users read", &admins, safeBase, false, ""},
        {"writable by Users", &admins, with({&users, FILE_GENERIC_WRITE, inherit}), true, "may write"},
        {"Users may add files", &admins, with({&users, FILE_ADD_FILE, 0}), true, "may write"},
        {"Users may add folders", &admins, with({&users, FILE_ADD_SUBDIRECTORY, 0}), true, "may write"},
        {"writable by Authenticated Users", &admins, with({&authenticated, FILE_GENERIC_WRITE | DELETE, inherit}), true,
         "may write"},
        {"Everyone has full control", &admins, with({&everyone, GENERIC_ALL, 0}), true, "may write"},
        {"a user may change the list", &admins, with({&someone, WRITE_DAC, 0}), true, "may write"},
        {"a user may delete what lies inside", &admins, with({&someone, FILE_DELETE_CHILD, 0}), true, "may write"},
        {"Users may write only what is created below (inherit only)", &admins,
         with({&users, FILE_GENERIC_WRITE, inherit | INHERIT_ONLY_ACE}), false, ""},
        {"CREATOR OWNER", &admins, with({&creatorOwner, GENERIC_ALL, inherit | INHERIT_ONLY_ACE}), false, ""},
        {"a service account writes", &admins, with({&networkService, FILE_GENERIC_WRITE, inherit}), false, ""},
        {"the installing administrator writes", &installer, with({&installer, FILE_ALL_ACCESS, inherit}), false, ""},
        {"owned by SYSTEM", &system, safeBase, false, ""},
        {"owned by a user", &someone, safeBase, true, "owns"},
    };
    for (const auto& c : cases) {
        Descriptor descriptor(*c.owner, c.entries);
        wchar_t who[256] = L"";
        const char* how = "";
        EXPECT_EQ(writableByOthers(descriptor.get(), installer.get(), nullptr, who, 256, &how), c.unsafe) << c.what;
        EXPECT_STREQ(how, c.how) << c.what;
        if (c.unsafe) {
            EXPECT_NE(who[0], 0) << c.what;
        }
    }
}

TEST(FolderRights, NoAccessListAtAllLetsEveryoneWrite) {
    Sid admins(WinBuiltinAdministratorsSid);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, admins.get(), FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    wchar_t who[256] = L"";
    const char* how = "";
    EXPECT_TRUE(writableByOthers(&descriptor, nullptr, nullptr, who, 256, &how));
    EXPECT_STREQ(who, L"Everyone");
}

TEST(FolderRights, TheServicesOwnAccountMayWrite) {
    Sid admins(WinBuiltinAdministratorsSid), account;
    Descriptor descriptor(admins, {{&account, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}});
    wchar_t who[256] = L"";
    const char* how = "";
    EXPECT_FALSE(writableByOthers(descriptor.get(), nullptr, account.get(), who, 256, &how));
    EXPECT_TRUE(writableByOthers(descriptor.get(), nullptr, nullptr, who, 256, &how));
}

}  // namespace
